/*
 * QuorvelDoda vault unlock flow.
 *
 * Before the page reads anything from its store, the start-up awaits
 * `window.runVaultAuthFlow()`: it opens the vault (keyring quick unlock,
 * password, recovery phrase, or the master key carried by the cloud copy)
 * or sets a new one up, on the full-window overlay `vaultOverlay`. The
 * promise settles only once the master key is in memory; while the overlay
 * waits for the user it stays pending, so nothing behind it starts.
 *
 * The script runs before the bridge and the renderer; everything it uses of
 * them (`window.api`, `getStore`, `showNotification`, `showConfirm`) is
 * looked up when the flow runs, never when the script loads.
 */
(function (window) {
  'use strict';

  const document = window.document;

  const TEXT = {
    dpapiFailed: 'Keyring quick-unlock could not open this vault. This usually means the desktop login keyring ' +
      'changed or its data was reset. Enter your 12-word recovery seed to unlock — your encrypted hosts and keys ' +
      'are still safe on disk.',
    seedOnly: 'This vault only supports recovery via your 12-word seed.',
    enterPassword: 'Enter your vault password',
    passwordTooShort: 'Password must be at least 6 characters',
    passwordsDiffer: 'Passwords do not match',
    seedCount: 'Recovery seed must be exactly 12 words',
    seedMismatchForced: "That seed didn't match. Try again — nothing on disk has been changed.",
    seedMismatchRestore: "That seed didn't match this vault. Try again — nothing on disk has been changed.",
    quickUnavailable: 'Quick unlock is unavailable: no system keyring (Secret Service) is reachable. ' +
      'The vault is still created, and opens with your 12-word recovery seed.',
    restoredFromSeed: 'Vault unlocked from seed',
    syncDidNotRun: 'Vault recovered, but cloud sync did not run: ',
    notSignedIn: 'Not signed into Google',
    firstSync: 'No cloud backup found on this Google account yet. Recovery only restores data that was ' +
      'previously synced.',
    emptyBackup: 'Cloud backup exists but contains 0 hosts. Add a host then it will sync.',
    copied: '✓ Copied',
    copy: 'Copy',
  };

  const BUSY = {
    settingUp: 'Setting up…',
    encrypting: 'Encrypting…',
    unlocking: 'Unlocking…',
    verifying: 'Verifying…',
    restoring: 'Restoring…',
  };

  const MIN_PASSWORD_LENGTH = 6;
  const SEED_WORDS = 12;
  const COPIED_MS = 1500;

  // Secret members that the record stores keep as envelopes.
  const HOST_SECRET_FIELDS = ['password', 'privateKey', 'passphrase'];
  const KEYCHAIN_SECRET_FIELDS = ['content', 'privateKey', 'passphrase', 'password'];

  // ---------------------------------------------------------------------
  // Small helpers
  // ---------------------------------------------------------------------

  function byId(id) {
    return document.getElementById(id);
  }

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // Trimmed, lower-cased, one blank between words: the form the core's
  // phrase parser and the user's own typing agree on.
  function normalizePhrase(text) {
    return String(text == null ? '' : text).trim().toLowerCase().replace(/\s+/g, ' ');
  }

  function wordCount(phrase) {
    return phrase === '' ? 0 : phrase.split(' ').length;
  }

  function notify(message, type) {
    if (typeof window.showNotification === 'function') {
      try {
        window.showNotification(message, type);
        return;
      } catch (err) {
        console.warn('[vault] toast failed:', errorText(err));
      }
    }
    console.log('[vault] ' + message);
  }

  function api() {
    return window.api && typeof window.api === 'object' ? window.api : {};
  }

  function offers(name) {
    return typeof api()[name] === 'function';
  }

  function holdsKey() {
    const vault = window.vault;
    try {
      return !!(vault && typeof vault.isUnlocked === 'function' && vault.isUnlocked());
    } catch (_) {
      return false;
    }
  }

  // ---------------------------------------------------------------------
  // The overlay
  // ---------------------------------------------------------------------

  function overlay() {
    return byId('vaultOverlay');
  }

  function stageElement(name) {
    const root = overlay();
    return root ? root.querySelector('.vault-stage[data-stage="' + name + '"]') : null;
  }

  function showStage(name) {
    const root = overlay();
    if (!root) throw new Error('The vault overlay is missing from the page');
    for (const stage of root.querySelectorAll('.vault-stage')) {
      stage.classList.toggle('active', stage.getAttribute('data-stage') === name);
    }
    root.classList.add('active');
  }

  // Leaves nothing secret behind in the hidden markup.
  function hideOverlay() {
    const root = overlay();
    if (root) {
      root.classList.remove('active');
      for (const stage of root.querySelectorAll('.vault-stage')) stage.classList.remove('active');
    }
    for (const id of ['vaultUnlockPassword', 'vaultPasswordNew', 'vaultPasswordConfirm', 'vaultRecoverSeedInput',
      'vaultRecoverySeed']) {
      const field = byId(id);
      if (field) field.value = '';
    }
    const grid = byId('vaultSeedGrid');
    if (grid) grid.textContent = '';
  }

  function setError(stageName, text) {
    const stage = stageElement(stageName);
    const box = stage ? stage.querySelector('.vault-error') : null;
    if (box) box.textContent = text || '';
  }

  function emptyAndFocus(id) {
    const field = byId(id);
    if (!field) return;
    field.value = '';
    field.focus();
  }

  function focusField(id) {
    const field = byId(id);
    if (field) field.focus();
  }

  function fieldValue(id) {
    const field = byId(id);
    return field ? field.value : '';
  }

  // Disables the button and shows the label in place of its content; the
  // answer puts the very nodes back (an option card's icon, title and
  // description included).
  function setBusy(button, label) {
    if (!button) return function () {};
    const nodes = Array.from(button.childNodes);
    const wasDisabled = button.disabled;
    button.disabled = true;
    button.classList.add('is-busy');
    button.textContent = label;
    return function restore() {
      button.textContent = '';
      for (const node of nodes) button.appendChild(node);
      button.disabled = wasDisabled;
      button.classList.remove('is-busy');
    };
  }

  // ---------------------------------------------------------------------
  // One run of the flow
  // ---------------------------------------------------------------------

  // The run in progress: its settle function, what the recover stage is
  // for ('unlock' from the password prompt, 'forced', or 'restore' from the
  // chooser), the chooser's status answer, and whether the user already
  // agreed to leave older envelopes behind.
  let current = null;
  let running = null;
  let wired = false;

  function finish() {
    const run = current;
    hideOverlay();
    const back = byId('vaultRecoverBack');
    if (back) back.classList.remove('hidden');
    current = null;
    if (run) run.resolve(true);
  }

  async function runBusy(button, label, work) {
    if (!current || current.busy) return;
    current.busy = true;
    const restore = setBusy(button, label);
    try {
      await work();
    } catch (err) {
      console.error('[vault] unexpected failure:', err);
    } finally {
      if (current) current.busy = false;
      // After a success the overlay has moved on; the button is put back
      // all the same, ready should the stage be shown again.
      restore();
    }
  }

  // ---- unlock of an existing vault ---------------------------------------

  function showUnlockStage() {
    showStage('unlock');
    setError('unlock', '');
    emptyAndFocus('vaultUnlockPassword');
  }

  function showRecoverStage(mode, message) {
    current.recoverMode = mode;
    const back = byId('vaultRecoverBack');
    if (back) back.classList.toggle('hidden', mode === 'forced');
    showStage('recover');
    setError('recover', message || '');
    emptyAndFocus('vaultRecoverSeedInput');
  }

  async function submitUnlock() {
    if (!current || current.busy) return;
    const password = fieldValue('vaultUnlockPassword');
    if (!password) {
      setError('unlock', TEXT.enterPassword);
      return;
    }
    setError('unlock', '');
    await runBusy(byId('vaultUnlockSubmit'), BUSY.unlocking, async function () {
      try {
        await window.vault.unlockPassword(password);
      } catch (err) {
        setError('unlock', errorText(err));
        focusField('vaultUnlockPassword');
        return;
      }
      finish();
    });
  }

  // ---- the recover stage, in its three uses ---------------------------------

  async function submitRecover() {
    if (!current || current.busy) return;
    const mode = current.recoverMode;
    const phrase = normalizePhrase(fieldValue('vaultRecoverSeedInput'));
    if (wordCount(phrase) !== SEED_WORDS) {
      setError('recover', mode === 'forced' ? TEXT.seedCount + '.' : TEXT.seedCount);
      return;
    }
    setError('recover', '');
    const button = byId('vaultRecoverSubmit');
    if (mode === 'restore') {
      await runBusy(button, BUSY.restoring, function () {
        return restoreFromPhrase(phrase);
      });
      return;
    }
    await runBusy(button, mode === 'forced' ? BUSY.unlocking : BUSY.verifying, async function () {
      try {
        await window.vault.unlockSeed(phrase);
      } catch (err) {
        setError('recover', mode === 'forced' ? TEXT.seedMismatchForced : errorText(err));
        return;
      }
      finish();
    });
  }

  function recoverBack() {
    if (!current || current.busy) return;
    if (current.recoverMode === 'unlock') showUnlockStage();
    else if (current.recoverMode === 'restore') showChooser();
  }

  async function runSyncAfterRestore() {
    if (!offers('syncFromCloud')) return null;
    try {
      return await api().syncFromCloud();
    } catch (err) {
      console.warn('[vault] cloud sync after restore failed:', errorText(err));
      return null;
    }
  }

  function restoreToast(answer) {
    if (!answer || !answer.success) {
      const reason = answer && answer.error ? errorText(answer.error) : TEXT.notSignedIn;
      notify(TEXT.syncDidNotRun + reason, 'warn');
    } else if (answer.firstSync) {
      notify(TEXT.firstSync, 'warn');
    } else if (answer.data && Number(answer.data.hostsCount) > 0) {
      notify('Recovered ' + Number(answer.data.hostsCount) + ' host(s) from cloud', 'success');
    } else {
      notify(TEXT.emptyBackup, 'warn');
    }
  }

  // Answers whether the vault is open; a failure has been shown.
  async function restoreFromPhrase(phrase) {
    const vault = window.vault;
    let exists = false;
    try {
      const status = await vault.status();
      exists = !!(status && status.exists);
    } catch (err) {
      console.warn('[vault] status before restore failed:', errorText(err));
    }

    if (exists) {
      try {
        await vault.unlockSeed(phrase);
      } catch (_) {
        setError('recover', TEXT.seedMismatchRestore);
        return false;
      }
      await runSyncAfterRestore();
      finish();
      notify(TEXT.restoredFromSeed, 'success');
      return true;
    }

    if (typeof vault.clearMaster === 'function') vault.clearMaster();
    try {
      await vault.initFromSeed({ seed: phrase, password: null, enableQuickUnlock: true });
    } catch (err) {
      setError('recover', errorText(err));
      return false;
    }
    const answer = await runSyncAfterRestore();
    finish();
    restoreToast(answer);
    return true;
  }

  // ---- first-time set-up ----------------------------------------------------

  function quickCardLooks(available) {
    const card = byId('vaultCardQuick');
    if (!card) return;
    const desc = card.querySelector('.vault-option-desc');
    const tag = card.querySelector('.vault-option-tag');
    if (desc) {
      if (!desc.hasAttribute('data-default')) desc.setAttribute('data-default', desc.textContent);
      desc.textContent = available ? desc.getAttribute('data-default') : TEXT.quickUnavailable;
    }
    if (tag) tag.classList.toggle('hidden', !available);
    card.classList.toggle('is-unavailable', !available);
  }

  function showChooser() {
    quickCardLooks(!(current.status && current.status.quick_unlock_available === false));
    showStage('chooser');
    setError('chooser', '');
  }

  function isEnvelope(value) {
    const vault = window.vault;
    if (vault && typeof vault.isEnvelope === 'function') {
      try {
        return !!vault.isEnvelope(value);
      } catch (_) {
        // fall through to the plain test
      }
    }
    return !!value && typeof value === 'object' && value.v === 1 &&
      typeof value.iv === 'string' && typeof value.ct === 'string';
  }

  function recordsHoldEnvelopes(records, fields) {
    if (!Array.isArray(records)) return false;
    return records.some(function (record) {
      return !!record && typeof record === 'object' && fields.some(function (field) {
        return isEnvelope(record[field]);
      });
    });
  }

  // Envelopes in the store with no vault file to open them were sealed by
  // an earlier vault: a new one cannot read them.
  async function storeHoldsEnvelopes() {
    if (typeof window.getStore !== 'function') return false;
    try {
      const store = await window.getStore();
      const hosts = await store.get('hosts');
      if (recordsHoldEnvelopes(hosts, HOST_SECRET_FIELDS)) return true;
      const keychain = await store.get('keychain');
      if (recordsHoldEnvelopes(keychain, KEYCHAIN_SECRET_FIELDS)) return true;
      const history = await store.get('commandHistory');
      if (history && typeof history === 'object' && !Array.isArray(history)) {
        return Object.keys(history).some(function (hostId) {
          return isEnvelope(history[hostId]);
        });
      }
    } catch (err) {
      console.warn('[vault] could not look for older envelopes:', errorText(err));
    }
    return false;
  }

  async function askConfirm(message, options) {
    if (typeof window.showConfirm === 'function') return !!(await window.showConfirm(message, options));
    return typeof window.confirm === 'function' ? !!window.confirm(message) : true;
  }

  // Answers true when a new vault may be made. The user who would rather
  // recover is taken to the recovery stage.
  async function mayCreateNewVault() {
    if (current.newVaultAgreed) return true;
    if (!(await storeHoldsEnvelopes())) {
      current.newVaultAgreed = true;
      return true;
    }
    const agreed = await askConfirm(
      'This computer already holds passwords and keys encrypted by an earlier vault.\n' +
        'A new vault cannot open them: only that vault\'s 12-word recovery seed can. ' +
        'Recover with the seed to keep them, or create a new vault and leave them unreadable.',
      {
        title: 'Earlier encrypted secrets found',
        okText: 'Create new vault',
        cancelText: 'Recover with seed',
        danger: true,
      }
    );
    if (!current) return false;
    if (agreed) {
      current.newVaultAgreed = true;
      return true;
    }
    showRecoverStage('restore');
    return false;
  }

  function showSeed(phrase) {
    const words = normalizePhrase(phrase).split(' ');
    showStage('seed');
    const box = byId('vaultRecoverySeed');
    if (box) box.value = words.join(' ');
    const grid = byId('vaultSeedGrid');
    if (grid) {
      grid.textContent = '';
      words.forEach(function (word, index) {
        const cell = document.createElement('div');
        cell.className = 'seed-word';
        const num = document.createElement('span');
        num.className = 'seed-num';
        num.textContent = (index + 1) + '.';
        const text = document.createElement('span');
        text.className = 'seed-text';
        text.textContent = word;
        cell.appendChild(num);
        cell.appendChild(text);
        grid.appendChild(cell);
      });
    }
    const ack = byId('vaultSeedAck');
    if (ack) ack.checked = false;
    const done = byId('vaultSeedDone');
    if (done) done.disabled = true;
  }

  // mayCreateNewVault with the chooser held busy, so a second click is
  // ignored while the question is up. Answers true to go on (the user agreed
  // and the overlay is still open).
  async function agreedToNewVault() {
    setError('chooser', '');
    current.busy = true;
    let agreed = false;
    try {
      agreed = await mayCreateNewVault();
    } finally {
      if (current) current.busy = false;
    }
    return agreed && !!current;
  }

  async function chooseQuick() {
    if (!current || current.busy) return;
    if (!(await agreedToNewVault())) return;
    const card = byId('vaultCardQuick');
    await runBusy(card, BUSY.settingUp, async function () {
      let created;
      try {
        created = await window.vault.init({ password: null, enableQuickUnlock: true });
      } catch (err) {
        setError('chooser', errorText(err));
        return;
      }
      showSeed(created && created.recoverySeed);
    });
  }

  async function choosePassword(keepFields) {
    if (!current || current.busy) return;
    if (!(await agreedToNewVault())) return;
    showStage('setPassword');
    setError('setPassword', '');
    if (!keepFields) {
      const confirm = byId('vaultPasswordConfirm');
      if (confirm) confirm.value = '';
      emptyAndFocus('vaultPasswordNew');
    } else {
      focusField('vaultPasswordNew');
    }
  }

  async function submitNewPassword() {
    if (!current || current.busy) return;
    const password = fieldValue('vaultPasswordNew');
    const confirmation = fieldValue('vaultPasswordConfirm');
    if (password.length < MIN_PASSWORD_LENGTH) {
      setError('setPassword', TEXT.passwordTooShort);
      return;
    }
    if (password !== confirmation) {
      setError('setPassword', TEXT.passwordsDiffer);
      return;
    }
    setError('setPassword', '');
    await runBusy(byId('vaultPasswordSubmit'), BUSY.encrypting, async function () {
      let created;
      try {
        // A password vault asks for its password at every open: no quick
        // wrap, which would open it without one.
        created = await window.vault.init({ password: password, enableQuickUnlock: false });
      } catch (err) {
        setError('setPassword', errorText(err));
        return;
      }
      showSeed(created && created.recoverySeed);
    });
  }

  function copySeed() {
    const button = byId('vaultSeedCopy');
    const phrase = fieldValue('vaultRecoverySeed');
    try {
      const write = offers('clipboardWriteText')
        ? api().clipboardWriteText(phrase)
        : window.navigator.clipboard.writeText(phrase);
      if (write && typeof write.then === 'function') {
        write.then(null, function (err) {
          console.warn('[vault] copying the seed failed:', errorText(err));
        });
      }
    } catch (err) {
      console.warn('[vault] copying the seed failed:', errorText(err));
      return;
    }
    if (!button) return;
    button.textContent = TEXT.copied;
    window.setTimeout(function () {
      button.textContent = TEXT.copy;
    }, COPIED_MS);
  }

  function seedAckChanged() {
    const ack = byId('vaultSeedAck');
    const done = byId('vaultSeedDone');
    if (done) done.disabled = !(ack && ack.checked);
  }

  function seedDone() {
    if (!current) return;
    const ack = byId('vaultSeedAck');
    if (!ack || !ack.checked) return;
    finish();
  }

  // ---------------------------------------------------------------------
  // Wiring (once per page; the handlers act on the run in progress)
  // ---------------------------------------------------------------------

  function on(id, type, handler) {
    const element = byId(id);
    if (element) element.addEventListener(type, handler);
  }

  function onEnter(id, handler) {
    on(id, 'keydown', function (event) {
      if (event.key !== 'Enter' || event.isComposing) return;
      event.preventDefault();
      handler();
    });
  }

  function wire() {
    if (wired) return;
    wired = true;
    on('vaultCardQuick', 'click', function () {
      chooseQuick();
    });
    on('vaultCardPassword', 'click', function () {
      choosePassword(false);
    });
    on('vaultCardCloud', 'click', function () {
      choosePassword(true);
    });
    on('vaultCardRestore', 'click', function () {
      if (!current || current.busy) return;
      setError('chooser', '');
      showRecoverStage('restore');
    });

    on('vaultPasswordBack', 'click', function () {
      if (!current || current.busy) return;
      showChooser();
    });
    on('vaultPasswordSubmit', 'click', submitNewPassword);
    onEnter('vaultPasswordConfirm', submitNewPassword);

    on('vaultSeedCopy', 'click', copySeed);
    on('vaultSeedAck', 'change', seedAckChanged);
    on('vaultSeedDone', 'click', seedDone);

    on('vaultUnlockSubmit', 'click', submitUnlock);
    onEnter('vaultUnlockPassword', submitUnlock);
    on('vaultUnlockUseSeed', 'click', function () {
      if (!current || current.busy) return;
      showRecoverStage('unlock');
    });

    on('vaultRecoverSubmit', 'click', submitRecover);
    on('vaultRecoverBack', 'click', recoverBack);
  }

  // ---------------------------------------------------------------------
  // The flow
  // ---------------------------------------------------------------------

  // A signed-in account whose cloud copy carries the master key opens the
  // vault without a local vault file; that is looked for at every start
  // without one.
  async function tryCloudRestore() {
    if (!offers('getAuthState') || !offers('syncFromCloud')) return false;
    try {
      const state = await api().getAuthState();
      if (!state || state.isAuthenticated !== true || state.isGuest) return false;
      const answer = await api().syncFromCloud();
      return !!(answer && answer.success) && holdsKey();
    } catch (err) {
      console.warn('[vault] cloud restore failed:', errorText(err));
      return false;
    }
  }

  async function openExisting(status) {
    if (status.has_dpapi) {
      try {
        await window.vault.unlockDpapi();
        return true;
      } catch (err) {
        console.warn('[vault] quick unlock failed:', errorText(err));
      }
      if (status.has_password) showUnlockStage();
      else showRecoverStage('forced', TEXT.dpapiFailed);
      return false;
    }
    if (status.has_password) showUnlockStage();
    else showRecoverStage('forced', TEXT.seedOnly);
    return false;
  }

  async function flow(resolve) {
    current = { resolve: resolve, busy: false, recoverMode: null, status: null, newVaultAgreed: false };
    wire();
    const status = (await window.vault.status()) || {};
    current.status = status;
    if (status.exists) {
      if (await openExisting(status)) finish();
      return;
    }
    if (await tryCloudRestore()) {
      finish();
      return;
    }
    showChooser();
  }

  function runVaultAuthFlow() {
    const vault = window.vault;
    if (!vault || typeof vault.status !== 'function') return Promise.resolve(false);
    // A later sign-in in the same page finds the key still in memory.
    if (holdsKey()) return Promise.resolve(true);
    if (running) return running;
    running = new Promise(function (resolve, reject) {
      flow(resolve).then(null, function (err) {
        current = null;
        hideOverlay();
        reject(err);
      });
    });
    const clear = function () {
      running = null;
    };
    running.then(clear, clear);
    return running;
  }

  window.runVaultAuthFlow = runVaultAuthFlow;
})(window);
