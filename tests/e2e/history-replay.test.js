'use strict';
// A recorded session from end to end in the real window: a key added in the
// key dialog, a saved host that names it, a session against a private sshd
// with `echo MARK` typed into it, then the history view listing the
// recording, the read-only replay of it, and its deletion from disk.
// One launch, steps in order.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { launch, pageValue, runInPage, waitInPage, waitFor } = require('./harness');
const { screenText, screenshot: shoot, enterFreshHome, typeIntoSession, pasteInto } = require('./flows');
const { startSshd } = require('./sshd');

const VAULT_PASSWORD = 'history replay 42';
const OPENING = '=== Session replay (read-only) ===';
const CLOSING = '=== End of recording ===';

// ---- page code (each function runs in the page and must stand alone) -----------

// What the replay emulator shows, row by row, as the user sees it.
function replayScreen() {
  const rows = document.querySelectorAll('#replayTerminalContainer .xterm-rows > div');
  return Array.from(rows).map((row) => row.textContent.replace(/\u00a0/g, ' ').replace(/\s+$/, '')).join('\n');
}

// ---------------------------------------------------------------------------------

describe('session recording, history and replay in the real window', () => {
  let app;
  let s;
  let sshd;
  let hostId;
  let connectionId;
  let logPath;

  const byId = (id) => s.findElement(By.id(id));
  const screenshot = (name) => shoot(s, name);

  before(async () => {
    sshd = await startSshd({ sftp: false });
    app = await launch({ env: { PATH: `${sshd.bin}:${process.env.PATH}` } });
    s = app.session;
    // A password vault, so the catalogue's secrets are stored as envelopes.
    await enterFreshHome(s, { password: VAULT_PASSWORD });
    assert.equal(await pageValue(s, () => window.vault.isUnlocked()), true, 'the vault is open');
  });

  after(async () => {
    try {
      if (app) await app.stop();
    } finally {
      if (sshd) await sshd.stop();
    }
  });

  it('adds the key in the key dialog and saves a host that names it', async () => {
    await s.findElement(By.css('.nav-item[data-section="keychain"]')).click();
    await waitInPage(s, () => document.getElementById('keychainView').classList.contains('active'), { what: 'the keychain view' });
    await byId('btnAddKey').click();
    await waitInPage(s, () => document.getElementById('addKeyModal').classList.contains('active'), { what: 'the key dialog' });
    await byId('keyName').sendKeys('e2e key');
    // Pasted as a user would: through the clipboard and the field's own
    // paste handling, which must keep the key's line breaks.
    await pasteInto(s, 'keyContent', sshd.privateKey);
    await waitInPage(s, () => document.getElementById('detectedKeyType').textContent === 'PEM', { what: 'the detected kind' });
    await screenshot('keychain-dialog.png');
    await byId('btnSaveKey').click();
    await waitInPage(s, () => !document.getElementById('addKeyModal').classList.contains('active'), { what: 'the dialog to close' });

    const key = await waitInPage(s, () => {
      const card = document.querySelector('#keychainList .key-card');
      return card && { id: card.dataset.keyId, name: card.querySelector('.key-card-name').textContent };
    }, { what: 'the key card' });
    assert.equal(key.name, 'e2e key');
    await screenshot('keychain-view.png');
    assert.equal(await pageValue(s, () => window.keychainState.keys[0].content.trim()), sshd.privateKey.trim());

    const host = await pageValue(s, async (k, port, user) => {
      const saved = await window.api.saveHost({
        name: 'replay target',
        hostname: '127.0.0.1',
        port,
        username: user,
        keychainKeyId: k,
      });
      window.state.hosts = await window.api.getHosts();
      return saved;
    }, key.id, sshd.port, sshd.user);
    hostId = host.id;
    assert.ok(hostId, 'the saved host has an id');

    // No key text lies in the store file in plain.
    const stored = fs.readFileSync(app.home.storeFile, 'utf8');
    assert.equal(stored.includes('OPENSSH PRIVATE KEY'), false, 'the key is stored as an envelope');
  });

  it('records a session with `echo MARK` typed into it', async () => {
    connectionId = await pageValue(s, (id) => window.connectToHost(window.state.hosts.find((h) => h.id === id)), hostId);
    await waitInPage(s, (id) => {
      const c = window.state.connections.find((r) => r.id === id);
      return !!c && c.connected;
    }, { timeout: 20000, what: 'the session to be ready' }, connectionId).catch((e) => {
      throw new Error(`${e.message}; sshd log: ${sshd.log()}`);
    });
    await waitFor(async () => /[$#]\s*$/m.test((await pageValue(s, screenText, connectionId)) || ''), {
      timeout: 15000,
      what: 'the remote prompt',
    });

    await typeIntoSession(s, connectionId, 'echo MARK', Key.ENTER);
    await waitFor(async () => /^MARK\s*$/m.test((await pageValue(s, screenText, connectionId)) || ''), {
      timeout: 15000,
      what: 'MARK from the remote shell',
    });

    await pageValue(s, (id) => window.closeConnection(id), connectionId);
    await waitInPage(s, (id) => !window.state.connections.some((c) => c.id === id), { what: 'the tab to go' }, connectionId);

    // The log and its meta lie under the host's folder of the logs root.
    const hostDir = path.join(app.home.dataDir, 'logs', hostId);
    logPath = path.join(hostDir, `${connectionId}.log`);
    const metaPath = path.join(hostDir, `${connectionId}.meta.json`);
    const meta = await waitFor(() => {
      try {
        const m = JSON.parse(fs.readFileSync(metaPath, 'utf8'));
        return m.endedAt !== null ? m : false;
      } catch {
        return false;
      }
    }, { timeout: 10000, what: 'the log to be ended' });
    assert.equal(meta.hostId, hostId);
    assert.equal(meta.hostName, 'replay target');
    assert.equal(meta.hostAddress, `127.0.0.1:${sshd.port}`);
    assert.ok(meta.bytes > 0, 'bytes were counted');
    assert.match(fs.readFileSync(logPath, 'utf8'), /MARK/);
  });

  it('the history view lists the recording and the replay shows it between the banners', async () => {
    // Closing the tab leaves the terminal view to settle (its last redraw,
    // the closing toast); the sidebar may take a moment to accept a click.
    await waitFor(
      () =>
        s
          .findElement(By.css('.nav-item[data-section="history"]'))
          .click()
          .then(() => true, (e) => (e.name === 'ElementNotInteractableError' ? false : Promise.reject(e))),
      { what: 'the history entry of the sidebar to take a click' }
    );
    const row = await waitInPage(s, () => {
      const item = document.querySelector('#historyList .history-item');
      return item && {
        name: item.querySelector('.history-item-name').textContent,
        details: item.querySelector('.history-item-details').textContent,
        count: document.getElementById('historyCount').textContent,
      };
    }, { what: 'the history row' });
    assert.equal(row.name, 'replay target');
    assert.match(row.details, new RegExp(`^${sshd.user}@127\\.0\\.0\\.1:${sshd.port} · from \\S+ · [0-9.]+ (B|KB) · \\d+s$`));
    assert.equal(row.count, '1 / 1');
    await screenshot('history-list.png');

    await s.findElement(By.css('#historyList .history-item .history-item-name')).click();
    const screen = await waitInPage(s, (opening, closing) => {
      const view = document.getElementById('sessionReplayView');
      if (!view.classList.contains('active')) return false;
      const rows = document.querySelectorAll('#replayTerminalContainer .xterm-rows > div');
      const text = Array.from(rows).map((r) => r.textContent.replace(/\u00a0/g, ' ')).join('\n');
      return text.includes(opening) && text.includes(closing) ? true : false;
    }, { timeout: 10000, what: 'the replay to be drawn' }, OPENING, CLOSING).then(() => pageValue(s, replayScreen));

    const lines = screen.split('\n');
    const open = lines.findIndex((l) => l === OPENING);
    const mark = lines.findIndex((l) => /^MARK$/.test(l));
    const close = lines.findIndex((l) => l === CLOSING);
    assert.ok(open === 0 && mark > open && close > mark, `banner, output, banner in order:\n${screen}`);
    assert.ok(lines.some((l) => /echo MARK$/.test(l)), 'the echoed command line is part of the output');

    const file = await screenshot('history-replay.png');
    assert.ok(fs.statSync(file).size > 0);

    const header = await pageValue(s, () => ({
      host: document.getElementById('replayHost').textContent,
      sub: document.getElementById('replaySub').textContent,
      badge: document.querySelector('#sessionReplayView .replay-badge').textContent,
    }));
    assert.equal(header.host, 'replay target');
    assert.match(header.sub, new RegExp(`^${sshd.user}@127\\.0\\.0\\.1:${sshd.port} · .+ · from \\S+$`));
    assert.equal(header.badge, 'Read-only');
    assert.equal(await byId('replayHost').isDisplayed(), true);
    // Keys typed at the replay go nowhere.
    const replayInput = await pageValue(s, () => !!document.querySelector('#replayTerminalContainer .xterm-helper-textarea'));
    if (replayInput) {
      await pageValue(s, () => document.querySelector('#replayTerminalContainer .xterm-helper-textarea').focus());
      await s.actions().sendKeys('typed', Key.ENTER).perform();
      assert.equal((await pageValue(s, replayScreen)).includes('typed'), false);
    }

  });

  it('deletes the recording from the history view', async () => {
    await byId('btnBackToHistory').click();
    await waitInPage(s, () => document.getElementById('historyView').classList.contains('active') &&
      !!document.querySelector('#historyList .history-item'), { what: 'the history view again' });

    const item = await s.findElement(By.css('#historyList .history-item'));
    const del = await s.findElement(By.css('#historyList .history-item .history-item-delete'));
    await s.actions().move({ origin: item }).perform();
    await waitInPage(s, () => getComputedStyle(document.querySelector('.history-item-delete')).opacity === '1', {
      what: 'the delete button to show on hover',
    });
    await del.click();
    await waitInPage(s, () => document.getElementById('confirmModal').classList.contains('active'), { what: 'the confirm dialog' });
    assert.equal(await byId('confirmModalTitle').getText(), 'Delete log');
    await byId('btnConfirmConfirm').click();

    await waitInPage(s, () => /No session logs yet/.test(document.getElementById('historyList').textContent), {
      what: 'the empty history',
    });
    assert.equal(fs.existsSync(logPath), false, 'the log file is gone');
    assert.equal(fs.existsSync(logPath.replace(/\.log$/, '.meta.json')), false, 'the meta file is gone');
    const listed = await runInPage(s, () => window.api.sessionLogList());
    assert.deepEqual(listed, { ok: true, value: [] });
  });
});
