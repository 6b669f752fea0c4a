'use strict';
// Steps through the page that several end-to-end files take the same way:
// the guest way in, the vault overlay on a fresh home, a key pasted through
// the clipboard, reading a session's screen and saving a screenshot.

const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { pageValue, waitInPage, waitFor, repoRoot } = require('./harness');

const SCREENSHOTS = path.join(repoRoot, 'build', 'screenshots');

// ---- page code (each function runs in the page and must stand alone) -----------

// A session's emulator buffer as text, one line per row; null when the
// session has no terminal (yet, or any more).
function screenText(id) {
  const terminals = window.state.terminals;
  const entry = terminals instanceof Map ? terminals.get(id) : terminals[id];
  if (!entry) return null;
  const buffer = entry.terminal.buffer.active;
  const lines = [];
  for (let i = 0; i < buffer.length; i++) {
    const line = buffer.getLine(i);
    if (line) lines.push(line.translateToString(true));
  }
  return lines.join('\n');
}

// ---------------------------------------------------------------------------------

// Waits until the session's screen matches `pattern`, and answers its text.
function waitScreen(driver, id, pattern, { timeout = 20000, what = 'the session screen' } = {}) {
  return waitFor(async () => {
    const text = await pageValue(driver, screenText, id);
    return text !== null && pattern.test(text) ? text : false;
  }, { timeout, what });
}

// Saves the window's picture under build/screenshots and answers its path.
async function screenshot(driver, name) {
  // The page's latest changes reach the window's picture a frame or two later.
  await pageValue(driver, () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  const file = path.join(SCREENSHOTS, name);
  fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  return file;
}

// The login screen comes first at every start; the vault flow runs once the
// guest way in is taken.
async function enterAsGuest(driver) {
  await waitInPage(driver, () => window.loginListenersSetup === true, { timeout: 20000, what: 'the login buttons' });
  await driver.findElement(By.id('btnGuestLogin')).click();
}

// The frame is wired once the wiring's last once-only controls carry their mark.
function waitWired(driver) {
  return waitInPage(driver, () => document.getElementById('btnBackToHistory').dataset.wired === '1', {
    timeout: 30000,
    what: 'the application to be wired',
  });
}

// The vault overlay showing exactly this stage.
function waitVaultStage(driver, stage) {
  return waitInPage(
    driver,
    (want) => {
      const overlay = document.getElementById('vaultOverlay');
      const active = Array.from(overlay.querySelectorAll('.vault-stage.active')).map((el) => el.dataset.stage);
      return overlay.classList.contains('active') && active.join() === want;
    },
    { timeout: 20000, what: `the vault stage ${stage}` },
    stage
  );
}

function waitVaultClosed(driver, timeout = 30000) {
  return waitInPage(driver, () => !document.getElementById('vaultOverlay').classList.contains('active'), {
    timeout,
    what: 'the vault overlay to close',
  });
}

async function typeInto(driver, id, text) {
  const field = await driver.findElement(By.id(id));
  await field.clear();
  await field.sendKeys(text);
}

// A fresh home's chooser: a password vault made through the overlay's own
// screens, its recovery phrase acknowledged.
async function createPasswordVault(driver, password) {
  await waitVaultStage(driver, 'chooser');
  await driver.findElement(By.id('vaultCardPassword')).click();
  await waitVaultStage(driver, 'setPassword');
  await typeInto(driver, 'vaultPasswordNew', password);
  await typeInto(driver, 'vaultPasswordConfirm', password);
  await driver.findElement(By.id('vaultPasswordSubmit')).click();
  await waitVaultStage(driver, 'seed');
  await driver.findElement(By.id('vaultSeedAck')).click();
  await driver.findElement(By.id('vaultSeedDone')).click();
  await waitVaultClosed(driver);
}

// First start: the vault chooser waits for the user. Takes the Quick card
// (a seed-only vault when no keyring is reachable), acknowledges the phrase
// and answers it, so tests about other screens can go on.
async function passVaultSetup(driver, { timeout = 30000 } = {}) {
  await waitInPage(
    driver,
    () => document.querySelector('#vaultOverlay.active .vault-stage.active[data-stage="chooser"]') !== null,
    { timeout, what: 'the vault chooser' }
  );
  await pageValue(driver, () => document.getElementById('vaultCardQuick').click());
  const phrase = await waitInPage(
    driver,
    () => (document.querySelector('.vault-stage.active[data-stage="seed"]') ? document.getElementById('vaultRecoverySeed').value : ''),
    { timeout, what: 'the recovery phrase' }
  );
  await pageValue(driver, () => {
    document.getElementById('vaultSeedAck').click();
    document.getElementById('vaultSeedDone').click();
  });
  await waitVaultClosed(driver, timeout);
  return phrase;
}

// A fresh home from the login screen to the wired application: the guest
// way in and a new vault (a password vault when `password` is given, the
// Quick card otherwise).
async function enterFreshHome(driver, { password } = {}) {
  await enterAsGuest(driver);
  if (password) await createPasswordVault(driver, password);
  else await passVaultSetup(driver);
  await waitWired(driver);
}

// Real key presses into a session's emulator: its helper textarea must hold
// the focus when they are sent.
async function typeIntoSession(driver, id, ...keys) {
  await pageValue(driver, (cid) => {
    const terminals = window.state.terminals;
    const entry = terminals instanceof Map ? terminals.get(cid) : terminals[cid];
    entry.terminal.focus();
  }, id);
  const focused = await pageValue(driver, (cid) => {
    const el = document.activeElement;
    return !!el && el.classList.contains('xterm-helper-textarea') && !!el.closest('#terminal-' + cid);
  }, id);
  if (!focused) throw new Error(`the emulator of ${id} does not hold the focus`);
  await driver.actions().sendKeys(...keys).perform();
}

// Pasted as a user brings text in: onto the clipboard, then Ctrl+V into the
// field, through the field's own paste handling (a key keeps its line breaks).
async function pasteInto(driver, id, text) {
  await pageValue(driver, (value) => window.__QUORVEL__.clipboardManager.writeText(value), text);
  await driver.findElement(By.id(id)).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
}

module.exports = {
  screenText,
  waitScreen,
  screenshot,
  enterAsGuest,
  waitWired,
  waitVaultStage,
  waitVaultClosed,
  typeInto,
  createPasswordVault,
  passVaultSetup,
  enterFreshHome,
  typeIntoSession,
  pasteInto,
};
