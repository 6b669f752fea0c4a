'use strict';

// The vault unlock flow on the page's real overlay markup (index.html): which
// stage the vault's status leads to, every button's checks, busy labels and
// error texts, the phrase's normalisation, the set-up cards' calls to the
// vault client, and the toasts after a restore. The vault client, the bridge
// methods, the store and the page's dialogs are small fakes.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, INDEX_HTML } = require('./load-page.js');
const { deferred } = require('./fake-page-api.js');

const PHRASE = 'abandon ability able about above absent absorb abstract absurd abuse access accident';
const ENVELOPE = { v: 1, iv: 'AAAAAAAAAAAAAAAA', ct: 'BBBB' };

const LOCKED_OUT = 'Too many failed attempts — locked for 5s.';
const WRONG = 'Wrong password or corrupted vault';

// The vault client's surface. `on` programs a member: a function runs (its
// throw or rejection is the member's), anything else is the answer.
function makeVault(status, on = {}) {
  const vault = {
    calls: [],
    unlocked: false,
    isUnlocked: () => vault.unlocked,
    isEnvelope: (x) => !!x && typeof x === 'object' && x.v === 1 && typeof x.iv === 'string' && typeof x.ct === 'string',
    clearMaster() {
      vault.calls.push(['clearMaster']);
      vault.unlocked = false;
    },
  };
  const defaults = {
    status: () => status,
    init: () => ({ masterKey: 'a2V5', recoverySeed: PHRASE }),
    initFromSeed: (args) => ({ masterKey: 'a2V5', recoverySeed: args.seed }),
    unlockPassword: () => true,
    unlockSeed: () => true,
    unlockDpapi: () => true,
  };
  const opens = new Set(['init', 'initFromSeed', 'unlockPassword', 'unlockSeed', 'unlockDpapi']);
  for (const name of Object.keys(defaults)) {
    vault[name] = async (...args) => {
      // Copied into this realm: the page's objects have the page's prototypes.
      vault.calls.push([name, ...args.map((a) => (a === undefined ? a : JSON.parse(JSON.stringify(a))))]);
      const program = name in on ? on[name] : defaults[name];
      const answer = typeof program === 'function' ? await program(...args) : program;
      if (opens.has(name)) vault.unlocked = true;
      return answer;
    };
  }
  vault.callsOf = (name) => vault.calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  return vault;
}

// Builds the page with the flow loaded and starts a run.
// api: bridge methods (window.api); store: the store's keys; confirm: the
// themed confirm's answer (or a function of message and options).
async function startFlow({ vault, api = {}, store = null, confirm = true, start = true } = {}) {
  const toasts = [];
  const confirms = [];
  const page = loadPage({
    html: INDEX_HTML,
    scripts: [],
    beforeScripts(window) {
      if (vault !== null) window.vault = vault;
      window.api = api;
      window.showNotification = (message, type) => toasts.push([message, type]);
      window.showConfirm = async (message, options) => {
        confirms.push({ message, options });
        return typeof confirm === 'function' ? confirm(message, options) : confirm;
      };
      if (store) {
        window.getStore = async () => ({ get: async (key) => (key in store ? JSON.parse(JSON.stringify(store[key])) : null) });
      }
    },
  });
  page.runScript('auth-flow.js');
  const run = { page, toasts, confirms, settled: false, value: undefined, error: undefined };
  if (start) {
    run.promise = page.window.runVaultAuthFlow();
    run.promise.then(
      (value) => {
        run.settled = true;
        run.value = value;
      },
      (error) => {
        run.settled = true;
        run.error = error;
      }
    );
    await page.settle();
  }
  return run;
}

const byId = (page, id) => page.document.getElementById(id);
const overlayShown = (page) => byId(page, 'vaultOverlay').classList.contains('active');
const activeStages = (page) =>
  [...page.document.querySelectorAll('#vaultOverlay .vault-stage.active')].map((s) => s.dataset.stage);
const errorIn = (page, stage) =>
  page.document.querySelector(`.vault-stage[data-stage="${stage}"] .vault-error`).textContent;
const backHidden = (page) => byId(page, 'vaultRecoverBack').classList.contains('hidden');

function type(page, id, value) {
  byId(page, id).value = value;
}

async function click(page, id) {
  byId(page, id).click();
  await page.settle();
}

async function pressEnter(page, id) {
  const { KeyboardEvent } = page.window;
  byId(page, id).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await page.settle();
}

function buttonState(page, id) {
  const button = byId(page, id);
  return { text: button.textContent.trim(), disabled: button.disabled };
}

describe('which stage the vault status leads to', () => {
  const cases = [
    ['no vault', { exists: false }, {}, 'chooser', null],
    ['a password vault', { exists: true, has_password: true, has_seed: true }, {}, 'unlock', ''],
    ['a seed-only vault', { exists: true, has_seed: true }, {}, 'recover', 'This vault only supports recovery via your 12-word seed.'],
    ['quick unlock that works', { exists: true, has_dpapi: true, has_password: true, has_seed: true }, {}, null, null],
    ['quick unlock that fails, with a password', { exists: true, has_dpapi: true, has_password: true, has_seed: true },
      { unlockDpapi: () => Promise.reject('Keyring item not found') }, 'unlock', ''],
  ];
  for (const [name, status, on, stage, error] of cases) {
    test(name, async () => {
      const vault = makeVault(status, on);
      const run = await startFlow({ vault });
      if (stage === null) {
        assert.equal(overlayShown(run.page), false, 'the overlay never shows');
        assert.equal(run.value, true);
        return;
      }
      assert.equal(overlayShown(run.page), true);
      assert.deepEqual(activeStages(run.page), [stage]);
      assert.equal(run.settled, false, 'the flow waits for the user');
      if (error !== null) assert.equal(errorIn(run.page, stage), error);
      if (stage === 'unlock') assert.equal(run.page.document.activeElement.id, 'vaultUnlockPassword');
      if (stage === 'recover') assert.equal(backHidden(run.page), true, 'no way back from a forced recovery');
    });
  }

  test('a quick-unlock-only vault that the keyring cannot open is forced to the seed, naming the keyring', async () => {
    const vault = makeVault({ exists: true, has_dpapi: true, has_seed: true }, {
      unlockDpapi: () => Promise.reject('Keyring item not found'),
    });
    const run = await startFlow({ vault });
    assert.deepEqual(activeStages(run.page), ['recover']);
    assert.equal(backHidden(run.page), true);
    const message = errorIn(run.page, 'recover');
    assert.match(message, /^Keyring quick-unlock could not open this vault\./);
    assert.match(message, /desktop login keyring/);
    assert.doesNotMatch(message, /Windows/);
    assert.ok(run.page.logged('warn', 'Keyring item not found'));
  });

  test('without a vault client the flow answers false at once; a failed status rejects', async () => {
    const none = await startFlow({ vault: null });
    assert.equal(none.value, false);
    assert.equal(overlayShown(none.page), false);

    const broken = await startFlow({ vault: makeVault(null, { status: () => Promise.reject('core gone') }) });
    assert.equal(broken.error, 'core gone');
    assert.equal(overlayShown(broken.page), false);
  });

  test('a key already in memory (a later sign-in in the same page) opens nothing', async () => {
    const vault = makeVault({ exists: true, has_password: true });
    vault.unlocked = true;
    const run = await startFlow({ vault });
    assert.equal(run.value, true);
    assert.deepEqual(vault.callsOf('status'), []);
  });
});

describe('the password prompt of an existing vault', () => {
  const status = { exists: true, has_password: true, has_seed: true };

  test('an empty field asks for the password and calls nothing', async () => {
    const vault = makeVault(status);
    const run = await startFlow({ vault });
    await click(run.page, 'vaultUnlockSubmit');
    assert.equal(errorIn(run.page, 'unlock'), 'Enter your vault password');
    assert.deepEqual(vault.callsOf('unlockPassword'), []);
  });

  test('busy while the call runs, the command text on failure, then a retry with Enter unlocks', async () => {
    let pending = deferred();
    const vault = makeVault(status, { unlockPassword: () => pending.promise });
    const run = await startFlow({ vault });
    type(run.page, 'vaultUnlockPassword', 'hunter22');
    await click(run.page, 'vaultUnlockSubmit');
    assert.deepEqual(buttonState(run.page, 'vaultUnlockSubmit'), { text: 'Unlocking…', disabled: true });

    pending.reject(LOCKED_OUT);
    await run.page.settle();
    assert.equal(errorIn(run.page, 'unlock'), LOCKED_OUT);
    assert.deepEqual(buttonState(run.page, 'vaultUnlockSubmit'), { text: 'Unlock', disabled: false });
    assert.equal(run.settled, false);

    pending = deferred();
    pending.resolve(true);
    await pressEnter(run.page, 'vaultUnlockPassword');
    assert.deepEqual(vault.callsOf('unlockPassword'), [['hunter22'], ['hunter22']]);
    assert.equal(overlayShown(run.page), false);
    assert.equal(run.value, true);
    assert.equal(byId(run.page, 'vaultUnlockPassword').value, '', 'no password is left in the page');
  });

  test('"Use recovery seed" opens the recovery stage with a way back', async () => {
    const again = await startFlow({ vault: makeVault(status, { unlockSeed: () => Promise.reject(WRONG) }) });
    await click(again.page, 'vaultUnlockSubmit'); // an error on the prompt, cleared on the way back
    await click(again.page, 'vaultUnlockUseSeed');
    assert.deepEqual(activeStages(again.page), ['recover']);
    assert.equal(backHidden(again.page), false);
    assert.equal(again.page.document.activeElement.id, 'vaultRecoverSeedInput');

    type(again.page, 'vaultRecoverSeedInput', PHRASE);
    await click(again.page, 'vaultRecoverSubmit');
    assert.equal(errorIn(again.page, 'recover'), WRONG, 'the command text, unchanged');
    assert.deepEqual(buttonState(again.page, 'vaultRecoverSubmit'), { text: 'Recover', disabled: false });

    await click(again.page, 'vaultRecoverBack');
    assert.deepEqual(activeStages(again.page), ['unlock']);
    assert.equal(errorIn(again.page, 'unlock'), '');
  });
});

describe('recovery phrases', () => {
  const status = { exists: true, has_password: true, has_seed: true };
  const messy = '  Abandon ABILITY\table  about\n above absent absorb abstract absurd abuse access   ACCIDENT ';

  test('the phrase is sent trimmed, lower-cased, with single blanks, under "Verifying…"', async () => {
    const pending = deferred();
    const vault = makeVault(status, { unlockSeed: () => pending.promise });
    const run = await startFlow({ vault });
    await click(run.page, 'vaultUnlockUseSeed');
    type(run.page, 'vaultRecoverSeedInput', messy);
    await click(run.page, 'vaultRecoverSubmit');
    assert.deepEqual(buttonState(run.page, 'vaultRecoverSubmit'), { text: 'Verifying…', disabled: true });
    assert.deepEqual(vault.callsOf('unlockSeed'), [[PHRASE]]);
    pending.resolve(true);
    await run.page.settle();
    assert.equal(run.value, true);
  });

  const counts = [
    ['11 words', PHRASE.split(' ').slice(0, 11).join(' ')],
    ['13 words', PHRASE + ' zoo'],
    ['nothing', '   '],
  ];
  for (const [name, text] of counts) {
    test(`${name}: the count message, and no call`, async () => {
      const unlock = await startFlow({ vault: makeVault(status) });
      await click(unlock.page, 'vaultUnlockUseSeed');
      type(unlock.page, 'vaultRecoverSeedInput', text);
      await click(unlock.page, 'vaultRecoverSubmit');
      assert.equal(errorIn(unlock.page, 'recover'), 'Recovery seed must be exactly 12 words');

      const forcedVault = makeVault({ exists: true, has_seed: true });
      const forced = await startFlow({ vault: forcedVault });
      type(forced.page, 'vaultRecoverSeedInput', text);
      await click(forced.page, 'vaultRecoverSubmit');
      assert.equal(errorIn(forced.page, 'recover'), 'Recovery seed must be exactly 12 words.');
      assert.deepEqual(forcedVault.callsOf('unlockSeed'), []);
    });
  }

  test('forced recovery: "Unlocking…", a fixed message on any failure, and Back again after success', async () => {
    let pending = deferred();
    const vault = makeVault({ exists: true, has_seed: true }, { unlockSeed: () => pending.promise });
    const run = await startFlow({ vault });
    type(run.page, 'vaultRecoverSeedInput', PHRASE);
    await click(run.page, 'vaultRecoverSubmit');
    assert.deepEqual(buttonState(run.page, 'vaultRecoverSubmit'), { text: 'Unlocking…', disabled: true });
    pending.reject('Invalid recovery phrase: checksum mismatch');
    await run.page.settle();
    assert.equal(errorIn(run.page, 'recover'), "That seed didn't match. Try again — nothing on disk has been changed.");
    assert.equal(backHidden(run.page), true);

    pending = deferred();
    pending.resolve(true);
    await click(run.page, 'vaultRecoverSubmit');
    assert.equal(run.value, true);
    assert.equal(overlayShown(run.page), false);
    assert.equal(backHidden(run.page), false);
  });
});

describe('first-time set-up', () => {
  const none = { exists: false, has_password: false, has_seed: false, has_dpapi: false, version: 1 };

  test('the chooser holds the four cards with this platform\'s words', async () => {
    const run = await startFlow({ vault: makeVault({ ...none, quick_unlock_available: true }) });
    const text = (id) => byId(run.page, id).textContent.replace(/\s+/g, ' ').trim();
    assert.equal(text('vaultCardQuick'),
      'Quick — system keyring Recommended No password. Tied to your desktop login keyring (Secret Service). One-click open.');
    assert.match(text('vaultCardPassword'), /^Vault password Type a password each open\./);
    assert.match(text('vaultCardCloud'), /^Vault password \+ Cloud sync /);
    assert.match(text('vaultCardRestore'), /^I have a 12-word recovery seed /);
    const chooser = run.page.document.querySelector('.vault-stage[data-stage="chooser"]').textContent;
    assert.match(chooser, /encrypted on this computer\./);
    assert.match(chooser, /if you lose this computer\./);
    assert.doesNotMatch(chooser, /Windows|DPAPI| PC\b/);
  });

  test('without a reachable keyring the Quick card says quick unlock is unavailable', async () => {
    const run = await startFlow({ vault: makeVault({ ...none, quick_unlock_available: false }) });
    const card = byId(run.page, 'vaultCardQuick');
    const desc = card.querySelector('.vault-option-desc').textContent;
    assert.match(desc, /unavailable/);
    assert.match(desc, /Secret Service/);
    assert.equal(card.querySelector('.vault-option-tag').classList.contains('hidden'), true);
    assert.equal(card.disabled, false, 'the card still creates a vault');
  });

  test('Quick: "Setting up…" on the card, its content back after a failure, then the phrase', async () => {
    let pending = deferred();
    const vault = makeVault(none, { init: () => pending.promise });
    const run = await startFlow({ vault });
    const card = byId(run.page, 'vaultCardQuick');
    const before = card.innerHTML;
    await click(run.page, 'vaultCardQuick');
    assert.deepEqual(buttonState(run.page, 'vaultCardQuick'), { text: 'Setting up…', disabled: true });
    assert.deepEqual(vault.callsOf('init'), [[{ password: null, enableQuickUnlock: true }]]);

    pending.reject('Could not write the vault file: Permission denied');
    await run.page.settle();
    assert.equal(errorIn(run.page, 'chooser'), 'Could not write the vault file: Permission denied');
    assert.equal(card.innerHTML, before, 'icon, title and description are back');
    assert.equal(card.disabled, false);

    pending = deferred();
    pending.resolve({ masterKey: 'a2V5', recoverySeed: PHRASE });
    await click(run.page, 'vaultCardQuick');
    assert.deepEqual(activeStages(run.page), ['seed']);
  });

  test('the seed stage: the grid, the text box, Continue only once ticked', async () => {
    const run = await startFlow({ vault: makeVault(none) });
    await click(run.page, 'vaultCardQuick');
    const cells = [...run.page.document.querySelectorAll('#vaultSeedGrid .seed-word')];
    assert.equal(cells.length, 12);
    assert.deepEqual(
      cells.map((c) => [c.querySelector('.seed-num').textContent, c.querySelector('.seed-text').textContent]),
      PHRASE.split(' ').map((w, i) => [`${i + 1}.`, w])
    );
    assert.equal(byId(run.page, 'vaultRecoverySeed').value, PHRASE);

    const ack = byId(run.page, 'vaultSeedAck');
    const done = byId(run.page, 'vaultSeedDone');
    assert.equal(ack.checked, false);
    assert.equal(done.disabled, true);
    ack.click();
    assert.equal(done.disabled, false);
    ack.click();
    assert.equal(done.disabled, true);
    await click(run.page, 'vaultSeedDone');
    assert.equal(run.settled, false, 'a disabled Continue does nothing');
    ack.click();
    await click(run.page, 'vaultSeedDone');
    assert.equal(run.value, true);
    assert.equal(overlayShown(run.page), false);
    assert.equal(run.page.document.querySelectorAll('#vaultSeedGrid .seed-word').length, 0, 'the phrase leaves the page');
  });

  test('Copy hands the phrase to the clipboard and says so for 1.5 s', async () => {
    const writes = [];
    const api = { clipboardWriteText: async (text) => writes.push(text) };
    const run = await startFlow({ vault: makeVault(none), api });
    await click(run.page, 'vaultCardQuick');
    await click(run.page, 'vaultSeedCopy');
    assert.deepEqual(writes, [PHRASE]);
    assert.equal(byId(run.page, 'vaultSeedCopy').textContent, '✓ Copied');
    await run.page.clock.advance(1499);
    assert.equal(byId(run.page, 'vaultSeedCopy').textContent, '✓ Copied');
    await run.page.clock.advance(1);
    assert.equal(byId(run.page, 'vaultSeedCopy').textContent, 'Copy');

    const broken = await startFlow({
      vault: makeVault(none),
      api: { clipboardWriteText: () => { throw new Error('no clipboard'); } },
    });
    await click(broken.page, 'vaultCardQuick');
    await click(broken.page, 'vaultSeedCopy');
    assert.equal(byId(broken.page, 'vaultSeedCopy').textContent, 'Copy');
  });

  const passwordChecks = [
    ['empty', '', '', 'Password must be at least 6 characters'],
    ['5 characters, confirmation differing', '12345', 'other', 'Password must be at least 6 characters'],
    ['confirmation differing', '123456', '123457', 'Passwords do not match'],
  ];
  for (const [name, password, confirmation, message] of passwordChecks) {
    test(`Encrypt vault, ${name}: "${message}" and no call`, async () => {
      const vault = makeVault(none);
      const run = await startFlow({ vault });
      await click(run.page, 'vaultCardPassword');
      type(run.page, 'vaultPasswordNew', password);
      type(run.page, 'vaultPasswordConfirm', confirmation);
      await click(run.page, 'vaultPasswordSubmit');
      assert.equal(errorIn(run.page, 'setPassword'), message);
      assert.deepEqual(vault.callsOf('init'), []);
    });
  }

  test('the password card creates the vault without quick unlock, under "Encrypting…"', async () => {
    let pending = deferred();
    const vault = makeVault(none, { init: () => pending.promise });
    const run = await startFlow({ vault });
    await click(run.page, 'vaultCardPassword');
    assert.deepEqual(activeStages(run.page), ['setPassword']);
    assert.equal(run.page.document.activeElement.id, 'vaultPasswordNew');
    type(run.page, 'vaultPasswordNew', '123456');
    type(run.page, 'vaultPasswordConfirm', '123456');
    await click(run.page, 'vaultPasswordSubmit');
    assert.deepEqual(buttonState(run.page, 'vaultPasswordSubmit'), { text: 'Encrypting…', disabled: true });
    assert.deepEqual(vault.callsOf('init'), [[{ password: '123456', enableQuickUnlock: false }]]);

    pending.reject('Vault already initialized. Use vault_unlock or vault_reset.');
    await run.page.settle();
    assert.equal(errorIn(run.page, 'setPassword'), 'Vault already initialized. Use vault_unlock or vault_reset.');
    assert.deepEqual(buttonState(run.page, 'vaultPasswordSubmit'), { text: 'Encrypt vault', disabled: false });

    pending = deferred();
    pending.resolve({ masterKey: 'a2V5', recoverySeed: PHRASE });
    await pressEnter(run.page, 'vaultPasswordConfirm');
    assert.deepEqual(activeStages(run.page), ['seed']);
  });

  test('Back returns to the chooser; Password empties the fields, Cloud keeps them', async () => {
    const vault = makeVault(none);
    const run = await startFlow({ vault });
    await click(run.page, 'vaultCardCloud');
    type(run.page, 'vaultPasswordNew', 'abcdefg');
    type(run.page, 'vaultPasswordConfirm', 'abcdefg');
    await click(run.page, 'vaultPasswordBack');
    assert.deepEqual(activeStages(run.page), ['chooser']);

    await click(run.page, 'vaultCardCloud');
    assert.equal(byId(run.page, 'vaultPasswordNew').value, 'abcdefg');
    await click(run.page, 'vaultPasswordSubmit');
    assert.deepEqual(vault.callsOf('init'), [[{ password: 'abcdefg', enableQuickUnlock: false }]]);

    const second = await startFlow({ vault: makeVault(none) });
    await click(second.page, 'vaultCardCloud');
    type(second.page, 'vaultPasswordNew', 'abcdefg');
    type(second.page, 'vaultPasswordConfirm', 'abcdefg');
    await click(second.page, 'vaultPasswordBack');
    await click(second.page, 'vaultCardPassword');
    assert.equal(byId(second.page, 'vaultPasswordNew').value, '');
    assert.equal(byId(second.page, 'vaultPasswordConfirm').value, '');
  });
});

describe('a new vault over envelopes of an earlier one', () => {
  const none = { exists: false };
  const stores = [
    ['a host password', { hosts: [{ id: 'h1', hostname: 'a', password: ENVELOPE }] }],
    ['a keychain key', { keychain: [{ id: 'k1', content: ENVELOPE }] }],
    ['a command history', { commandHistory: { h1: ENVELOPE } }],
  ];
  for (const [name, store] of stores) {
    test(`${name} in the store: a warning first, and "back" leads to recovery`, async () => {
      const vault = makeVault(none);
      const run = await startFlow({ vault, store, confirm: false });
      await click(run.page, 'vaultCardQuick');
      assert.equal(run.confirms.length, 1);
      assert.match(run.confirms[0].message, /recovery seed/);
      assert.equal(run.confirms[0].options.cancelText, 'Recover with seed');
      assert.deepEqual(vault.callsOf('init'), []);
      assert.deepEqual(activeStages(run.page), ['recover']);
      assert.equal(backHidden(run.page), false);
      await click(run.page, 'vaultRecoverBack');
      assert.deepEqual(activeStages(run.page), ['chooser']);
    });
  }

  test('agreeing creates the vault, and the question is not asked twice', async () => {
    const vault = makeVault(none);
    const run = await startFlow({ vault, store: stores[0][1], confirm: true });
    await click(run.page, 'vaultCardPassword');
    assert.deepEqual(activeStages(run.page), ['setPassword']);
    await click(run.page, 'vaultPasswordBack');
    await click(run.page, 'vaultCardQuick');
    assert.equal(run.confirms.length, 1);
    assert.deepEqual(vault.callsOf('init'), [[{ password: null, enableQuickUnlock: true }]]);
  });

  test('plain secrets only: no warning', async () => {
    const vault = makeVault(none);
    const store = { hosts: [{ id: 'h1', password: 'plain' }], keychain: [{ id: 'k', content: 'KEY' }], commandHistory: { h1: [] } };
    const run = await startFlow({ vault, store });
    await click(run.page, 'vaultCardQuick');
    assert.equal(run.confirms.length, 0);
    assert.equal(vault.callsOf('init').length, 1);
  });
});

describe('restoring from a recovery phrase', () => {
  const none = { exists: false };

  async function restore({ statusAfter = none, on = {}, api = {} } = {}) {
    let first = true;
    const vault = makeVault(none, {
      status: () => {
        const answer = first ? none : statusAfter;
        first = false;
        return answer;
      },
      ...on,
    });
    const run = await startFlow({ vault, api });
    await click(run.page, 'vaultCardRestore');
    assert.deepEqual(activeStages(run.page), ['recover']);
    type(run.page, 'vaultRecoverSeedInput', PHRASE.toUpperCase());
    await click(run.page, 'vaultRecoverSubmit');
    return { run, vault };
  }

  const syncOutcomes = [
    ['no sync offered', undefined, ['Vault recovered, but cloud sync did not run: Not signed into Google', 'warn']],
    ['a failure with a text', { success: false, error: 'Drive: status code 401' },
      ['Vault recovered, but cloud sync did not run: Drive: status code 401', 'warn']],
    ['a failure without a text', { success: false }, ['Vault recovered, but cloud sync did not run: Not signed into Google', 'warn']],
    ['a thrown sync', new Error('offline'), ['Vault recovered, but cloud sync did not run: Not signed into Google', 'warn']],
    ['a first sync', { success: true, firstSync: true },
      ['No cloud backup found on this Google account yet. Recovery only restores data that was previously synced.', 'warn']],
    ['three hosts', { success: true, data: { hostsCount: 3 } }, ['Recovered 3 host(s) from cloud', 'success']],
    ['no hosts', { success: true, data: { hostsCount: 0 } },
      ['Cloud backup exists but contains 0 hosts. Add a host then it will sync.', 'warn']],
  ];
  for (const [name, answer, toast] of syncOutcomes) {
    test(`no vault file, ${name}: a new vault from the phrase and one toast`, async () => {
      const api = {};
      if (answer !== undefined) {
        api.syncFromCloud = async () => {
          if (answer instanceof Error) throw answer;
          return answer;
        };
      }
      const { run, vault } = await restore({ api });
      assert.deepEqual(vault.callsOf('initFromSeed'), [[{ seed: PHRASE, password: null, enableQuickUnlock: true }]]);
      const order = vault.calls.map((c) => c[0]);
      assert.ok(order.indexOf('clearMaster') < order.indexOf('initFromSeed'), 'any held key is cleared first');
      assert.deepEqual(run.toasts, [toast]);
      assert.equal(run.value, true);
      assert.equal(overlayShown(run.page), false);
    });
  }

  test('no vault file, a refused phrase: the command text and the button back', async () => {
    const { run } = await restore({ on: { initFromSeed: () => Promise.reject('Invalid recovery phrase: unknown word "zzz"') } });
    assert.equal(errorIn(run.page, 'recover'), 'Invalid recovery phrase: unknown word "zzz"');
    assert.deepEqual(buttonState(run.page, 'vaultRecoverSubmit'), { text: 'Recover', disabled: false });
    assert.deepEqual(run.toasts, []);
    assert.equal(run.settled, false);
  });

  test('"Restoring…" while it runs', async () => {
    const pending = deferred();
    const { run } = await restore({ on: { initFromSeed: () => pending.promise } });
    assert.deepEqual(buttonState(run.page, 'vaultRecoverSubmit'), { text: 'Restoring…', disabled: true });
    pending.resolve({ masterKey: 'a2V5', recoverySeed: PHRASE });
    await run.page.settle();
    assert.equal(run.value, true);
  });

  test('a vault file that appeared meanwhile is opened with the phrase, never replaced', async () => {
    let synced = 0;
    const api = { syncFromCloud: async () => { synced++; throw new Error('offline'); } };
    const { run, vault } = await restore({ statusAfter: { exists: true, has_seed: true }, api });
    assert.deepEqual(vault.callsOf('unlockSeed'), [[PHRASE]]);
    assert.deepEqual(vault.callsOf('initFromSeed'), []);
    assert.equal(synced, 1);
    assert.deepEqual(run.toasts, [['Vault unlocked from seed', 'success']]);
    assert.equal(run.value, true);

    const refused = await restore({
      statusAfter: { exists: true, has_seed: true },
      on: { unlockSeed: () => Promise.reject(WRONG) },
    });
    assert.equal(errorIn(refused.run.page, 'recover'),
      "That seed didn't match this vault. Try again — nothing on disk has been changed.");
    assert.deepEqual(refused.vault.callsOf('initFromSeed'), []);
    assert.equal(refused.run.settled, false);
  });
});

describe('the cloud copy at start', () => {
  const none = { exists: false };
  const signedIn = { isAuthenticated: true, isGuest: false };
  const cases = [
    ['a signed-in account whose copy carries the key', signedIn, { success: true }, true, false],
    ['a copy without a key', signedIn, { success: true }, false, true],
    ['a guest', { isAuthenticated: true, isGuest: true }, { success: true }, true, true],
    ['a failed sync', signedIn, { success: false, error: 'offline' }, true, true],
  ];
  for (const [name, auth, answer, installsKey, chooser] of cases) {
    test(`${name}: ${chooser ? 'the chooser' : 'no overlay'}`, async () => {
      const vault = makeVault(none);
      const api = {
        getAuthState: async () => auth,
        syncFromCloud: async () => {
          if (installsKey) vault.unlocked = true;
          return answer;
        },
      };
      const run = await startFlow({ vault, api });
      assert.equal(overlayShown(run.page), chooser);
      if (chooser) assert.deepEqual(activeStages(run.page), ['chooser']);
      else assert.equal(run.value, true);
    });
  }

  test('a bridge without syncFromCloud is not asked who is signed in', async () => {
    let asked = 0;
    const run = await startFlow({ vault: makeVault(none), api: { getAuthState: async () => { asked++; return signedIn; } } });
    assert.equal(asked, 0);
    assert.deepEqual(activeStages(run.page), ['chooser']);
  });
});
