/*
 * QuorvelDoda vault client.
 *
 * `window.vault`: the vault commands of the core, the master key while the
 * vault is open, and the encrypted envelopes ({v: 1, iv, ct}, AES-256-GCM
 * under the master key) that stand in the store file for every secret.
 *
 * Loaded before the bridge, so it talks to the shell's page API object
 * directly and keeps nothing else of the page in reach. The key never
 * leaves this script except through masterKeyBase64() (the encrypted cloud
 * copy) and the three commands that re-wrap it.
 *
 * Fires on window: "vault:unlocked" whenever a key becomes held (stores
 * that kept secrets in memory while locked write them then) and
 * "vault:locked" when it is cleared.
 */
(function (window) {
  'use strict';

  const KEY_BYTES = 32;
  const IV_BYTES = 12;
  const TAG_BITS = 128;
  const LOCKED = 'Vault is locked';
  const KEY_NEEDED = 'Vault locked';
  const NO_SHELL = 'The native shell is not available: vault commands cannot run outside the QuorvelDoda window';

  // The held master key (Uint8Array of 32) or null, and the AES key made from
  // it on first use. `generation` changes whenever the held key does, so an
  // import that was in flight across a change cannot cache a stale key.
  let master = null;
  let aesKey = null;
  let generation = 0;

  // ---------------------------------------------------------------------
  // Shell commands
  // ---------------------------------------------------------------------

  function commandInterface() {
    const injected = window.__QUORVEL__;
    const core = injected && typeof injected === 'object' ? injected.core : null;
    return core && typeof core.invoke === 'function' ? core : null;
  }

  // Rejects with the core's text unchanged, so the unlock screens can show it.
  function command(name, args) {
    const core = commandInterface();
    if (!core) return Promise.reject(new Error(NO_SHELL));
    try {
      return Promise.resolve(core.invoke(name, args || {}));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  // ---------------------------------------------------------------------
  // Bytes and text
  // ---------------------------------------------------------------------

  function subtle() {
    const c = window.crypto;
    if (!c || !c.subtle) throw new Error('Web Crypto is not available in this page');
    return c.subtle;
  }

  function bytesToBase64(bytes) {
    let binary = '';
    const CHUNK = 0x8000;
    for (let i = 0; i < bytes.length; i += CHUNK) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
    }
    return window.btoa(binary);
  }

  // Throws on text that is not base64.
  function base64ToBytes(text) {
    const binary = window.atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function utf8Encode(text) {
    return new window.TextEncoder().encode(text);
  }

  function utf8Decode(bytes) {
    return new window.TextDecoder('utf-8').decode(bytes);
  }

  // ---------------------------------------------------------------------
  // The held key
  // ---------------------------------------------------------------------

  function announce(name) {
    try {
      window.dispatchEvent(new window.Event(name));
    } catch (err) {
      console.warn('[vault] could not announce ' + name + ':', err);
    }
  }

  // Takes ownership of `bytes`. The previous key, if any, is overwritten:
  // nothing else refers to it, and a stale copy is only a liability.
  function hold(bytes) {
    if (master && master !== bytes) master.fill(0);
    master = bytes;
    aesKey = null;
    generation++;
    announce('vault:unlocked');
  }

  // A key as the core answers it; anything but 32 bytes leaves the state as
  // it was.
  function holdBase64(text) {
    if (typeof text !== 'string' || !text) throw new Error('The vault answered no master key');
    const bytes = base64ToBytes(text);
    if (bytes.length !== KEY_BYTES) {
      bytes.fill(0);
      throw new Error('The vault answered a master key of the wrong size');
    }
    hold(bytes);
  }

  function clearMaster() {
    const wasHeld = master !== null;
    if (master) master.fill(0);
    master = null;
    aesKey = null;
    generation++;
    if (wasHeld) announce('vault:locked');
  }

  async function cryptoKey() {
    if (!master) throw new Error(LOCKED);
    if (aesKey) return aesKey;
    const forGeneration = generation;
    const imported = await subtle().importKey('raw', master, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
    if (forGeneration === generation) aesKey = imported;
    return imported;
  }

  function requireKeyText() {
    if (!master) throw new Error(KEY_NEEDED);
    return bytesToBase64(master);
  }

  // ---------------------------------------------------------------------
  // Envelopes
  // ---------------------------------------------------------------------

  function isEnvelope(x) {
    return !!x && typeof x === 'object' && x.v === 1 && typeof x.iv === 'string' && typeof x.ct === 'string';
  }

  async function encrypt(plaintext) {
    if (plaintext === null || plaintext === undefined) return null;
    const key = await cryptoKey();
    const iv = new Uint8Array(IV_BYTES);
    window.crypto.getRandomValues(iv);
    const text = typeof plaintext === 'string' ? plaintext : JSON.stringify(plaintext);
    const data = utf8Encode(text === undefined ? String(plaintext) : text);
    const sealed = await subtle().encrypt({ name: 'AES-GCM', iv: iv, tagLength: TAG_BITS }, key, data);
    return { v: 1, iv: bytesToBase64(iv), ct: bytesToBase64(new Uint8Array(sealed)) };
  }

  // Text secrets must be opened with asJson false: with the default a
  // password of digits comes back as a number.
  async function decrypt(blob, options) {
    const asJson = !options || options.asJson === undefined ? true : !!options.asJson;
    if (blob === null || blob === undefined || blob === '' || blob === 0 || blob === false) return null;
    // Plain values stored before encryption existed read through as they are.
    if (typeof blob !== 'object') return blob;
    if (typeof blob.iv !== 'string' || !blob.iv || typeof blob.ct !== 'string' || !blob.ct) return blob;

    const key = await cryptoKey();
    const iv = base64ToBytes(blob.iv);
    const ct = base64ToBytes(blob.ct);
    const opened = await subtle().decrypt({ name: 'AES-GCM', iv: iv, tagLength: TAG_BITS }, key, ct);
    const text = utf8Decode(new Uint8Array(opened));
    if (!asJson) return text;
    try {
      return JSON.parse(text);
    } catch (_) {
      return text;
    }
  }

  // ---------------------------------------------------------------------
  // Commands
  // ---------------------------------------------------------------------

  function initResult(answer) {
    const result = answer && typeof answer === 'object' ? answer : {};
    holdBase64(result.master_key);
    return { masterKey: result.master_key, recoverySeed: result.recovery_seed };
  }

  function unlockResult(answer) {
    holdBase64(answer && typeof answer === 'object' ? answer.master_key : null);
    return true;
  }

  function optionalPassword(password) {
    return typeof password === 'string' && password !== '' ? password : null;
  }

  const vault = {
    status() {
      return command('vault_status');
    },

    async init(options) {
      const opts = options || {};
      const answer = await command('vault_init', {
        password: optionalPassword(opts.password),
        enableQuickUnlock: opts.enableQuickUnlock === true,
      });
      return initResult(answer);
    },

    async initFromSeed(options) {
      const opts = options || {};
      const answer = await command('vault_init_from_seed', {
        seed: opts.seed,
        password: optionalPassword(opts.password),
        enableQuickUnlock: opts.enableQuickUnlock === true,
      });
      return initResult(answer);
    },

    async unlockPassword(password) {
      return unlockResult(await command('vault_unlock_password', { password: password }));
    },

    async unlockDpapi() {
      return unlockResult(await command('vault_unlock_dpapi'));
    },

    async unlockSeed(seed) {
      return unlockResult(await command('vault_unlock_seed', { seed: seed }));
    },

    async setPassword(newPassword) {
      const masterKey = requireKeyText();
      return command('vault_set_password', { masterKey: masterKey, newPassword: newPassword });
    },

    async setQuickUnlock() {
      const masterKey = requireKeyText();
      return command('vault_set_quick_unlock', { masterKey: masterKey });
    },

    disableQuickUnlock() {
      return command('vault_disable_quick_unlock');
    },

    async rotateSeed() {
      const masterKey = requireKeyText();
      return command('vault_rotate_seed', { masterKey: masterKey });
    },

    reset() {
      clearMaster();
      return command('vault_reset');
    },

    encrypt: encrypt,
    decrypt: decrypt,
    isEnvelope: isEnvelope,

    isUnlocked() {
      return master !== null;
    },

    clearMaster: clearMaster,

    masterKeyBase64() {
      return master ? bytesToBase64(master) : null;
    },

    // The cloud copy's key, taken without any command. Throws on text that
    // is not base64; any other unusable value answers false.
    installRawMasterKey(b64) {
      if (typeof b64 !== 'string' || !b64) return false;
      const bytes = base64ToBytes(b64);
      if (bytes.length !== KEY_BYTES) {
        bytes.fill(0);
        return false;
      }
      hold(bytes);
      return true;
    },
  };

  window.vault = vault;
})(window);
