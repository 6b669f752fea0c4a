'use strict';

// An in-memory stand-in for the shell's page API object (`window.__QUORVEL__`),
// following docs/page-api.md, for page tests. Everything it is asked is
// recorded, and every answer can be programmed by the test.
//
//   const fake = createFakePageApi();
//   fake.on('ssh_write', (args) => null);          // answer a command
//   fake.fail('ssh_write', 'broken pipe');        // reject with a text
//   fake.calls / fake.callsOf('ssh_write')        // what the page invoked
//   fake.emit('ssh-data-c1', 'hello');            // deliver an event
//   fake.failStoreLoads(2)                        // next 2 Store.load fail
//   fake.readFile('quorvel-data.json')            // what was saved
//
// Install `fake.api` as `window.__QUORVEL__` (load-page.js does this).

const DEFAULT_APP_DATA_DIR = '/home/tester/.local/share/com.vdx.quorvelterm';

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// A promise with its settle functions outside, for answers a test releases
// at a moment of its choosing.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Rejections of the shell are texts, never Error objects.
function asRejectionText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function createFakePageApi(options = {}) {
  const fake = {
    appDataDir: options.appDataDir || DEFAULT_APP_DATA_DIR,
    version: '1.0.57',
    name: 'QuorvelDoda',

    calls: [], // {cmd, args} for every core.invoke, service commands included
    handlers: new Map(),
    unknownCommand: (cmd) => {
      throw `Command ${cmd} not found`;
    },

    files: new Map(), // full store-file path -> saved JSON object (or any value)
    storeLoads: [], // paths given to Store.load
    storeLoadFailures: 0, // how many of the next loads fail
    storeLoadError: 'failed to open store',
    storeFaults: { get: null, set: null, save: null }, // text -> that op rejects
    storeFaultsOnce: new Set(), // ops whose fault clears after one failure
    saves: 0,

    pathFailure: null, // text -> appDataDir rejects

    listeners: new Map(), // event name -> Map(id -> handler)
    listenGate: null, // a promise that listen() waits for before registering
    listenFailure: null, // text -> listen rejects
    unlistened: [], // {event, id}

    clipboard: { text: '', readFailure: null, writeFailure: null, reads: 0, writes: [] },

    windowCalls: [],
    windowState: { maximized: false, minimized: false, closed: false, focused: true },
    resizeHandlers: new Set(),

    dialogCalls: [],
    dialogAnswers: { message: undefined, confirm: true, ask: true, open: null, save: null },

    opened: [], // targets given to shell.open
    processCalls: [],
  };

  let nextListenerId = 1;
  let nextEventId = 1;

  // ---- commands ----------------------------------------------------------

  fake.on = (cmd, handler) => {
    fake.handlers.set(cmd, handler);
    return fake;
  };
  fake.reply = (cmd, value) => fake.on(cmd, () => clone(value));
  fake.fail = (cmd, text) => fake.on(cmd, () => {
    throw text;
  });
  fake.callsOf = (cmd) => fake.calls.filter((c) => c.cmd === cmd);

  async function coreInvoke(cmd, args = {}) {
    const call = { cmd, args: clone(args) };
    fake.calls.push(call);
    const handler = fake.handlers.get(cmd);
    try {
      const answer = handler ? await handler(call.args, call) : await fake.unknownCommand(cmd, call.args);
      return answer === undefined ? null : answer;
    } catch (err) {
      throw asRejectionText(err);
    }
  }

  // ---- events ------------------------------------------------------------

  fake.emit = (name, payload = null) => {
    const handlers = fake.listeners.get(name);
    if (!handlers) return 0;
    const id = nextEventId++;
    for (const handler of [...handlers.values()]) handler({ event: name, id, payload: clone(payload) });
    return handlers.size;
  };
  fake.listenerCount = (name) => (fake.listeners.has(name) ? fake.listeners.get(name).size : 0);

  // Holds every listen() that starts from now on until the returned function
  // is called; the handlers are registered only then, as in the real shell.
  fake.holdListens = () => {
    const gate = deferred();
    fake.listenGate = gate.promise;
    return () => {
      fake.listenGate = null;
      gate.resolve();
    };
  };

  function unlisten(name, id) {
    fake.unlistened.push({ event: name, id });
    const handlers = fake.listeners.get(name);
    if (!handlers) return;
    handlers.delete(id);
    if (handlers.size === 0) fake.listeners.delete(name);
  }

  async function eventListen(name, handler) {
    if (fake.listenGate) await fake.listenGate;
    if (fake.listenFailure) throw fake.listenFailure;
    const id = nextListenerId++;
    if (!fake.listeners.has(name)) fake.listeners.set(name, new Map());
    fake.listeners.get(name).set(id, handler);
    return () => unlisten(name, id);
  }

  // ---- store -------------------------------------------------------------

  function fullPath(path) {
    return String(path).includes('/') ? String(path) : `${fake.appDataDir}/${path}`;
  }

  fake.readFile = (path) => clone(fake.files.get(fullPath(path)));
  fake.writeFile = (path, content) => {
    fake.files.set(fullPath(path), clone(content));
  };
  fake.failStoreLoads = (count, text) => {
    fake.storeLoadFailures = count;
    if (text !== undefined) fake.storeLoadError = text;
  };

  // Only the next get/set/save of any store fails with text.
  fake.failStoreOpOnce = (op, text) => {
    fake.storeFaults[op] = text;
    fake.storeFaultsOnce.add(op);
  };

  function checkFault(op) {
    const text = fake.storeFaults[op];
    if (!text) return;
    if (fake.storeFaultsOnce.delete(op)) fake.storeFaults[op] = null;
    throw text;
  }

  class Store {
    constructor(path, data) {
      this.path = path;
      this.data = data;
    }

    static async load(path) {
      fake.storeLoads.push(path);
      if (fake.storeLoadFailures > 0) {
        fake.storeLoadFailures--;
        throw fake.storeLoadError;
      }
      const where = fullPath(path);
      const content = fake.files.has(where) ? fake.files.get(where) : {};
      if (!content || typeof content !== 'object' || Array.isArray(content)) {
        throw `store file ${where} is not a JSON object`;
      }
      return new Store(where, clone(content));
    }

    async get(key) {
      checkFault('get');
      return Object.prototype.hasOwnProperty.call(this.data, key) ? clone(this.data[key]) : undefined;
    }

    async set(key, value) {
      checkFault('set');
      this.data[key] = clone(value);
    }

    async has(key) {
      return Object.prototype.hasOwnProperty.call(this.data, key);
    }

    async delete(key) {
      const had = Object.prototype.hasOwnProperty.call(this.data, key);
      delete this.data[key];
      return had;
    }

    async keys() {
      return Object.keys(this.data);
    }

    async values() {
      return Object.values(this.data).map(clone);
    }

    async entries() {
      return Object.entries(this.data).map(([k, v]) => [k, clone(v)]);
    }

    async length() {
      return Object.keys(this.data).length;
    }

    async clear() {
      this.data = {};
    }

    async reset() {
      this.data = {};
    }

    async reload() {
      this.data = clone(fake.files.get(this.path) || {});
    }

    async save() {
      checkFault('save');
      fake.files.set(this.path, clone(this.data));
      fake.saves++;
    }
  }
  fake.Store = Store;

  // ---- window, dialogs, shell, process -----------------------------------

  function windowCall(name, effect) {
    return async (...args) => {
      fake.windowCalls.push({ name, args });
      return effect ? effect(...args) : undefined;
    };
  }

  const currentWindow = {
    minimize: windowCall('minimize', () => {
      fake.windowState.minimized = true;
    }),
    toggleMaximize: windowCall('toggleMaximize', () => {
      fake.windowState.maximized = !fake.windowState.maximized;
    }),
    close: windowCall('close', () => {
      fake.windowState.closed = true;
    }),
    isMaximized: windowCall('isMaximized', () => fake.windowState.maximized),
    startDragging: windowCall('startDragging'),
    setFocus: windowCall('setFocus', () => {
      fake.windowState.focused = true;
    }),
    onResized: windowCall('onResized', (handler) => {
      fake.resizeHandlers.add(handler);
      return () => fake.resizeHandlers.delete(handler);
    }),
  };
  fake.resize = (size = { width: 1200, height: 800 }) => {
    for (const handler of [...fake.resizeHandlers]) handler({ payload: size });
  };

  function dialogCall(name) {
    return async (...args) => {
      fake.dialogCalls.push({ name, args });
      const answer = fake.dialogAnswers[name];
      return typeof answer === 'function' ? answer(...args) : clone(answer);
    };
  }

  fake.api = {
    app: {
      getVersion: async () => fake.version,
      getName: async () => fake.name,
    },
    core: { invoke: coreInvoke },
    event: { listen: eventListen, unlisten: async (name, id) => unlisten(name, id) },
    path: {
      appDataDir: async () => {
        if (fake.pathFailure) throw fake.pathFailure;
        return fake.appDataDir;
      },
      join: async (...parts) => parts.join('/').replace(/\/{2,}/g, '/'),
    },
    store: { Store },
    window: { getCurrentWindow: () => currentWindow },
    dialog: {
      message: dialogCall('message'),
      confirm: dialogCall('confirm'),
      ask: dialogCall('ask'),
      open: dialogCall('open'),
      save: dialogCall('save'),
    },
    clipboardManager: {
      readText: async () => {
        fake.clipboard.reads++;
        if (fake.clipboard.readFailure) throw fake.clipboard.readFailure;
        return fake.clipboard.text;
      },
      writeText: async (text) => {
        fake.clipboard.writes.push(text);
        if (fake.clipboard.writeFailure) throw fake.clipboard.writeFailure;
        fake.clipboard.text = text;
      },
    },
    shell: {
      open: async (target) => {
        if (!/^(https?:\/\/|mailto:|tel:)/i.test(String(target))) throw `Not allowed to open ${target}`;
        fake.opened.push(target);
      },
    },
    process: {
      exit: async (code = 0) => {
        fake.processCalls.push({ name: 'exit', code });
      },
      relaunch: async () => {
        fake.processCalls.push({ name: 'relaunch' });
      },
    },
    dpi: {},
    image: {},
    menu: {},
    mocks: {},
    tray: {},
    webview: {},
    webviewWindow: {},
    fs: {},
    log: {},
  };

  // Drop members to model an older or partial shell: omit: ['clipboardManager'].
  for (const member of options.omit || []) delete fake.api[member];

  return fake;
}

module.exports = { createFakePageApi, deferred, DEFAULT_APP_DATA_DIR };
