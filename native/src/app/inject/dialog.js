// alert shows a native message box and returns at once; confirm returns a
// promise of the answer, so page code must always await it.
(function () {
  'use strict';
  if (location.protocol !== 'quorvel:' || !window.__QUORVEL__) return;
  const dialog = window.__QUORVEL__.dialog;
  window.alert = function (message) {
    dialog.message(String(message)).catch(() => {});
  };
  window.confirm = function (message) {
    return dialog.confirm(String(message));
  };
})();
