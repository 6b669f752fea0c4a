// The page's door to the core, injected before any page script runs.
// The per-launch key lives only in this closure: page code never sees it, and
// a frame of another origin never gets this object at all.
(function () {
  'use strict';
  if (location.protocol !== 'quorvel:' || window.__QUORVEL__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quorvel;
  if (!channel) return;

  const KEY = @INVOKE_KEY@;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  function send(type, cmd, args) {
    return post(stringify({ k: KEY, t: type, c: cmd, a: args === undefined ? {} : args }));
  }

  // Resolves with the command's JSON answer; rejects with the error text.
  function invoke(cmd, args) {
    let sent;
    try {
      sent = send('invoke', String(cmd), args);
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return sent.then(
      (text) => {
        const answer = parse(text);
        if (answer[0] === 1) return answer[1];
        throw answer[1];
      },
      (err) => {
        throw String((err && err.message) || err);
      }
    );
  }

  // Events: the core delivers them in batches, in emission order.
  const listeners = new Map();
  let nextListenerId = 1;

  function listen(name, handler) {
    const id = nextListenerId++;
    let forName = listeners.get(name);
    if (!forName) listeners.set(name, (forName = new Map()));
    forName.set(id, handler);
    return Promise.resolve(() => unlisten(name, id));
  }

  function unlisten(name, id) {
    const forName = listeners.get(name);
    if (!forName) return;
    forName.delete(id);
    if (forName.size === 0) listeners.delete(name);
  }

  function deliver(batch) {
    for (const [name, payload] of batch) {
      const forName = listeners.get(name);
      if (!forName) continue;
      for (const handler of Array.from(forName.values())) {
        try {
          handler({ event: name, payload });
        } catch (e) {
          // A failing handler must not stop the rest of the batch.
          setTimeout(() => { throw e; });
        }
      }
    }
  }
  Object.defineProperty(window, '__QUORVEL_EVENTS__', { value: deliver });

  class Store {
    constructor(rid, path) {
      this.rid = rid;
      this.path = path;
    }
    static async load(path) {
      return new Store(await invoke('plugin:store|load', { path }), path);
    }
    async get(key) {
      const [value, exists] = await invoke('plugin:store|get', { rid: this.rid, key });
      return exists ? value : undefined;
    }
    set(key, value) { return invoke('plugin:store|set', { rid: this.rid, key, value }); }
    has(key) { return invoke('plugin:store|has', { rid: this.rid, key }); }
    delete(key) { return invoke('plugin:store|delete', { rid: this.rid, key }); }
    clear() { return invoke('plugin:store|clear', { rid: this.rid }); }
    reset() { return invoke('plugin:store|reset', { rid: this.rid }); }
    keys() { return invoke('plugin:store|keys', { rid: this.rid }); }
    values() { return invoke('plugin:store|values', { rid: this.rid }); }
    entries() { return invoke('plugin:store|entries', { rid: this.rid }); }
    length() { return invoke('plugin:store|length', { rid: this.rid }); }
    reload() { return invoke('plugin:store|reload', { rid: this.rid }); }
    save() { return invoke('plugin:store|save', { rid: this.rid }); }
  }

  const currentWindow = Object.freeze({
    label: 'main',
    minimize: () => invoke('plugin:window|minimize'),
    toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
    close: () => invoke('plugin:window|close'),
    isMaximized: () => invoke('plugin:window|is_maximized'),
    startDragging: () => invoke('plugin:window|start_dragging'),
    setFocus: () => invoke('plugin:window|set_focus'),
    onResized: (handler) => listen('window:resized', (e) => handler({ payload: e.payload })),
  });

  const api = {
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen, unlisten }),
    app: Object.freeze({
      getVersion: () => invoke('plugin:app|version'),
      getName: () => invoke('plugin:app|name'),
      // The product web site (a build or installation setting of the core).
      productSite: @PRODUCT_SITE@,
    }),
    path: Object.freeze({
      appDataDir: () => invoke('plugin:path|resolve_directory', { directory: 'appData' }),
      join: async (...parts) => parts.filter((p) => p !== '').join('/').replace(/\/{2,}/g, '/'),
    }),
    store: Object.freeze({ Store }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    webviewWindow: Object.freeze({ getCurrentWebviewWindow: () => currentWindow }),
    dialog: Object.freeze({
      message: (message, options) => invoke('plugin:dialog|message', { message: String(message), ...(options || {}) }),
      confirm: (message, options) => invoke('plugin:dialog|confirm', { message: String(message), ...(options || {}) }),
      ask: (message, options) => invoke('plugin:dialog|ask', { message: String(message), ...(options || {}) }),
      open: (options) => invoke('plugin:dialog|open', options || {}),
      save: (options) => invoke('plugin:dialog|save', options || {}),
    }),
    clipboardManager: Object.freeze({
      readText: () => invoke('plugin:clipboard-manager|read_text'),
      writeText: (text) => invoke('plugin:clipboard-manager|write_text', { text: String(text) }),
    }),
    shell: Object.freeze({ open: (path) => invoke('plugin:shell|open', { path: String(path) }) }),
    process: Object.freeze({
      exit: (code) => invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
      relaunch: () => invoke('plugin:process|restart'),
    }),
  };
  for (const empty of ['dpi', 'image', 'menu', 'mocks', 'tray', 'webview', 'fs', 'log']) api[empty] = Object.freeze({});
  Object.defineProperty(window, '__QUORVEL__', { value: Object.freeze(api), enumerable: true });

  send('ready');
})();
