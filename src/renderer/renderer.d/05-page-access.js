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

  // The catalogue as the page holds it (the hosts view and the host editor).
  function hosts() {
    const s = pageState();
    return s && Array.isArray(s.hosts) ? s.hosts : [];
  }

  function groups() {
    const s = pageState();
    return s && Array.isArray(s.groups) ? s.groups : [];
  }

  function findHost(id) {
    return hosts().find((h) => h && h.id === id) || null;
  }

  // A failure as the text an alert shows.
  function errorMessage(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // The bridge's errorText when it is there, the plain message otherwise.
  function errorText(err) {
    return typeof window.errorText === 'function' ? window.errorText(err) : errorMessage(err);
  }

  function alertError(message) {
    if (typeof window.showAlert === 'function') return window.showAlert(message, { danger: true });
    return undefined;
  }

  function terminalEntry(id) {
    const s = pageState();
    if (!s || !s.terminals || id === null || id === undefined) return null;
    const entry = s.terminals instanceof Map ? s.terminals.get(id) : s.terminals[id];
    return entry || null;
  }

  // Calls a page function by name when the page has it; a throw is logged
  // and must not break the code around it. A promise it answers is left to
  // the caller as it is.
  function tryCallPage(name, ...args) {
    const fn = window[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn.apply(window, args);
    } catch (err) {
      console.error(name + ' failed:', err);
      return undefined;
    }
  }

  // tryCallPage that also logs the rejection of a promise it answers.
  function callPage(name, ...args) {
    const result = tryCallPage(name, ...args);
    if (result && typeof result.then === 'function') {
      result.then(null, (err) => console.error(name + ' failed:', err));
    }
    return result;
  }

  window.pageAccess = Object.freeze({
    byId, api, pageState, connections, findRecord, terminalEntry, callPage, tryCallPage,
    hosts, groups, findHost, errorMessage, errorText, alertError,
  });
})(window);
