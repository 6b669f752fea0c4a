'use strict';
// The vault overlay in the real window, with the real core behind it:
// - a password vault: set up at the first start with its recovery phrase
//   shown; the next start (same home) asks for the password, shows the
//   core's own text for a wrong one and opens with the right one; a third
//   start opens with the phrase instead;
// - the Quick card with no keyring reachable (a seed-only vault) and with a
//   desktop keyring on a private session bus (the next start opens without
//   the overlay);
// - the warning before a new vault is made over envelopes of an earlier one.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { By } = require('selenium-webdriver');
const { launch, makeHome, pageValue, waitInPage, waitFor, invoke } = require('./harness');
const { enterAsGuest, waitVaultStage, waitVaultClosed, typeInto: typeText } = require('./flows');

const PASSWORD = 'correct horse 42';

// Whether the recovery stage's Back button takes room on screen. Runs in the
// page. (WebDriver's own visibility test answers false for it either way.)
function backShown() {
  const back = document.getElementById('vaultRecoverBack');
  return getComputedStyle(back).display !== 'none' && back.getBoundingClientRect().width > 0;
}

describe('the vault overlay in the real window', () => {
  let app;
  let phrase = '';

  const s = () => app.session;
  const byId = (id) => s().findElement(By.id(id));
  const typeInto = (id, text) => typeText(s(), id, text);
  const activeStage = () =>
    pageValue(s(), () => {
      const overlay = document.getElementById('vaultOverlay');
      if (!overlay.classList.contains('active')) return null;
      return Array.from(overlay.querySelectorAll('.vault-stage.active')).map((el) => el.dataset.stage).join(',');
    });
  const waitStage = (stage) => waitVaultStage(s(), stage);
  const waitOverlayGone = () => waitVaultClosed(s());
  const errorOf = (stage) =>
    pageValue(
      s(),
      (st) => document.querySelector(`.vault-stage[data-stage="${st}"] .vault-error`).textContent,
      stage
    );

  async function restart() {
    await app.quitSession();
    await app.openSession();
    await enterAsGuest(s());
  }

  before(async () => {
    app = await launch();
  });
  after(async () => {
    if (app) await app.stop();
  });

  it('first start: the chooser, a password vault, and its recovery phrase', async () => {
    assert.equal(await pageValue(s(), () => typeof window.vault === 'object' && typeof window.runVaultAuthFlow), 'function',
      'the vault client and the flow are in the page');
    await enterAsGuest(s());
    await waitStage('chooser');
    assert.equal(await byId('vaultOverlay').isDisplayed(), true);

    await byId('vaultCardPassword').click();
    await waitStage('setPassword');
    await typeInto('vaultPasswordNew', PASSWORD);
    await typeInto('vaultPasswordConfirm', PASSWORD);
    await byId('vaultPasswordSubmit').click();
    await waitStage('seed');

    phrase = await pageValue(s(), () => document.getElementById('vaultRecoverySeed').value);
    const words = phrase.split(' ');
    assert.equal(words.length, 12, `a 12-word phrase: ${words.length} words`);
    assert.ok(words.every((w) => /^[a-z]+$/.test(w)));
    const grid = await pageValue(s(), () =>
      Array.from(document.querySelectorAll('#vaultSeedGrid .seed-text')).map((el) => el.textContent)
    );
    assert.deepEqual(grid, words);

    assert.equal(await byId('vaultSeedDone').isEnabled(), false);
    await byId('vaultSeedAck').click();
    assert.equal(await byId('vaultSeedDone').isEnabled(), true);
    await byId('vaultSeedDone').click();
    await waitOverlayGone();
    assert.equal(await pageValue(s(), () => window.vault.isUnlocked()), true);

    // A password vault promises a password at every open: no quick wrap.
    const status = await invoke(s(), 'vault_status');
    assert.equal(status.ok, true, status.error);
    assert.equal(status.value.exists, true);
    assert.equal(status.value.has_password, true);
    assert.equal(status.value.has_seed, true);
    assert.equal(status.value.has_dpapi, false);
    assert.ok(fs.existsSync(path.join(app.home.dataDir, 'vault.meta.json')));
  });

  it('next start: the password prompt, the core\'s text for a wrong password, then the right one', async () => {
    await restart();
    await waitStage('unlock');
    assert.equal(await pageValue(s(), () => window.vault.isUnlocked()), false);

    await typeInto('vaultUnlockPassword', 'not the password');
    await byId('vaultUnlockSubmit').click();
    await waitInPage(
      s(),
      () => document.querySelector('.vault-stage[data-stage="unlock"] .vault-error').textContent !== '',
      { timeout: 30000, what: 'the wrong password to be refused' }
    );
    assert.equal(await errorOf('unlock'), 'Wrong password or corrupted vault');
    assert.equal(await activeStage(), 'unlock');
    assert.equal(await byId('vaultUnlockSubmit').isEnabled(), true);

    await typeInto('vaultUnlockPassword', PASSWORD);
    await byId('vaultUnlockSubmit').click();
    await waitOverlayGone();
    assert.equal(await pageValue(s(), () => window.vault.isUnlocked()), true);
  });

  it('a third start opens with the recovery phrase', async () => {
    assert.ok(phrase, 'the first step read the phrase');
    await restart();
    await waitStage('unlock');
    await byId('vaultUnlockUseSeed').click();
    await waitStage('recover');
    assert.equal(await pageValue(s(), backShown), true, 'Back leads to the password prompt');
    // Typed as a person might: capitals and extra blanks.
    await typeInto('vaultRecoverSeedInput', `  ${phrase.toUpperCase().split(' ').join('  ')} `);
    await byId('vaultRecoverSubmit').click();
    await waitOverlayGone();
    assert.equal(await pageValue(s(), () => window.vault.isUnlocked()), true);
  });
});

describe('the Quick card where no keyring answers', () => {
  let app;
  const s = () => app.session;
  const byId = (id) => s().findElement(By.id(id));
  const stageShown = (stage) => waitVaultStage(s(), stage);
  const overlayGone = () => waitVaultClosed(s());

  before(async () => {
    // No session bus in this home: the desktop keyring cannot be reached.
    app = await launch({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
  });
  after(async () => {
    if (app) await app.stop();
  });

  it('says quick unlock is unavailable, still makes a vault, and the next start asks for the phrase', async () => {
    await enterAsGuest(s());
    await stageShown('chooser');
    const status = await invoke(s(), 'vault_status');
    assert.equal(status.ok, true, status.error);
    assert.equal(status.value.quick_unlock_available, false);
    const quickText = await pageValue(s(), () => document.getElementById('vaultCardQuick').textContent);
    assert.match(quickText, /unavailable[\s\S]*Secret Service/);

    await byId('vaultCardQuick').click();
    await stageShown('seed');
    const phrase = await pageValue(s(), () => document.getElementById('vaultRecoverySeed').value);
    assert.equal(phrase.split(' ').length, 12);
    await byId('vaultSeedAck').click();
    await byId('vaultSeedDone').click();
    await overlayGone();

    const after = await invoke(s(), 'vault_status');
    assert.deepEqual(
      { exists: after.value.exists, has_password: after.value.has_password, has_dpapi: after.value.has_dpapi },
      { exists: true, has_password: false, has_dpapi: false }
    );

    await app.quitSession();
    await app.openSession();
    await enterAsGuest(s());
    await stageShown('recover');
    assert.equal(await pageValue(s(), backShown), false, 'no way around the phrase');
    assert.equal(
      await pageValue(s(), () => document.querySelector('.vault-stage[data-stage="recover"] .vault-error').textContent),
      'This vault only supports recovery via your 12-word seed.'
    );
    await byId('vaultRecoverSeedInput').sendKeys(phrase);
    await byId('vaultRecoverSubmit').click();
    await overlayGone();
    assert.equal(await pageValue(s(), () => window.vault.isUnlocked()), true);
  });
});

// A private session bus with an unlocked login keyring on it, as a desktop
// login gives: the vault's device key lives there.
async function startKeyring(home) {
  const env = { ...process.env, ...home.env };
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env,
    detached: true,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.once('error', reject);
    bus.once('exit', () => reject(new Error('dbus-daemon ended early')));
    bus.stdout.on('data', (chunk) => {
      text += chunk.toString('utf8');
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
  });
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--foreground'], {
    env: { ...env, DBUS_SESSION_BUS_ADDRESS: address },
    detached: true,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.once('error', () => {});
  keyring.stdin.end('e2e-login-password');
  const stop = () => {
    for (const child of [keyring, bus]) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
  };
  return { address, stop };
}

describe('quick unlock through the desktop keyring', () => {
  let home;
  let keyring;
  let app;
  const s = () => app.session;
  const byId = (id) => s().findElement(By.id(id));
  const overlayState = () =>
    pageValue(s(), () => {
      const overlay = document.getElementById('vaultOverlay');
      const active = Array.from(overlay.querySelectorAll('.vault-stage.active')).map((el) => el.dataset.stage);
      return overlay.classList.contains('active') ? active.join() : 'hidden';
    });

  before(async () => {
    home = makeHome();
    keyring = await startKeyring(home);
    app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
  });
  after(async () => {
    try {
      if (app) await app.stop();
    } finally {
      if (keyring) keyring.stop();
      if (home) home.remove();
    }
  });

  it('the Quick card makes a keyring-wrapped vault that the next start opens without the overlay', async () => {
    await waitFor(
      async () => {
        const r = await invoke(s(), 'vault_status');
        return r.ok && r.value.quick_unlock_available === true;
      },
      { timeout: 15000, what: 'the Secret Service to answer' }
    );
    await enterAsGuest(s());
    await waitFor(async () => (await overlayState()) === 'chooser', { timeout: 20000, what: 'the chooser' });
    const quickText = await pageValue(s(), () => document.getElementById('vaultCardQuick').textContent);
    assert.match(quickText, /Tied to your desktop login keyring \(Secret Service\)\. One-click open\./);

    await byId('vaultCardQuick').click();
    await waitFor(async () => (await overlayState()) === 'seed', { timeout: 20000, what: 'the recovery phrase' });
    await byId('vaultSeedAck').click();
    await byId('vaultSeedDone').click();
    await waitFor(async () => (await overlayState()) === 'hidden', { timeout: 20000, what: 'the overlay to close' });
    const status = await invoke(s(), 'vault_status');
    assert.equal(status.value.has_dpapi, true, 'the quick wrap was made');
    assert.equal(status.value.has_password, false);

    await app.quitSession();
    await app.openSession();
    await enterAsGuest(s());
    await waitInPage(s(), () => window.vault.isUnlocked() === true, { timeout: 20000, what: 'the vault to open' });
    assert.equal(await overlayState(), 'hidden');
  });
});

describe('a new vault over envelopes of an earlier one', () => {
  let home;
  let app;
  const s = () => app.session;
  const byId = (id) => s().findElement(By.id(id));

  before(async () => {
    home = makeHome();
    // Secrets sealed by a vault whose file is gone (a reinstall, a wiped
    // data folder without the store).
    fs.mkdirSync(home.dataDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(
      home.storeFile,
      JSON.stringify({
        hosts: [{ id: 'h1', name: 'db', hostname: 'db.example', port: 22, username: 'ops',
          password: { v: 1, iv: 'AAAAAAAAAAAAAAAA', ct: 'c2VhbGVkIGVsc2V3aGVyZQ==' } }],
      }, null, 2),
      { mode: 0o600 }
    );
    app = await launch({ home });
  });
  after(async () => {
    try {
      if (app) await app.stop();
    } finally {
      if (home) home.remove();
    }
  });

  it('warns above the overlay, and going back leads to recovery with the seed', async () => {
    await enterAsGuest(s());
    await waitInPage(s(), () => document.querySelector('#vaultOverlay.active .vault-stage.active[data-stage="chooser"]') !== null,
      { timeout: 20000, what: 'the chooser' });
    await byId('vaultCardQuick').click();
    await waitInPage(s(), () => document.getElementById('confirmModal').classList.contains('active'),
      { what: 'the warning' });
    assert.match(await pageValue(s(), () => document.getElementById('confirmMessage').textContent), /recovery seed/);
    // A click lands only on what is on top: the dialog must sit above the overlay.
    await waitInPage(s(), () => {
      const button = document.getElementById('btnCancelConfirm');
      const r = button.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === button;
    }, { what: 'the warning to be on top' });
    await byId('btnCancelConfirm').click();
    await waitInPage(s(), () => document.querySelector('#vaultOverlay.active .vault-stage.active[data-stage="recover"]') !== null,
      { what: 'the recovery stage' });
    assert.equal(await pageValue(s(), backShown), true, 'a way back to the chooser');
    const status = await invoke(s(), 'vault_status');
    assert.equal(status.value.exists, false, 'no vault was made');
  });
});
