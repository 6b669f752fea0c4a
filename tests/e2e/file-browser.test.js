'use strict';
// The file browser in the real window, against a real sshd on a loopback
// port: the left pane shows a local folder, the right pane a saved host
// whose key is the fixture's; a file goes up, comes back down (into another
// folder and into the Downloads folder), is renamed and deleted, each step
// checked on the disk the server writes to. A second sshd without the SFTP
// subsystem refuses the file pane while a terminal to it keeps working.
// One launch, steps in order.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { launch, pageValue, waitInPage, waitFor } = require('./harness');
const { screenText, waitScreen: waitSessionScreen, screenshot: shoot, enterFreshHome } = require('./flows');
const { startSshd } = require('./sshd');

const VAULT_PASSWORD = 'files-e2e-password';
const CONTENT = 'quorvel file browser e2e \u20ac\n'.repeat(2000);

// ---- page code (each function runs in the page and must stand alone) -----------

function rowNames(listId) {
  return Array.from(document.querySelectorAll('#' + listId + ' .sftp-file'))
    .map((row) => row.dataset.name)
    .filter((name) => name !== undefined);
}

function openDialog() {
  for (const id of ['confirmModal', 'promptModal']) {
    const modal = document.getElementById(id);
    if (!modal.classList.contains('active')) continue;
    if (id === 'promptModal') return { id, message: document.getElementById('promptMessage').textContent };
    const body = document.getElementById('confirmMessage');
    const parts = Array.from(body.children).map((el) => el.textContent);
    return { id, title: document.getElementById('confirmModalTitle').textContent, message: parts[0] || '', detail: parts[1] || '' };
  }
  return null;
}

// ---------------------------------------------------------------------------------

describe('the file browser in the real window', () => {
  let app;
  let s;
  let sshd;
  let bare;
  let tmp;
  let localDir;
  let backDir;
  let remoteDir;

  const byId = (id) => s.findElement(By.id(id));
  const row = (side, name) => s.findElement(By.css(`#sftpFiles${side} .sftp-file[data-name="${name}"]`));
  const names = (side) => pageValue(s, rowNames, `sftpFiles${side}`);
  const waitNames = (side, test, what) =>
    waitFor(async () => {
      const list = await names(side);
      return test(list) ? list : false;
    }, { timeout: 20000, what });

  // The themed dialog that opens next; answered by its first button.
  async function answerDialog(what) {
    const dialog = await waitFor(() => pageValue(s, openDialog), { timeout: 30000, what });
    if (dialog.id === 'confirmModal') await byId('btnConfirmConfirm').click();
    await waitInPage(s, (id) => !document.getElementById(id).classList.contains('active'), { what: 'the dialog to close' }, dialog.id);
    return dialog;
  }

  // A right-click on the row. When the driver's right button raises no
  // menu event in this web view, the same event is raised at the row's
  // middle, as the button would have.
  async function rightClick(side, name) {
    const target = await row(side, name);
    await s.actions().contextClick(target).perform();
    const opened = await waitInPage(s, () => document.getElementById('sftpContextMenu').classList.contains('active'), {
      timeout: 2000, what: 'the entry menu',
    }).catch(() => false);
    if (opened) return;
    await pageValue(s, (listId, rowName) => {
      const el = Array.from(document.querySelectorAll('#' + listId + ' .sftp-file')).find((r) => r.dataset.name === rowName);
      const box = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', {
        bubbles: true, cancelable: true, button: 2, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2,
      }));
    }, `sftpFiles${side}`, name);
    await waitInPage(s, () => document.getElementById('sftpContextMenu').classList.contains('active'), { what: 'the entry menu' });
  }

  async function typePath(side, text) {
    const box = await byId(`sftpPathInput${side}`);
    await box.clear();
    await box.sendKeys(text, Key.ENTER);
  }

  const screenshot = (name) => shoot(s, name);

  async function chooseHost(side, title) {
    await byId(`btnConnect${side}`).click();
    await waitInPage(s, () => document.getElementById('sftpHostSelectModal').classList.contains('active'), { what: 'the host picker' });
    const index = await pageValue(s, (want) => Array.from(document.querySelectorAll('#sftpHostList .sftp-host-item-name'))
      .findIndex((el) => el.textContent === want), title);
    if (index === -1) throw new Error(`no host named ${title} in the picker`);
    const items = await s.findElements(By.css('#sftpHostList .sftp-host-item'));
    await items[index].click();
  }

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-files-'));
    localDir = path.join(tmp, 'local');
    backDir = path.join(tmp, 'back');
    remoteDir = path.join(tmp, 'remote');
    for (const dir of [localDir, backDir, remoteDir]) fs.mkdirSync(dir);
    fs.writeFileSync(path.join(localDir, 'hello.txt'), CONTENT);

    sshd = await startSshd();
    bare = await startSshd({ sftp: false });
    app = await launch({ env: { PATH: `${sshd.bin}:${process.env.PATH}` } });
    s = app.session;
    // A password vault, so the catalogue stores the key sealed.
    await enterFreshHome(s, { password: VAULT_PASSWORD });
    assert.equal(await pageValue(s, () => window.vault.isUnlocked()), true);

    const hosts = [
      { name: 'Fixture SFTP', hostname: '127.0.0.1', port: sshd.port, username: sshd.user, privateKey: sshd.privateKey },
      { name: 'No SFTP', hostname: '127.0.0.1', port: bare.port, username: bare.user, privateKey: bare.privateKey },
    ];
    await pageValue(s, async (list) => {
      for (const host of list) await window.api.saveHost(host);
      window.state.hosts = await window.api.getHosts();
    }, hosts);
    // The key is stored sealed and handed back in plain while the vault is open.
    const stored = JSON.parse(fs.readFileSync(app.home.storeFile, 'utf8')).hosts;
    assert.equal(typeof stored[0].privateKey, 'object');
    await byId('sftpTab').click();
  });

  after(async () => {
    try {
      if (app) await app.stop();
    } finally {
      if (sshd) await sshd.stop();
      if (bare) await bare.stop();
      if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
    }
  });

  it('connects the left pane to this machine and the right pane to the saved host', async () => {
    await chooseHost('Left', 'Local Machine');
    await waitInPage(s, () => document.getElementById('leftHostName').textContent === 'Local Machine', { what: 'the local pane' });
    await typePath('Left', localDir);
    await waitNames('Left', (list) => list.includes('hello.txt'), 'hello.txt in the local pane');

    await byId('btnConnectRight').click();
    await waitInPage(s, () => document.getElementById('sftpHostSelectModal').classList.contains('active'), { what: 'the host picker' });
    await screenshot('file-browser-host-picker.png');
    await byId('btnCloseSftpHostSelect').click();
    await chooseHost('Right', 'Fixture SFTP');
    await waitInPage(s, () => document.getElementById('btnConnectRight').classList.contains('connected')
      && !document.querySelector('#sftpFilesRight .sftp-panel-loading'), {
      timeout: 30000, what: 'the SFTP pane to connect',
    }).catch(async (e) => {
      const error = await pageValue(s, () => document.getElementById('sftpFilesRight').textContent);
      throw new Error(`${e.message}: ${error}; sshd log: ${sshd.log()}`);
    });
    assert.equal(await pageValue(s, () => document.getElementById('rightHostName').textContent), 'Fixture SFTP');
    // The server's root is listed first.
    assert.ok((await names('Right')).includes('tmp'));
    // First use recorded the server in the known hosts of this home.
    const knownHosts = fs.readFileSync(path.join(app.home.env.HOME, '.ssh', 'known_hosts'), 'utf8');
    assert.match(knownHosts, new RegExp(`^\\[127\\.0\\.0\\.1\\]:${sshd.port} `, 'm'));

    // The server's system was read over the new connection (this machine
    // runs Debian).
    await waitInPage(s, () => {
      const host = window.state.hosts.find((h) => h.name === 'Fixture SFTP');
      const entry = window.detectedOS && window.detectedOS[host.id];
      return !!entry && entry.distro === 'debian' && !!document.querySelector('#rightOsIcon .os-debian');
    }, { what: 'the system logo in the pane header' });

    // Typed with backslashes: the path box takes them as slashes.
    await typePath('Right', remoteDir.replace(/\//g, '\\'));
    await waitInPage(s, (dir) => window.state.sftp.right.currentPath === dir, { what: 'the remote folder' }, remoteDir);
    assert.deepEqual(await names('Right'), []);
  });

  it('uploads a file from the left pane and lists it on the right', async () => {
    // Never let a step that went wrong upload into the server's root.
    assert.equal(await pageValue(s, () => window.state.sftp.right.currentPath), remoteDir);
    await row('Left', 'hello.txt').click();
    await byId('btnTransferRight').click();
    const summary = await answerDialog('the transfer summary');
    assert.deepEqual(summary, { id: 'confirmModal', title: 'Transfer complete', message: '1 file transferred.', detail: '' });
    await waitNames('Right', (list) => list.includes('hello.txt'), 'hello.txt on the server');
    assert.equal(fs.readFileSync(path.join(remoteDir, 'hello.txt'), 'utf8'), CONTENT);
    assert.equal(await byId('connectionStatus').getText(), 'Transferred 1 file(s) successfully.');
    await row('Right', 'hello.txt').click();
    const shot = await screenshot('file-browser.png');
    assert.ok(fs.statSync(shot).size > 0);
  });

  it('downloads it back into another local folder and into Downloads', async () => {
    await typePath('Left', backDir);
    await waitInPage(s, (dir) => window.state.sftp.left.currentPath === dir, { what: 'the local target folder' }, backDir);
    await row('Right', 'hello.txt').click();
    await byId('btnTransferLeft').click();
    const summary = await answerDialog('the transfer summary');
    assert.equal(summary.title, 'Transfer complete');
    await waitNames('Left', (list) => list.includes('hello.txt'), 'hello.txt in the local pane');
    assert.equal(fs.readFileSync(path.join(backDir, 'hello.txt'), 'utf8'), CONTENT);

    // A double-click saves into the Downloads folder and says where.
    await s.actions().doubleClick(await row('Right', 'hello.txt')).perform();
    const saved = await answerDialog('the download notice');
    assert.equal(saved.title, 'Download complete', saved.message);
    assert.equal(saved.message, 'Saved "hello.txt"');
    assert.ok(saved.detail.startsWith(app.home.env.HOME + '/'), saved.detail);
    assert.equal(fs.readFileSync(saved.detail, 'utf8'), CONTENT);

    // Again, from the entry menu: the first copy is kept and the second
    // gets a new name.
    await rightClick('Right', 'hello.txt');
    await s.findElement(By.css('#sftpContextMenu [data-action="download"]')).click();
    const again = await answerDialog('the second download notice');
    assert.equal(again.title, 'Download complete', again.message);
    assert.notEqual(again.detail, saved.detail);
    assert.equal(fs.readFileSync(again.detail, 'utf8'), CONTENT);
  });

  it('renames and deletes the file through the entry menu', async () => {
    await rightClick('Right', 'hello.txt');
    await screenshot('file-browser-entry-menu.png');
    await s.findElement(By.css('#sftpContextMenu [data-action="rename"]')).click();
    const prompt = await waitFor(() => pageValue(s, openDialog), { what: 'the rename prompt' });
    assert.equal(prompt.message, 'Enter new name:');
    const input = await byId('promptInput');
    await input.clear();
    await input.sendKeys('renamed.txt', Key.ENTER);
    await waitNames('Right', (list) => list.includes('renamed.txt') && !list.includes('hello.txt'), 'the renamed file');
    assert.deepEqual(fs.readdirSync(remoteDir), ['renamed.txt']);

    await rightClick('Right', 'renamed.txt');
    await s.findElement(By.css('#sftpContextMenu [data-action="delete"]')).click();
    const confirm = await answerDialog('the delete question');
    assert.equal(confirm.message, 'Delete "renamed.txt"?');
    await waitNames('Right', (list) => list.length === 0, 'the file to go');
    assert.deepEqual(fs.readdirSync(remoteDir), []);
  });

  it('a host without the SFTP subsystem fails in the pane while its terminal stays usable', async () => {
    const host = { hostname: '127.0.0.1', port: bare.port, username: bare.user, privateKey: bare.privateKey };
    const id = await pageValue(s, (h) => window.connectToHost(h), host);
    const waitScreen = (pattern, what) => waitSessionScreen(s, id, pattern, { what });
    await waitScreen(/[$#]\s*$/m, 'the remote prompt');

    await byId('sftpTab').click();
    await chooseHost('Right', 'No SFTP');
    await waitInPage(s, () => !!document.querySelector('#sftpFilesRight .sftp-panel-error'), {
      timeout: 30000, what: 'the error block',
    });
    const block = await pageValue(s, () => ({
      title: document.querySelector('#sftpFilesRight .sftp-panel-error-title').textContent,
      message: document.querySelector('#sftpFilesRight .sftp-panel-error-msg').textContent,
      retry: !!document.getElementById('sftpRetry-right'),
      header: document.getElementById('rightHostName').textContent,
      connectionId: window.state.sftp.right.connectionId,
    }));
    assert.equal(block.title, 'SFTP connection failed');
    assert.match(block.message, /^SFTP open failed: \[Session\(-?\d+\)\] /);
    assert.deepEqual({ ...block, title: undefined, message: undefined }, {
      title: undefined, message: undefined, retry: true, header: 'Connect to host...', connectionId: null,
    });
    await screenshot('file-browser-no-sftp.png');

    // The terminal to the same server still answers.
    await s.findElement(By.css(`.connection-tab[data-connection-id="${id}"]`)).click();
    const focused = await waitInPage(s, (cid) => {
      const terminals = window.state.terminals;
      const entry = terminals instanceof Map ? terminals.get(cid) : terminals[cid];
      entry.terminal.focus();
      const el = document.activeElement;
      return !!el && el.classList.contains('xterm-helper-textarea') && !!el.closest('#terminal-' + cid);
    }, { what: 'the terminal to take the focus' }, id);
    assert.equal(focused, true);
    // Only the remote shell turns the typed line into a line holding 42 alone.
    await s.actions().sendKeys('expr 50 - 8', Key.ENTER).perform();
    await waitScreen(/^42\s*$/m, 'the terminal to answer').catch(async (e) => {
      await screenshot('file-browser-terminal-failed.png');
      throw new Error(`${e.message}; screen: ${await pageValue(s, screenText, id)}`);
    });
    await pageValue(s, (cid) => window.closeConnection(cid), id);
  });
});
