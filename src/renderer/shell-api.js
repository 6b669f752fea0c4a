/*
 * QuorvelDoda page bridge.
 *
 * The page's only door to the core and to the shell services. It runs as a
 * classic script after the vault scripts and before the renderer, and
 * publishes on `window`:
 *
 *   invoke, listen, eventListeners      primitives over the shell's page API
 *   writeText, readText                 clipboard text that never rejects
 *   PluginStore, PathApi, store         the store layer's shell handles and
 *   resolveStorePath, getStore,         the store of this page life
 *   migrateLocalStorageIntoPluginStore
 *   readStoreKey, updateStoreKey        whole-key reads and serialised changes
 *   errorText, invokeOr, invokeOrThrow, helpers for the kinds of window.api
 *   invokeAndForget, subscribeEvent,    methods (command, rejection-through,
 *   callService                         fire-and-forget, subscription, service)
 *   pageApi                             the shell's page API object, or {}
 *   api                                 the window.api object
 *
 * and, from the sections after the first:
 *
 *   _unwrapVaultEnvelopes,              stored <-> plain shapes of record
 *   _rewrapVaultEnvelopes,              lists and of the command-history map
 *   _unwrapCommandHistory,              (also on window.api)
 *   _rewrapCommandHistory
 *   vaultRefusal                        the error of a save refused because
 *                                       a secret cannot be sealed
 *   vaultAccess                         {client, unlocked, isEnvelope}: the
 *                                       vault client as the page finds it
 *   newRecordId, hostFieldError,        catalogue ids, the address rules and
 *   HOST_SECRET_FIELDS,                 the secret members of each kind
 *   KEYCHAIN_SECRET_FIELDS
 *
 * Everything lives inside one function so that none of the bridge's own
 * names can clash with top-level declarations of the other page scripts;
 * the names above are the deliberate exports.
 */
(function (window) {
  'use strict';

  // ---------------------------------------------------------------------
  // The shell's page API object
  // ---------------------------------------------------------------------

  const injected = window.__QUORVEL__;
  const pageApi = injected && typeof injected === 'object' ? injected : {};

  if (pageApi === injected) {
    console.log('[shell-api] page API object present with members:', Object.keys(pageApi).join(', '));
  } else {
    console.warn('[shell-api] page API object missing; running outside the shell');
  }

  const CORE_UNAVAILABLE = "The shell's core is unavailable: no page API object to call it through";

  // ---------------------------------------------------------------------
  // Primitives
  // ---------------------------------------------------------------------

  const core = pageApi.core;
  const coreInvoke = core && typeof core.invoke === 'function' ? core.invoke : null;

  // Always answers a promise, even when the shell's call throws on the spot,
  // so command methods can rely on one catch.
  function invoke(command, args) {
    if (!coreInvoke) return Promise.reject(CORE_UNAVAILABLE);
    try {
      return Promise.resolve(coreInvoke.call(core, command, args === undefined ? {} : args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  const events = pageApi.event;
  const eventListen = events && typeof events.listen === 'function' ? events.listen : null;

  function listen(eventName, handler) {
    if (!eventListen) return Promise.resolve(function unlistenNothing() {});
    try {
      return Promise.resolve(eventListen.call(events, eventName, handler));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  // Event name -> the pending unsubscribe (a promise of the unlisten
  // function) of the latest subscription to that event.
  const eventListeners = new Map();

  // ---------------------------------------------------------------------
  // Helpers for the kinds of window.api methods
  // ---------------------------------------------------------------------

  // The core rejects with plain text; anything else is reduced to text so
  // that `error` fields are always readable.
  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    if (err && typeof err === 'object') {
      try {
        const json = JSON.stringify(err);
        if (json !== undefined) return json;
      } catch (_) { /* fall through to the text form */ }
    }
    try {
      return String(err);
    } catch (_) {
      return 'Unknown error';
    }
  }

  // Neutral answers are data; hand out copies so one caller mutating its
  // empty list cannot leak into the next caller's answer.
  function cloneData(value) {
    if (value === null || typeof value !== 'object') return value;
    return JSON.parse(JSON.stringify(value));
  }

  function neutralAnswer(neutral, text) {
    if (typeof neutral === 'function') return neutral(text);
    if (Array.isArray(neutral)) return cloneData(neutral);
    if (neutral && typeof neutral === 'object') return Object.assign(cloneData(neutral), { error: text });
    return neutral;
  }

  // Command method: one invoke, never rejects.
  //   neutral          what a failure answers: a record gets `error` set to
  //                    the failure's text, a list is copied, a function is
  //                    called with the text, anything else is returned as is
  //   options.log      log the rejection as "[command]" + text
  //   options.record   the answer must be an object, else the method answers
  //                    {success: false, error: "Invalid response from backend"}
  //   options.reshape  turns the answer into what callers expect; a throw is
  //                    treated like a rejection
  async function invokeOr(command, args, neutral, options) {
    const opts = options || {};
    try {
      const answer = await invoke(command, args);
      if (opts.record && (answer === null || typeof answer !== 'object')) {
        return { success: false, error: 'Invalid response from backend' };
      }
      return typeof opts.reshape === 'function' ? opts.reshape(answer) : answer;
    } catch (err) {
      const text = errorText(err);
      if (opts.log) console.error('[' + command + ']', text);
      return neutralAnswer(neutral, text);
    }
  }

  // For the few methods whose callers must see the core's failure: the
  // rejection becomes an Error whose message is the core's text.
  async function invokeOrThrow(command, args) {
    try {
      return await invoke(command, args);
    } catch (err) {
      throw new Error(errorText(err));
    }
  }

  // Fire-and-forget: hot paths such as keystrokes must not wait on the core,
  // and a lost write there has nobody to report to.
  function invokeAndForget(command, args) {
    invoke(command, args).catch(function () {});
  }

  // Subscription method: returns the unsubscribe function at once, before
  // the shell has confirmed the subscription. Unsubscribing early silences
  // the callback immediately and drops the shell-side listener as soon as
  // it exists. options.payload false calls the callback without arguments.
  function subscribeEvent(eventName, callback, options) {
    const passPayload = !options || options.payload !== false;
    let active = true;

    const pending = listen(eventName, function (event) {
      if (!active) return;
      if (passPayload) callback(event && 'payload' in event ? event.payload : null);
      else callback();
    }).catch(function () {
      return null;
    });
    eventListeners.set(eventName, pending);

    return function unsubscribe() {
      if (!active) return;
      active = false;
      // A newer subscription to the same event keeps its entry.
      if (eventListeners.get(eventName) === pending) eventListeners.delete(eventName);
      pending.then(function (unlisten) {
        if (typeof unlisten !== 'function') return undefined;
        return Promise.resolve().then(unlisten);
      }).catch(function () {});
    };
  }

  // Service method: calls a shell service's page object; a failure is logged
  // under `label` and answered with `fallback` (a function gets the text).
  async function callService(label, call, fallback) {
    try {
      return await call();
    } catch (err) {
      console.warn(label, err);
      return typeof fallback === 'function' ? fallback(errorText(err)) : fallback;
    }
  }

  // ---------------------------------------------------------------------
  // Clipboard
  // ---------------------------------------------------------------------

  const clipboardService = pageApi.clipboardManager;

  function browserClipboard() {
    const clipboard = window.navigator && window.navigator.clipboard;
    if (!clipboard) throw new Error('The browser clipboard is unavailable');
    return clipboard;
  }

  // Service answers come in several shapes; only text counts.
  function clipboardAnswerText(answer) {
    if (typeof answer === 'string') return answer;
    if (answer && typeof answer === 'object' && answer.plainText
        && typeof answer.plainText.text === 'string') {
      return answer.plainText.text;
    }
    return '';
  }

  async function writeText(text) {
    if (clipboardService && typeof clipboardService.writeText === 'function') {
      try {
        await clipboardService.writeText(text);
        return;
      } catch (_) { /* try the service command next */ }
    }

    // Service versions differ in the argument shape they take.
    const shapes = [
      { data: { plainText: { label: null, text: text } } },
      { label: null, text: text },
      { text: text },
    ];
    let lastRejection;
    for (const args of shapes) {
      try {
        await invoke('plugin:clipboard-manager|write_text', args);
        return;
      } catch (err) {
        lastRejection = err;
      }
    }

    try {
      await browserClipboard().writeText(text);
    } catch (err) {
      console.warn('[clipboard] writeText failed:', lastRejection, err);
    }
  }

  async function readText() {
    if (clipboardService && typeof clipboardService.readText === 'function') {
      try {
        return clipboardAnswerText(await clipboardService.readText());
      } catch (_) { /* try the service command next */ }
    }

    let serviceError;
    try {
      // A service that answered, even oddly, is authoritative: the browser
      // clipboard would only prompt the user for the same content.
      return clipboardAnswerText(await invoke('plugin:clipboard-manager|read_text'));
    } catch (err) {
      serviceError = err;
    }

    try {
      const text = await browserClipboard().readText();
      return typeof text === 'string' ? text : '';
    } catch (err) {
      console.warn('[clipboard] readText failed:', serviceError, err);
      return '';
    }
  }

  // ---------------------------------------------------------------------
  // Store layer
  // ---------------------------------------------------------------------

  const STORE_FILE_NAME = 'quorvel-data.json';
  const LOCAL_STORE_PREFIX = 'quorvel:';
  const OPEN_ATTEMPTS = 5;
  const BANNER_LIFETIME_MS = 15000;
  const BANNER_TEXT = "QuorvelDoda can't open its data file — saves won't survive reinstall. "
    + 'Restart the app, or run as admin if your AppData is locked.';

  const storeService = pageApi.store;
  const PluginStore = storeService ? storeService.Store : undefined;
  const PathApi = pageApi.path;

  let store = null;
  let storeOpening = null;

  function delay(ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  }

  async function resolveStorePath() {
    if (PathApi && typeof PathApi.appDataDir === 'function' && typeof PathApi.join === 'function') {
      try {
        const dir = await PathApi.appDataDir();
        const full = await PathApi.join(dir, STORE_FILE_NAME);
        if (typeof full === 'string' && full) return full;
      } catch (err) {
        console.warn('[store] could not resolve the data folder, using the bare file name:', err);
      }
    }
    // The store service puts a bare name into the same data folder.
    return STORE_FILE_NAME;
  }

  // Survives restarts but not a reinstall; used when the file cannot be
  // opened and outside the shell.
  function createLocalStorageStore() {
    return {
      async get(key) {
        const raw = window.localStorage.getItem(LOCAL_STORE_PREFIX + key);
        return raw === null ? null : JSON.parse(raw);
      },
      async set(key, value) {
        // JSON has no undefined; storing it would leave an unreadable entry.
        if (value === undefined) window.localStorage.removeItem(LOCAL_STORE_PREFIX + key);
        else window.localStorage.setItem(LOCAL_STORE_PREFIX + key, JSON.stringify(value));
      },
      async save() {},
    };
  }

  function showStoreBanner() {
    try {
      const banner = window.document.createElement('div');
      banner.id = 'storeFallbackBanner';
      banner.style.cssText = [
        'position: fixed',
        'top: 8px',
        'left: 50%',
        'transform: translateX(-50%)',
        'z-index: 999999',
        'padding: 10px 16px',
        'background: rgba(248,113,113,0.95)',
        'color: #fff',
        'border-radius: 8px',
        'font-size: 12.5px',
        'font-weight: 600',
        'box-shadow: 0 8px 24px rgba(0,0,0,0.5)',
        'max-width: 560px',
        'text-align: center',
      ].join('; ');
      banner.textContent = BANNER_TEXT;
      window.document.body.appendChild(banner);
      setTimeout(function () {
        try {
          banner.remove();
        } catch (_) { /* the page may be going away */ }
      }, BANNER_LIFETIME_MS);
    } catch (_) {
      // The warning is a courtesy; the fallback store works without it.
    }
  }

  async function migrateLocalStorageIntoPluginStore(realStore) {
    try {
      const storage = window.localStorage;
      const names = [];
      for (let i = 0; i < storage.length; i++) {
        const name = storage.key(i);
        if (typeof name === 'string' && name.startsWith(LOCAL_STORE_PREFIX)) names.push(name);
      }
      if (names.length === 0) return;

      let moved = 0;
      for (const name of names) {
        const key = name.slice(LOCAL_STORE_PREFIX.length);
        // A failing read of the file aborts the whole move: without knowing
        // whether the file holds the key, the entries must not be removed.
        const existing = await realStore.get(key);
        if (existing !== null && existing !== undefined) continue;
        try {
          const value = JSON.parse(storage.getItem(name));
          await realStore.set(key, value);
          moved++;
        } catch (err) {
          console.warn('[store] skipping local-storage key "' + key + '":', err);
        }
      }

      if (moved === 0) return;
      await realStore.save();
      console.log('[store] moved ' + moved + ' key(s) from local storage into the data file');
      for (const name of names) storage.removeItem(name);
    } catch (err) {
      console.warn('[store] moving local-storage keys into the data file failed:', err);
    }
  }

  async function openStore() {
    if (!PluginStore || typeof PluginStore.load !== 'function') {
      return createLocalStorageStore();
    }

    let lastError;
    for (let attempt = 0; attempt < OPEN_ATTEMPTS; attempt++) {
      try {
        const path = await resolveStorePath();
        if (attempt === 0) console.log('[store] opening', path);
        const opened = await PluginStore.load(path);
        if (!opened || typeof opened.get !== 'function') {
          throw new Error('The store service answered no store');
        }
        if (attempt > 0) console.log('[store] opened on attempt ' + attempt);
        await migrateLocalStorageIntoPluginStore(opened);
        return opened;
      } catch (err) {
        lastError = err;
        console.warn('[store] attempt ' + attempt + ' to open the data file failed:', err);
        // Also waits after the last failure, so the fallback follows ~3 s.
        await delay(200 * (attempt + 1));
      }
    }

    console.error('[store] permanent failure after ' + OPEN_ATTEMPTS + ' attempts:', lastError);
    showStoreBanner();
    return createLocalStorageStore();
  }

  // Concurrent first callers share one opening, so the page can never end
  // up writing through two different store objects.
  function getStore() {
    if (store) return Promise.resolve(store);
    if (!storeOpening) {
      storeOpening = openStore()
        .catch(function () {
          return createLocalStorageStore();
        })
        .then(function (opened) {
          store = opened;
          storeOpening = null;
          return opened;
        });
    }
    return storeOpening;
  }

  function defaultFor(defaultValue) {
    return typeof defaultValue === 'function' ? defaultValue() : cloneData(defaultValue);
  }

  // Absent and "empty-ish" stored values (false, 0, '', null) all read as
  // the key's default, so a damaged key cannot break its readers.
  function storedOrDefault(value, defaultValue) {
    return value ? value : defaultFor(defaultValue);
  }

  async function readStoreKey(key, defaultValue) {
    const opened = await getStore();
    return storedOrDefault(await opened.get(key), defaultValue);
  }

  // Key -> promise that settles when the latest queued change of that key is
  // done. Keys are written back whole, so two overlapping read-modify-writes
  // of one key would drop one of the changes; queueing them per key keeps
  // both while changes of different keys still run side by side.
  const storeKeyQueues = new Map();

  // Reads the key (default as in readStoreKey), awaits mutate(value) for the
  // new whole value (returning nothing keeps the value mutate changed in
  // place), sets and saves it. Resolves with the saved value; a failure
  // rejects this call only. mutate must not itself update the same key: it
  // would wait on its own turn.
  function updateStoreKey(key, defaultValue, mutate) {
    const previous = storeKeyQueues.get(key) || Promise.resolve();
    const run = previous.then(async function () {
      const opened = await getStore();
      const value = storedOrDefault(await opened.get(key), defaultValue);
      let next = await mutate(value);
      if (next === undefined) next = value;
      await opened.set(key, next);
      await opened.save();
      return next;
    });
    const settled = run.then(function () {}, function () {});
    storeKeyQueues.set(key, settled);
    settled.then(function () {
      if (storeKeyQueues.get(key) === settled) storeKeyQueues.delete(key);
    });
    return run;
  }

  // ---------------------------------------------------------------------
  // window.api
  // ---------------------------------------------------------------------

  const api = {
    async clipboardReadText() {
      try {
        return await readText();
      } catch (_) {
        return '';
      }
    },

    async clipboardWriteText(text) {
      try {
        await writeText(text);
      } catch (err) {
        console.warn('Clipboard write failed:', err);
      }
    },
  };

  // ---------------------------------------------------------------------
  // Exports
  // ---------------------------------------------------------------------

  Object.assign(window, {
    pageApi: pageApi,
    invoke: invoke,
    listen: listen,
    eventListeners: eventListeners,
    errorText: errorText,
    invokeOr: invokeOr,
    invokeOrThrow: invokeOrThrow,
    invokeAndForget: invokeAndForget,
    subscribeEvent: subscribeEvent,
    callService: callService,
    writeText: writeText,
    readText: readText,
    PluginStore: PluginStore,
    PathApi: PathApi,
    resolveStorePath: resolveStorePath,
    getStore: getStore,
    migrateLocalStorageIntoPluginStore: migrateLocalStorageIntoPluginStore,
    readStoreKey: readStoreKey,
    updateStoreKey: updateStoreKey,
    api: api,
  });

  // `store` is the layer's own variable; the window sees it live. Clearing it
  // makes the next getStore open the file again.
  Object.defineProperty(window, 'store', {
    configurable: true,
    enumerable: true,
    get: function () {
      return store;
    },
    set: function (value) {
      store = value || null;
    },
  });
})(window);

// ---- terminal sessions ----
/*
 * window.api methods of the three session kinds: SSH sessions, local shells
 * and serial lines. Command methods never reject (a failure comes back as
 * {success: false, error}); the Fast writers are for keystrokes and do not
 * wait; subscriptions answer their unsubscribe function at once.
 */
(function (window) {
  'use strict';

  const api = window.api;
  const invokeOr = window.invokeOr;
  const invokeAndForget = window.invokeAndForget;
  const subscribeEvent = window.subscribeEvent;

  const FAILED = { success: false };
  const SECRET_FIELDS = ['password', 'privateKey', 'passphrase'];

  // The core must never receive a vault envelope: it would type the JSON of
  // one as a password or write it out as a key file.
  async function plainSecrets(host) {
    const copy = Object.assign({}, host);
    const vault = window.vault;
    let unlocked = false;
    try {
      unlocked = !!(vault && typeof vault.isUnlocked === 'function' && vault.isUnlocked());
    } catch (_) {
      unlocked = false;
    }
    for (const field of SECRET_FIELDS) {
      const value = copy[field];
      if (unlocked) {
        if (!vault.isEnvelope(value)) continue;
        try {
          copy[field] = await vault.decrypt(value, { asJson: false });
        } catch (err) {
          console.error('[sshConnect] could not decrypt ' + field + ':', window.errorText(err));
          delete copy[field];
        }
      } else if (value !== null && typeof value === 'object') {
        delete copy[field];
      }
    }
    return copy;
  }

  // Bytes from the page arrive as typed arrays; the core takes text.
  function asText(data) {
    if (typeof data === 'string') return data;
    if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
      return new TextDecoder('utf-8').decode(data);
    }
    return String(data);
  }

  function succeeded() {
    return { success: true };
  }

  Object.assign(api, {
    // ---- SSH ----
    async sshConnect(connectionId, host) {
      const copy = await plainSecrets(host || {});
      return invokeOr('ssh_connect', { connectionId: connectionId, host: copy }, FAILED, { record: true });
    },
    sshWrite(connectionId, data) {
      return invokeOr('ssh_write', { connectionId: connectionId, data: data }, FAILED);
    },
    sshWriteFast(connectionId, data) {
      invokeAndForget('ssh_write', { connectionId: connectionId, data: data });
    },
    sshResize(connectionId, cols, rows) {
      return invokeOr('ssh_resize', { connectionId: connectionId, cols: cols, rows: rows }, FAILED);
    },
    sshDisconnect(connectionId) {
      return invokeOr('ssh_disconnect', { connectionId: connectionId }, FAILED);
    },
    onSshReady(connectionId, callback) {
      return subscribeEvent('ssh-ready-' + connectionId, callback, { payload: false });
    },
    onSshData(connectionId, callback) {
      return subscribeEvent('ssh-data-' + connectionId, callback);
    },
    onSshError(connectionId, callback) {
      return subscribeEvent('ssh-error-' + connectionId, callback);
    },
    onSshClose(connectionId, callback) {
      return subscribeEvent('ssh-close-' + connectionId, callback, { payload: false });
    },

    // ---- local shells ----
    localTerminalSpawn(connectionId, shell, args) {
      const call = { connectionId: connectionId };
      if (shell !== undefined && shell !== null) call.shell = shell;
      if (args !== undefined && args !== null) call.args = args;
      return invokeOr('local_terminal_spawn', call, FAILED, { record: true });
    },
    async localTerminalWrite(connectionId, data) {
      if (data === null || data === undefined) return { success: false, error: 'No data' };
      return invokeOr('local_terminal_write', { connectionId: connectionId, data: asText(data) }, FAILED,
        { reshape: succeeded });
    },
    localTerminalWriteFast(connectionId, data) {
      if (data === null || data === undefined) return;
      invokeAndForget('local_terminal_write', { connectionId: connectionId, data: asText(data) });
    },
    localTerminalResize(connectionId, cols, rows) {
      return invokeOr('local_terminal_resize', { connectionId: connectionId, cols: cols, rows: rows }, FAILED,
        { reshape: succeeded });
    },
    localTerminalKill(connectionId) {
      return invokeOr('local_terminal_kill', { connectionId: connectionId }, FAILED);
    },
    onLocalTerminalData(connectionId, callback) {
      return subscribeEvent('terminal-data-' + connectionId, callback);
    },
    onLocalTerminalExit(connectionId, callback) {
      return subscribeEvent('terminal-exit-' + connectionId, callback, { payload: false });
    },

    // ---- serial lines ----
    serialConnect(connectionId, portName, baudRate) {
      return invokeOr('serial_connect', { connectionId: connectionId, portName: portName, baudRate: baudRate }, FAILED);
    },
    serialWrite(connectionId, data) {
      return invokeOr('serial_write', { connectionId: connectionId, data: asText(data) }, FAILED);
    },
    serialWriteFast(connectionId, data) {
      invokeAndForget('serial_write', { connectionId: connectionId, data: asText(data) });
    },
    serialDisconnect(connectionId) {
      return invokeOr('serial_disconnect', { connectionId: connectionId }, FAILED);
    },
    serialListPorts() {
      return invokeOr('serial_list_ports', {}, [], {
        reshape: function (answer) {
          return Array.isArray(answer) ? answer : [];
        },
      });
    },
  });
})(window);

// ---- vault envelopes ----
/*
 * Converting stored records between their stored shape (secret members as
 * vault envelopes) and their plain shape. Published on window and on
 * window.api: _unwrapVaultEnvelopes, _rewrapVaultEnvelopes,
 * _unwrapCommandHistory, _rewrapCommandHistory; and vaultRefusal, the
 * error every refused save carries.
 *
 * The unwrapping helpers never reject. The re-wrapping helpers are what
 * writers of whole lists (cloud sync, agent routes) store through, so they
 * refuse rather than hand back a secret in plain: when a value cannot be
 * sealed (vault locked or encryption failed) they reject with the refusal
 * error, and nothing is written. A caller that wants to decide for itself
 * passes {report: []}: the helper then keeps the plain value and records
 * each failure in that list instead of rejecting.
 */
(function (window) {
  'use strict';

  const api = window.api;

  const REFUSAL_TEXT = 'Unlock the vault to save passwords and keys';

  function vaultRefusal(cause) {
    const err = new Error(REFUSAL_TEXT);
    err.code = 'VAULT_REFUSED';
    if (cause !== undefined) err.cause = cause;
    return err;
  }

  function isPlainObject(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  // The vault client may be missing (outside the shell, in tests) or
  // locked, and is looked up on every call because it can be replaced.
  // Published as window.vaultAccess for the other parts that read envelopes.
  function vaultClient() {
    const v = window.vault;
    return v && typeof v === 'object' ? v : null;
  }

  function vaultUnlocked() {
    const v = vaultClient();
    if (!v || typeof v.isUnlocked !== 'function') return false;
    try {
      return v.isUnlocked() === true;
    } catch (_) {
      return false;
    }
  }

  function isEnvelope(value) {
    const v = vaultClient();
    if (v && typeof v.isEnvelope === 'function') {
      try {
        return v.isEnvelope(value) === true;
      } catch (_) {
        return false;
      }
    }
    return isPlainObject(value) && value.v === 1 && typeof value.iv === 'string' && typeof value.ct === 'string';
  }

  window.vaultAccess = Object.freeze({ client: vaultClient, unlocked: vaultUnlocked, isEnvelope: isEnvelope });

  // Throws when the vault cannot seal the text.
  async function seal(text) {
    const v = vaultClient();
    if (!v || !vaultUnlocked() || typeof v.encrypt !== 'function') throw new Error('Vault is locked');
    const sealed = await v.encrypt(text);
    if (!isEnvelope(sealed)) throw new Error('Encryption gave no envelope');
    return sealed;
  }

  // The text inside an envelope; throws when it cannot be opened.
  async function openText(envelope) {
    const v = vaultClient();
    if (!v || typeof v.decrypt !== 'function') throw new Error('Vault is locked');
    const text = await v.decrypt(envelope, { asJson: false });
    if (typeof text !== 'string') throw new Error('The envelope holds no text');
    return text;
  }

  // A failure of the re-wrapping helpers: recorded in the caller's report,
  // or the refusal.
  function rewrapFailure(report, entry) {
    if (Array.isArray(report)) {
      report.push(entry);
      return;
    }
    throw vaultRefusal(entry.error);
  }

  async function _unwrapVaultEnvelopes(records, fields) {
    if (records === undefined || records === null) return [];
    if (!Array.isArray(records) || records.length === 0 || !vaultUnlocked()) return records;
    const names = Array.isArray(fields) ? fields : [];
    const out = [];
    for (const record of records) {
      if (!record || typeof record !== 'object') {
        out.push(record);
        continue;
      }
      const copy = Object.assign({}, record);
      for (const field of names) {
        if (!isEnvelope(copy[field])) continue;
        try {
          copy[field] = await openText(copy[field]);
        } catch (err) {
          console.warn('[vault] could not open ' + field + ':', window.errorText(err));
        }
      }
      out.push(copy);
    }
    return out;
  }

  // options.report: a list that collects {index, field, error} for each text
  // that could not be sealed (the text is then kept); without it such a
  // text rejects the whole call with the refusal.
  async function _rewrapVaultEnvelopes(records, fields, options) {
    const report = options && Array.isArray(options.report) ? options.report : null;
    if (records === undefined || records === null) return [];
    if (!Array.isArray(records) || records.length === 0) return records;
    const names = Array.isArray(fields) ? fields : [];
    const unlocked = vaultUnlocked();
    const out = [];
    for (let index = 0; index < records.length; index++) {
      const record = records[index];
      if (!record || typeof record !== 'object') {
        out.push(record);
        continue;
      }
      let copy = null;
      for (const field of names) {
        const value = record[field];
        if (typeof value !== 'string' || value === '') continue;
        if (!copy) copy = Object.assign({}, record);
        try {
          if (!unlocked) throw new Error('Vault is locked');
          copy[field] = await seal(value);
        } catch (err) {
          rewrapFailure(report, { index: index, field: field, error: err });
        }
      }
      // Records without a text to seal are passed on as they came.
      out.push(copy && unlocked ? copy : record);
    }
    // Locked (every failure reported): the list itself, unchanged.
    return unlocked ? out : records;
  }

  async function _unwrapCommandHistory(map) {
    const out = {};
    if (!isPlainObject(map)) return out;
    const unlocked = vaultUnlocked();
    for (const hostId of Object.keys(map)) {
      const value = map[hostId];
      if (Array.isArray(value)) {
        out[hostId] = value;
        continue;
      }
      if (!isEnvelope(value) || !unlocked) continue;
      try {
        const parsed = JSON.parse(await openText(value));
        if (!parsed) out[hostId] = [];
        else if (Array.isArray(parsed)) out[hostId] = parsed;
      } catch (err) {
        console.warn('[vault] command history of ' + hostId + ' could not be opened:', window.errorText(err));
      }
    }
    return out;
  }

  // Empty lists hold nothing to protect and may be stored as they are; any
  // other list is sealed or, failing that, refused (see options.report).
  async function _rewrapCommandHistory(map, options) {
    const report = options && Array.isArray(options.report) ? options.report : null;
    const out = {};
    if (!isPlainObject(map)) return out;
    for (const hostId of Object.keys(map)) {
      const list = Array.isArray(map[hostId]) ? map[hostId] : [];
      if (list.length === 0) {
        out[hostId] = list;
        continue;
      }
      try {
        out[hostId] = await seal(JSON.stringify(list));
      } catch (err) {
        rewrapFailure(report, { hostId: hostId, error: err });
        out[hostId] = list;
      }
    }
    return out;
  }

  const helpers = {
    _unwrapVaultEnvelopes: _unwrapVaultEnvelopes,
    _rewrapVaultEnvelopes: _rewrapVaultEnvelopes,
    _unwrapCommandHistory: _unwrapCommandHistory,
    _rewrapCommandHistory: _rewrapCommandHistory,
  };
  Object.assign(api, helpers);
  Object.assign(window, helpers, { vaultRefusal: vaultRefusal });
})(window);

// ---- catalogue ----
/*
 * The catalogue's record operations over the store: hosts, groups and
 * keychain entries, each kept as one whole list under its store key.
 * Every rewrite goes through the store layer's per-key queue, so changes
 * that overlap (the editor, the agent routes, the cloud sync) are all kept.
 *
 * Secrets reach the store file only as vault envelopes. A save that carries
 * a secret while the vault is locked, or whose encryption fails, is refused
 * with the vault refusal and writes nothing; a plain value that an earlier
 * version stored is not new and may be written back as it was.
 *
 * Also published on window: newRecordId(prefix) for "h_", "g_" and "k_"
 * ids, hostFieldError(host) for the address rules (the connect paths check
 * the same), HOST_SECRET_FIELDS and KEYCHAIN_SECRET_FIELDS.
 */
(function (window) {
  'use strict';

  const api = window.api;
  const HOST_SECRET_FIELDS = Object.freeze(['password', 'privateKey', 'passphrase']);
  const KEYCHAIN_SECRET_FIELDS = Object.freeze(['content', 'privateKey', 'passphrase', 'password']);

  function newRecordId(prefix) {
    return prefix + Date.now().toString(36) + '_' + Math.random().toString(36).slice(2, 8);
  }

  // Names that reach the system OpenSSH client as arguments: a leading "-"
  // would be read as an option, white space or a control character would
  // split or smuggle one.
  const UNSAFE_NAME = /^-|[\s\u0000-\u001f\u007f-\u009f]/;

  function nameProblem(label, value) {
    if (value === undefined || value === null || value === '') return null;
    if (typeof value !== 'string') return label + ' must be text';
    if (UNSAFE_NAME.test(value)) {
      return label + ' must not start with "-" or contain spaces or control characters';
    }
    return null;
  }

  // The first problem of a host's address fields as a sentence, or null.
  function hostFieldError(host) {
    if (!host || typeof host !== 'object') return 'Host record missing';
    return nameProblem('Hostname', host.hostname) || nameProblem('Username', host.username);
  }

  const vaultClient = window.vaultAccess.client;
  const vaultUnlocked = window.vaultAccess.unlocked;
  const isEnvelope = window.vaultAccess.isEnvelope;

  function isRecord(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  function lacksId(record) {
    return isRecord(record) && (record.id === undefined || record.id === null || record.id === '');
  }

  function asList(value) {
    return Array.isArray(value) ? value : [];
  }

  // A copy of the record with each secret text opened while the vault is
  // open; a member that does not open keeps its envelope.
  async function openSecrets(record, fields) {
    if (!isRecord(record)) return record;
    const copy = Object.assign({}, record);
    if (!vaultUnlocked()) return copy;
    const v = vaultClient();
    for (const field of fields) {
      if (!isEnvelope(copy[field])) continue;
      try {
        copy[field] = await v.decrypt(copy[field], { asJson: false });
      } catch (err) {
        console.warn('[catalogue] could not open ' + field + ' of ' + copy.id + ':', window.errorText(err));
        copy[field] = record[field];
      }
    }
    return copy;
  }

  // The stored copy of a record: each secret text as its envelope. A text
  // that cannot be sealed is refused, unless `stored` (the record as the
  // store holds it now) already has that very text in plain.
  async function sealSecrets(record, fields, stored) {
    const copy = Object.assign({}, record);
    const unlocked = vaultUnlocked();
    for (const field of fields) {
      const value = record[field];
      if (typeof value !== 'string' || value === '') continue;
      let failure = new Error('Vault is locked');
      if (unlocked) {
        try {
          const sealed = await vaultClient().encrypt(value);
          if (isEnvelope(sealed)) {
            copy[field] = sealed;
            continue;
          }
          failure = new Error('Encryption gave no envelope');
        } catch (err) {
          failure = err;
        }
        console.warn('[catalogue] could not encrypt ' + field + ':', window.errorText(failure));
      }
      if (isRecord(stored) && stored[field] === value) continue;
      throw window.vaultRefusal(failure);
    }
    return copy;
  }

  function findById(list, id) {
    if (id === undefined || id === null || id === '') return null;
    return list.find(function (r) {
      return isRecord(r) && r.id === id;
    }) || null;
  }

  // Reads a list key and gives records without an id one; when any was
  // given, the list is written back (secrets exactly as read).
  async function readListWithIds(key, prefix) {
    const list = asList(await window.readStoreKey(key, []));
    if (!list.some(lacksId)) return list;
    const repaired = await window.updateStoreKey(key, [], function (stored) {
      const records = asList(stored);
      return records.map(function (record) {
        return lacksId(record) ? Object.assign({}, record, { id: newRecordId(prefix) }) : record;
      });
    });
    return asList(repaired);
  }

  // Replaces the record with the same id in place, else appends it.
  function putRecord(list, record) {
    const next = list.slice();
    const at = next.findIndex(function (r) {
      return isRecord(r) && r.id === record.id;
    });
    if (at >= 0) next[at] = record;
    else next.push(record);
    return next;
  }

  function withoutId(list, id) {
    return list.filter(function (r) {
      return !(isRecord(r) && r.id === id);
    });
  }

  // ---------------------------------------------------------------------
  // Hosts
  // ---------------------------------------------------------------------

  async function getHosts() {
    const list = await readListWithIds('hosts', 'h_');
    if (!vaultUnlocked()) return list;
    const out = [];
    for (const record of list) out.push(await openSecrets(record, HOST_SECRET_FIELDS));
    return out;
  }

  async function saveHost(host) {
    if (!isRecord(host)) throw new Error('Host record missing');
    const problem = hostFieldError(host);
    if (problem) throw new Error(problem);
    const given = lacksId(host) ? Object.assign({}, host, { id: newRecordId('h_') }) : host;
    await window.updateStoreKey('hosts', [], async function (stored) {
      const list = asList(stored);
      const storedCopy = await sealSecrets(given, HOST_SECRET_FIELDS, findById(list, given.id));
      return putRecord(list, storedCopy);
    });
    return given;
  }

  async function deleteHost(hostId) {
    await window.updateStoreKey('hosts', [], function (stored) {
      return withoutId(asList(stored), hostId);
    });
    return true;
  }

  // ---------------------------------------------------------------------
  // Groups
  // ---------------------------------------------------------------------

  function getGroups() {
    return readListWithIds('groups', 'g_');
  }

  async function saveGroup(group) {
    if (!isRecord(group)) throw new Error('Group record missing');
    const given = lacksId(group) ? Object.assign({}, group, { id: newRecordId('g_') }) : group;
    await window.updateStoreKey('groups', [], function (stored) {
      return putRecord(asList(stored), Object.assign({}, given));
    });
    return given;
  }

  async function deleteGroup(groupId) {
    await window.updateStoreKey('groups', [], function (stored) {
      return withoutId(asList(stored), groupId);
    });
    return true;
  }

  // ---------------------------------------------------------------------
  // Keychain
  // ---------------------------------------------------------------------

  async function getKeychain() {
    const value = await window.readStoreKey('keychain', []);
    if (!Array.isArray(value) || !vaultUnlocked()) return value;
    const out = [];
    for (const entry of value) out.push(await openSecrets(entry, KEYCHAIN_SECRET_FIELDS));
    return out;
  }

  // The whole list replaces the stored one.
  async function saveKeychain(entries) {
    await window.updateStoreKey('keychain', [], async function (stored) {
      if (!Array.isArray(entries)) return entries === undefined ? null : entries;
      const current = asList(stored);
      const next = [];
      for (const entry of entries) {
        if (!isRecord(entry)) {
          next.push(entry);
          continue;
        }
        next.push(await sealSecrets(entry, KEYCHAIN_SECRET_FIELDS, findById(current, entry.id)));
      }
      return next;
    });
    return entries;
  }

  // ---------------------------------------------------------------------
  // Key-file picker
  // ---------------------------------------------------------------------

  async function selectPrivateKey() {
    const dialog = window.pageApi && window.pageApi.dialog;
    if (!dialog || typeof dialog.open !== 'function') {
      return { success: false, error: 'File dialog plugin not available' };
    }
    try {
      const picked = await dialog.open({
        multiple: false,
        directory: false,
        title: 'Select SSH private key',
        filters: [
          { name: 'SSH key', extensions: ['pem', 'key', 'rsa', 'ed25519', 'ecdsa', 'dsa', 'ppk', 'openssh'] },
          { name: 'All files', extensions: ['*'] },
        ],
      });
      let path = picked;
      if (Array.isArray(picked)) path = picked[0];
      else if (picked && typeof picked === 'object') path = picked.path;
      if (typeof path !== 'string' || !path) return { success: false, error: 'cancelled' };
      const content = await window.invoke('local_read_text_file', { path: path });
      return { success: true, content: content, path: path };
    } catch (err) {
      return { success: false, error: window.errorText(err) };
    }
  }

  Object.assign(api, {
    getHosts: getHosts,
    saveHost: saveHost,
    deleteHost: deleteHost,
    getGroups: getGroups,
    saveGroup: saveGroup,
    deleteGroup: deleteGroup,
    getKeychain: getKeychain,
    saveKeychain: saveKeychain,
    selectPrivateKey: selectPrivateKey,
  });

  Object.assign(window, {
    newRecordId: newRecordId,
    hostFieldError: hostFieldError,
    HOST_SECRET_FIELDS: HOST_SECRET_FIELDS,
    KEYCHAIN_SECRET_FIELDS: KEYCHAIN_SECRET_FIELDS,
  });
})(window);

// ---- session recording ----
/*
 * window.api methods over the core's session-log commands. Recording is a
 * courtesy: a failure only means that the session (or one chunk of it) is
 * not recorded, so none of these rejects.
 */
(function (window) {
  'use strict';

  const api = window.api;
  const invokeOr = window.invokeOr;
  const invokeAndForget = window.invokeAndForget;

  function listAnswer(answer) {
    return Array.isArray(answer) ? answer : [];
  }

  // The core takes an unsigned integer; the page counts UTF-16 code units.
  function byteCount(bytes) {
    const n = Number(bytes);
    return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  }

  Object.assign(api, {
    sessionLogStart(record) {
      const r = record || {};
      return invokeOr('session_log_start', {
        hostId: r.hostId,
        sessionId: r.sessionId,
        hostName: r.hostName,
        hostAddress: r.hostAddress,
        username: r.username,
      }, null, { log: true });
    },
    sessionLogAppend(logPath, dir, data) {
      invokeAndForget('session_log_append', { logPath: logPath, dir: dir, data: data });
    },
    sessionLogEnd(logPath, bytes) {
      return invokeOr('session_log_end', { logPath: logPath, bytes: byteCount(bytes) }, null, { log: true });
    },
    sessionLogList() {
      return invokeOr('session_log_list', {}, [], { log: true, reshape: listAnswer });
    },
    sessionLogRead(logPath) {
      return invokeOr('session_log_read', { logPath: logPath }, [], { log: true, reshape: listAnswer });
    },
    sessionLogDelete(logPath) {
      return invokeOr('session_log_delete', { logPath: logPath }, null, { log: true });
    },
  });
})(window);
