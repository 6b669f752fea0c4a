/*
 * The two histories kept in the store: the connect history (the last 50 SSH
 * connections, newest first, for the history view) and, per host, the
 * command history (the last 200 lines typed into that host's sessions),
 * plus the line capture that turns a session's typed input into commands.
 *
 * Command lines are secrets (people type tokens and passwords on command
 * lines), so they reach the store file only as vault envelopes. While the
 * vault is locked or absent new commands are held in memory; once it is
 * open (the vault client's "vault:unlocked" event, or the start-up's
 * migration) they are merged into each host's stored list, never written
 * over it.
 *
 * Publishes on window: loadSessionHistory, addToSessionHistory,
 * captureCommand, flushHeldCommandHistory, looksLikeSecretPrompt,
 * terminalShowsSecretPrompt, createCommandLineCapture, captureTypedInput,
 * forgetTypedInput; on window.api, unless the bridge has them:
 * getSessionHistory, saveSessionHistory, getCommandHistory,
 * saveCommandHistory, migrateCommandHistory.
 */
(function (window) {
  'use strict';

  const SESSION_HISTORY_LIMIT = 50;
  const COMMAND_HISTORY_LIMIT = 200;

  const api = window.api && typeof window.api === 'object' ? window.api : (window.api = {});

  function isPlainObject(value) {
    return !!value && typeof value === 'object' && !Array.isArray(value);
  }

  // ---------------------------------------------------------------------
  // Vault access (the vault client may be missing or locked): the bridge's
  // accessor
  // ---------------------------------------------------------------------

  const vault = window.vaultAccess.client;
  const vaultUnlocked = window.vaultAccess.unlocked;
  const isEnvelope = window.vaultAccess.isEnvelope;

  // The envelope of a list's JSON text; throws when it cannot be made.
  async function sealList(list) {
    const v = vault();
    if (!v || typeof v.encrypt !== 'function') throw new Error('Vault is locked');
    const sealed = await v.encrypt(JSON.stringify(list));
    if (!isEnvelope(sealed)) throw new Error('Encryption gave no envelope');
    return sealed;
  }

  // The list inside an envelope, or null when it cannot be read.
  async function openList(envelope) {
    const v = vault();
    if (!v || typeof v.decrypt !== 'function' || !vaultUnlocked()) return null;
    try {
      const text = await v.decrypt(envelope, { asJson: false });
      if (typeof text !== 'string') return null;
      const parsed = JSON.parse(text);
      return Array.isArray(parsed) ? parsed : (parsed ? null : []);
    } catch (_) {
      return null;
    }
  }

  // ---------------------------------------------------------------------
  // Connect history
  // ---------------------------------------------------------------------

  if (typeof api.getSessionHistory !== 'function') {
    api.getSessionHistory = async function getSessionHistory() {
      const list = await window.readStoreKey('sessionHistory', []);
      return Array.isArray(list) ? list : [];
    };
  }

  if (typeof api.saveSessionHistory !== 'function') {
    api.saveSessionHistory = async function saveSessionHistory(list) {
      const whole = Array.isArray(list) ? list.slice() : [];
      await window.updateStoreKey('sessionHistory', [], function () {
        return whole;
      });
      return true;
    };
  }

  async function loadSessionHistory() {
    try {
      const list = await window.api.getSessionHistory();
      window.state.sessionHistory = Array.isArray(list) ? list : [];
    } catch (err) {
      console.error('Failed to load session history:', err);
    }
  }

  async function addToSessionHistory(host) {
    if (!host || typeof host !== 'object') return;
    const s = window.state;
    const entry = {
      hostId: host.id === undefined ? null : host.id,
      name: host.name,
      hostname: host.hostname,
      username: host.username,
      port: host.port,
      timestamp: Date.now(),
    };
    const list = Array.isArray(s.sessionHistory) ? s.sessionHistory : [];
    s.sessionHistory = [entry].concat(list).slice(0, SESSION_HISTORY_LIMIT);
    try {
      await window.api.saveSessionHistory(s.sessionHistory);
    } catch (err) {
      console.error('Failed to save session history:', err);
    }
  }

  // ---------------------------------------------------------------------
  // Command history: stored form
  // ---------------------------------------------------------------------

  // Older builds stored bare texts; anything else unreadable is dropped.
  function normaliseCommands(list) {
    const out = [];
    if (!Array.isArray(list)) return out;
    for (const item of list) {
      if (typeof item === 'string') {
        if (item.trim()) out.push({ cmd: item.trim(), ts: 0 });
      } else if (item && typeof item === 'object' && typeof item.cmd === 'string' && item.cmd.trim()) {
        out.push({ cmd: item.cmd, ts: Number(item.ts) || 0 });
      }
    }
    return out;
  }

  // `base` followed by `extra`, an entry equal to the one before it left
  // out, cut to the newest 200.
  function appendFolded(base, extra) {
    const out = base.slice();
    for (const entry of extra) {
      const last = out[out.length - 1];
      if (last && last.cmd === entry.cmd) continue;
      out.push(entry);
    }
    return out.length > COMMAND_HISTORY_LIMIT ? out.slice(out.length - COMMAND_HISTORY_LIMIT) : out;
  }

  if (typeof api.getCommandHistory !== 'function') {
    api.getCommandHistory = async function getCommandHistory(hostId) {
      const map = await window.readStoreKey('commandHistory', {});
      if (!isPlainObject(map) || !Object.prototype.hasOwnProperty.call(map, hostId)) return [];
      const stored = map[hostId];
      if (Array.isArray(stored)) return stored;
      if (isEnvelope(stored)) return (await openList(stored)) || [];
      return [];
    };
  }

  // Never writes a plain list: with the vault locked, or when encryption
  // fails, nothing is written and the answer is false.
  if (typeof api.saveCommandHistory !== 'function') {
    api.saveCommandHistory = async function saveCommandHistory(hostId, list) {
      if (!vaultUnlocked()) return false;
      let sealed;
      try {
        sealed = await sealList(normaliseCommands(list));
      } catch (err) {
        console.warn('[commandHistory] not saved, encryption failed:', err);
        return false;
      }
      await window.updateStoreKey('commandHistory', {}, function (map) {
        const next = isPlainObject(map) ? map : {};
        next[hostId] = sealed;
        return next;
      });
      return true;
    };
  }

  // Encrypts every plain list of the map in place; answers how many there
  // were. A list that cannot be encrypted stays as it was stored.
  async function sealPlainLists(map) {
    let found = 0;
    for (const hostId of Object.keys(map)) {
      if (!Array.isArray(map[hostId])) continue;
      found++;
      try {
        map[hostId] = await sealList(normaliseCommands(map[hostId]));
      } catch (err) {
        console.warn('[commandHistory] a plain list stays until the next unlock:', err);
      }
    }
    return found;
  }

  if (typeof api.migrateCommandHistory !== 'function') {
    api.migrateCommandHistory = async function migrateCommandHistory() {
      if (!vaultUnlocked()) return { migrated: 0 };
      const stored = await window.readStoreKey('commandHistory', {});
      if (!isPlainObject(stored) || !Object.values(stored).some(Array.isArray)) return { migrated: 0 };
      let migrated = 0;
      await window.updateStoreKey('commandHistory', {}, async function (map) {
        const next = isPlainObject(map) ? map : {};
        migrated = await sealPlainLists(next);
        return next;
      });
      return { migrated: migrated };
    };
  }

  // ---------------------------------------------------------------------
  // Command history: memory and capture
  // ---------------------------------------------------------------------

  // host id -> the host's list as this page knows it (stored list, when it
  // could be read, plus what was typed since); only for folding repeats.
  const commandHistory = new Map();
  // host id -> pending load of that host's list
  const commandHistoryLoads = new Map();
  // host id -> commands typed but not yet in the store
  const heldCommands = new Map();
  // hosts whose list was read while their stored envelope could not be
  // opened: their memory is incomplete until the next merge
  const partialHosts = new Set();

  function loadHostCommands(hostId) {
    if (commandHistory.has(hostId)) return Promise.resolve(commandHistory.get(hostId));
    if (commandHistoryLoads.has(hostId)) return commandHistoryLoads.get(hostId);
    const loading = (async function () {
      let list = [];
      try {
        const answer = await window.api.getCommandHistory(hostId);
        list = Array.isArray(answer) ? normaliseCommands(answer) : [];
      } catch (_) {
        list = [];
      }
      if (!vaultUnlocked()) partialHosts.add(hostId);
      commandHistory.set(hostId, list);
      commandHistoryLoads.delete(hostId);
      return list;
    })();
    commandHistoryLoads.set(hostId, loading);
    return loading;
  }

  function holdCommand(hostId, entry) {
    const held = heldCommands.get(hostId) || [];
    held.push(entry);
    if (held.length > COMMAND_HISTORY_LIMIT) held.splice(0, held.length - COMMAND_HISTORY_LIMIT);
    heldCommands.set(hostId, held);
  }

  // Puts taken commands back in front of any typed since, so a failed write
  // loses nothing.
  function returnHeld(hostId, entries) {
    const later = heldCommands.get(hostId) || [];
    heldCommands.set(hostId, entries.concat(later));
  }

  // Merges the held commands into each host's stored list and writes the
  // result as envelopes; plain lists of earlier versions are encrypted on
  // the way. Does nothing while the vault is locked. The vault's unlock
  // calls it; so does every capture made while the vault is open.
  // One flush at a time: a caller that finds nothing held must still see the
  // write of a flush that took the held commands just before it.
  let flushQueue = Promise.resolve();

  function flushHeldCommandHistory() {
    const run = flushQueue.then(flushHeldNow);
    flushQueue = run.catch(function () {});
    return run;
  }

  async function flushHeldNow() {
    if (!vaultUnlocked()) return { flushed: 0, migrated: 0 };
    // Nothing held and nothing plain: no write at all, so an unlock over a
    // store that is already all envelopes leaves the file alone.
    if (heldCommands.size === 0) {
      const stored = await window.readStoreKey('commandHistory', {});
      if (!isPlainObject(stored) || !Object.values(stored).some(Array.isArray)) {
        forgetPartialHosts();
        return { flushed: 0, migrated: 0 };
      }
    }
    let flushed = 0;
    let migrated = 0;
    const taken = new Map();
    try {
      await window.updateStoreKey('commandHistory', {}, async function (map) {
        const next = isPlainObject(map) ? map : {};
        for (const hostId of [...heldCommands.keys()]) {
          const entries = heldCommands.get(hostId);
          heldCommands.delete(hostId);
          if (!entries || entries.length === 0) continue;

          const stored = Object.prototype.hasOwnProperty.call(next, hostId) ? next[hostId] : undefined;
          let base = [];
          if (Array.isArray(stored)) base = normaliseCommands(stored);
          else if (isEnvelope(stored)) base = normaliseCommands((await openList(stored)) || []);
          // An envelope that cannot be opened (another key) is replaced: its
          // commands are out of reach for good.

          const merged = appendFolded(base, entries);
          let sealed;
          try {
            sealed = await sealList(merged);
          } catch (err) {
            console.warn('[commandHistory] held in memory, encryption failed:', err);
            returnHeld(hostId, entries);
            continue;
          }
          next[hostId] = sealed;
          taken.set(hostId, entries);
          flushed++;
          commandHistory.set(hostId, appendFolded(merged, heldCommands.get(hostId) || []));
          partialHosts.delete(hostId);
        }
        migrated = await sealPlainLists(next);
        return next;
      });
    } catch (err) {
      console.error('[commandHistory] save failed:', err);
      for (const [hostId, entries] of taken) returnHeld(hostId, entries);
      return { flushed: 0, migrated: 0 };
    }
    forgetPartialHosts();
    return { flushed: flushed, migrated: migrated };
  }

  // Lists read while the vault was closed lacked their stored part; read
  // them afresh next time.
  function forgetPartialHosts() {
    for (const hostId of [...partialHosts]) {
      if (!heldCommands.has(hostId)) {
        commandHistory.delete(hostId);
        partialHosts.delete(hostId);
      }
    }
  }

  // Whatever opens the vault (the start-up unlock, a key from the cloud
  // copy) lets the commands typed while it was closed reach the store.
  window.addEventListener('vault:unlocked', function () {
    if (heldCommands.size === 0) return;
    flushHeldCommandHistory().catch(function (err) {
      console.error('[commandHistory] merge at unlock failed:', err);
    });
  });

  async function captureCommand(hostId, cmd) {
    if (!hostId || typeof cmd !== 'string') return;
    const line = cmd.trim();
    if (!line) return;

    const list = await loadHostCommands(hostId);
    const last = list[list.length - 1];
    if (last && last.cmd === line) return;

    const entry = { cmd: line, ts: Date.now() };
    list.push(entry);
    if (list.length > COMMAND_HISTORY_LIMIT) list.splice(0, list.length - COMMAND_HISTORY_LIMIT);
    holdCommand(hostId, entry);

    if (vaultUnlocked()) {
      try {
        await flushHeldCommandHistory();
      } catch (_) {
        // Held commands wait for the next save.
      }
    }
  }

  // ---------------------------------------------------------------------
  // Secret prompts
  // ---------------------------------------------------------------------

  const SECRET_WORDS = /(pass ?(word|phrase|code)?|passwort|contrase(ñ|n)a|mot de passe|senha|\bpin\b|verification code|one-time|\botp\b|token|secret)/i;
  const PROMPT_END = /[:：]\s*$/;

  // True for a line such as "Password:", "[sudo] password for bob:",
  // "Enter passphrase for key '…':" or "Enter PIN:".
  function looksLikeSecretPrompt(text) {
    if (typeof text !== 'string') return false;
    const line = text.replace(/\s+$/, '');
    if (!line || !PROMPT_END.test(line)) return false;
    return SECRET_WORDS.test(line);
  }

  // The text of the line the terminal's cursor is on.
  function cursorLineText(terminal) {
    const active = terminal && terminal.buffer && terminal.buffer.active;
    if (!active || typeof active.getLine !== 'function') return '';
    const row = (Number(active.baseY) || 0) + (Number(active.cursorY) || 0);
    const line = active.getLine(row);
    if (!line || typeof line.translateToString !== 'function') return '';
    return String(line.translateToString(true) || '');
  }

  function terminalShowsSecretPrompt(terminal) {
    try {
      return looksLikeSecretPrompt(cursorLineText(terminal));
    } catch (_) {
      return false;
    }
  }

  // ---------------------------------------------------------------------
  // Line capture
  // ---------------------------------------------------------------------

  function resolve(value) {
    return typeof value === 'function' ? value() : value;
  }

  // Follows a session's typed input and records each finished line:
  // CR or LF ends a line, DEL and backspace remove the last character,
  // Ctrl+C empties the line, printable ASCII is kept and other control
  // characters are ignored. A line typed while the cursor sits on a
  // password/passphrase/PIN prompt is never recorded.
  //   options.hostId    text, or a function answering it
  //   options.terminal  the emulator, or a function answering it
  //   options.record    function (hostId, line); default window.captureCommand
  function createCommandLineCapture(options) {
    const opts = options || {};
    let buffer = '';
    let secret = false;

    function atSecretPrompt() {
      return terminalShowsSecretPrompt(resolve(opts.terminal));
    }

    function endLine() {
      const line = buffer.trim();
      const skip = secret || atSecretPrompt();
      buffer = '';
      secret = false;
      if (!line || skip) return;
      const hostId = resolve(opts.hostId) || 'local';
      const record = typeof opts.record === 'function' ? opts.record
        : (typeof window.captureCommand === 'function' ? window.captureCommand : captureCommand);
      try {
        const done = record(hostId, line);
        if (done && typeof done.catch === 'function') done.catch(function () {});
      } catch (_) {
        // A lost history line must not disturb typing.
      }
    }

    function feed(data) {
      const text = typeof data === 'string' ? data : '';
      for (const ch of text) {
        const code = ch.charCodeAt(0);
        if (ch === '\r' || ch === '\n') {
          endLine();
        } else if (code === 0x7f || code === 0x08) {
          buffer = buffer.slice(0, -1);
        } else if (code === 0x03) {
          buffer = '';
          secret = false;
        } else if (code >= 0x20 && code <= 0x7e) {
          if (!buffer && !secret) secret = atSecretPrompt();
          buffer += ch;
        }
      }
    }

    return {
      feed: feed,
      reset: function () {
        buffer = '';
        secret = false;
      },
      get pending() {
        return buffer;
      },
    };
  }

  // connection id -> its line capture
  const sessionCaptures = new Map();

  const connectionRecord = window.pageAccess.findRecord;

  function sessionTerminal(connectionId) {
    const entry = window.pageAccess.terminalEntry(connectionId);
    return entry && entry.terminal ? entry.terminal : null;
  }

  // The host a session's commands belong to: the host record's id, else the
  // record's host id (serial lines), else "local".
  function sessionHostId(connectionId) {
    const record = connectionRecord(connectionId);
    if (!record) return 'local';
    return (record.host && record.host.id) || record.hostId || 'local';
  }

  // For the session emulators: every burst of typed input goes through here.
  function captureTypedInput(connectionId, data) {
    let capture = sessionCaptures.get(connectionId);
    if (!capture) {
      capture = createCommandLineCapture({
        hostId: function () {
          return sessionHostId(connectionId);
        },
        terminal: function () {
          return sessionTerminal(connectionId);
        },
      });
      sessionCaptures.set(connectionId, capture);
    }
    capture.feed(data);
  }

  function forgetTypedInput(connectionId) {
    sessionCaptures.delete(connectionId);
  }

  Object.assign(window, {
    loadSessionHistory: loadSessionHistory,
    addToSessionHistory: addToSessionHistory,
    captureCommand: captureCommand,
    flushHeldCommandHistory: flushHeldCommandHistory,
    looksLikeSecretPrompt: looksLikeSecretPrompt,
    terminalShowsSecretPrompt: terminalShowsSecretPrompt,
    createCommandLineCapture: createCommandLineCapture,
    captureTypedInput: captureTypedInput,
    forgetTypedInput: forgetTypedInput,
  });
})(window);
