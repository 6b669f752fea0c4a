// Small accessors every page part uses to reach the document, the bridge and
// the shared state. Each part runs inside its own function scope and takes
// these from `window.pageAccess` instead of keeping copies.
(function (window) {
  'use strict';

  function byId(id) {
    return document.getElementById(id);
  }

  function api() {
    return window.api || {};
  }

  function pageState() {
    return window.state || null;
  }

  function connections() {
    const s = pageState();
    return s && Array.isArray(s.connections) ? s.connections : [];
  }

  function findRecord(id) {
    return connections().find((c) => c && c.id === id) || null;
  }

  function terminalEntry(id) {
    const s = pageState();
    if (!s || !s.terminals || id === null || id === undefined) return null;
    const entry = s.terminals instanceof Map ? s.terminals.get(id) : s.terminals[id];
    return entry || null;
  }

  // Calls a page function by name when the page has it; its failure is
  // logged and must not break the code around it.
  function callPage(name, ...args) {
    const fn = window[name];
    if (typeof fn !== 'function') return undefined;
    try {
      const result = fn.apply(window, args);
      if (result && typeof result.then === 'function') {
        result.then(null, (err) => console.error(name + ' failed:', err));
      }
      return result;
    } catch (err) {
      console.error(name + ' failed:', err);
      return undefined;
    }
  }

  window.pageAccess = Object.freeze({ byId, api, pageState, connections, findRecord, terminalEntry, callPage });
})(window);
