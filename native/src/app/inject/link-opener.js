// Links with target "_blank" to web, mail or telephone addresses open in the
// desktop's default handler instead of a new web view.
(function () {
  'use strict';
  if (location.protocol !== 'quorvel:' || !window.__QUORVEL__) return;
  const open = window.__QUORVEL__.shell.open;
  function onClick(event) {
    let el = event.target;
    while (el && el.nodeType === 1 && el.tagName !== 'A') el = el.parentElement;
    if (!el || el.tagName !== 'A') return;
    const href = el.href || '';
    const opensOutside = /^(https?:|mailto:|tel:)/i.test(href);
    if (href !== '' && opensOutside && el.target === '_blank') {
      event.preventDefault();
      open(href).catch(() => {});
    }
  }
  function attach() { document.body && document.body.addEventListener('click', onClick); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', attach);
  else attach();
})();
