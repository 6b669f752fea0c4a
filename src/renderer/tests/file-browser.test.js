'use strict';

// The two-pane file browser and its entry menu, on index.html with the
// bridge, the shared helpers, the view wiring and the OS detection. The
// core's file commands are answered by a small in-memory world that
// answers the way those commands do; the themed dialogs are replaced by
// recorders so each test decides the user's answers.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, settle, INDEX_HTML } = require('./load-page.js');
const { createFakePageApi } = require('./fake-page-api.js');

const SCRIPTS = [
  'shell-api.js',
  'renderer.d/00-globals.js',
  'renderer.d/05-page-access.js',
  'renderer.d/10-helpers.js',
  'renderer.d/30-views.js',
  'renderer.d/64-context-menus.js',
  'renderer.d/66-os-detect.js',
  'renderer.d/80-file-browser.js',
  'renderer.d/81-file-menu.js',
  'renderer.d/92-placeholders-ui.js',
];

const HOME = '/home/u';
const HOST = { id: 'h_1', name: 'web', hostname: 'web.example', port: 22, username: 'bob', privateKey: 'KEY' };

// Objects made in the page have the page's prototypes; compare their data.
function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

function childPath(folder, name) {
  return folder === '' || folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Entries as the core lists them (seconds, permission word).
function listed(folder, specs) {
  return specs.map((s) => ({
    name: s.name,
    path: childPath(folder, s.name),
    size: s.size || 0,
    isDirectory: !!s.dir,
    isSymlink: false,
    modified: s.modified === undefined ? 1700000000 : s.modified,
    permissions: s.permissions === undefined ? (s.dir ? 0o40755 : 0o100644) : s.permissions,
  }));
}

// local / remote: folder path -> entry specs. A folder not in the map
// fails to list, as a missing folder does.
function fileWorld(fake, { local = {}, remote = {} } = {}) {
  fake.reply('local_get_home', HOME);
  fake.on('local_list', ({ path: p }) => {
    if (!local[p]) return { success: false, files: [], error: 'No such file or directory (os error 2)' };
    return { success: true, files: listed(p, local[p]).map(({ permissions, ...rest }) => rest), error: null };
  });
  fake.on('sftp_list', ({ path: p }) => {
    if (!remote[p]) throw 'List failed: [SFTP(2)] no such file';
    return listed(p, remote[p]);
  });
  const ok = () => ({ success: true, error: null });
  for (const cmd of ['sftp_connect', 'sftp_disconnect', 'sftp_upload', 'sftp_mkdir', 'sftp_delete', 'sftp_rename',
    'sftp_remote_copy',
    'local_mkdir', 'local_delete', 'local_copy']) {
    fake.on(cmd, ok);
  }
  fake.on('sftp_download', ({ remotePath, localPath }) => ({
    success: true,
    error: null,
    localPath: localPath || HOME + '/Downloads/' + remotePath.split('/').pop(),
  }));
  fake.on('sftp_read_text_file', () => {
    throw 'Stat failed: [SFTP(2)] no such file';
  });
}

function documentParsed(page) {
  if (page.document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => page.document.addEventListener('DOMContentLoaded', () => resolve(), { once: true }));
}

async function boot(world = {}) {
  const fake = createFakePageApi();
  fileWorld(fake, world);
  const page = loadPage({ html: INDEX_HTML, fake, scripts: [] });
  await documentParsed(page);
  for (const file of SCRIPTS) page.runScript(file);
  page.run('cacheElements(); setupEventListeners();');

  const w = page.window;
  const shown = { alerts: [], themed: [], prompts: [], confirms: [] };
  const answers = { prompts: [], confirm: true };
  w.alert = (message) => shown.alerts.push(String(message));
  w.showAlert = async (message, options = {}) => {
    shown.themed.push({ message, ...options });
  };
  w.showPrompt = async (message, value, isPassword) => {
    shown.prompts.push({ message, value, isPassword: !!isPassword });
    return answers.prompts.length ? answers.prompts.shift() : null;
  };
  w.showConfirm = async (message, options = {}) => {
    shown.confirms.push({ message, ...options });
    return answers.confirm;
  };
  return { page, fake, w, doc: page.document, shown, answers };
}

function pane(w, side) {
  return w.state.sftp[side];
}

function rows(doc, side) {
  const id = side === 'left' ? 'sftpFilesLeft' : 'sftpFilesRight';
  return [...doc.querySelectorAll(`#${id} .sftp-file`)];
}

function rowNamed(doc, side, name) {
  return rows(doc, side).find((r) => r.querySelector('.sftp-file-name').textContent === name);
}

function fire(w, el, type, init = {}) {
  const Ctor = type === 'keydown' ? w.KeyboardEvent : w.MouseEvent;
  el.dispatchEvent(new Ctor(type, { bubbles: true, cancelable: true, ...init }));
}

function argsOf(fake, cmd) {
  return fake.callsOf(cmd).map((c) => c.args);
}

async function connectRemote(t, side, host = HOST) {
  await t.w.connectSftpPanel(side, host);
  await settle();
  return pane(t.w, side).connectionId;
}

describe('navigation', () => {
  test('a local pane opens at home; folders, Back and Refresh keep the history as the user walked', async () => {
    const t = await boot({
      local: {
        [HOME]: [{ name: 'a', dir: true }, { name: 'notes.txt', size: 1536 }],
        [HOME + '/a']: [{ name: 'b', dir: true }],
        [HOME + '/a/b']: [],
      },
    });
    await t.w.connectLocalPanel('left');
    assert.deepEqual(argsOf(t.fake, 'local_list'), [{ path: HOME }]);
    assert.equal(t.doc.getElementById('leftHostName').textContent, 'Local Machine');
    assert.equal(t.doc.getElementById('sftpPathInputLeft').value, HOME);

    const file = rowNamed(t.doc, 'left', 'notes.txt');
    assert.equal(file.querySelector('.sftp-file-size').textContent, '1.5 KB');
    assert.equal(file.querySelector('.sftp-file-kind').textContent, 'Text');
    assert.equal(rowNamed(t.doc, 'left', 'a').querySelector('.sftp-file-size').textContent, '--');

    fire(t.w, rowNamed(t.doc, 'left', 'a'), 'dblclick');
    await settle();
    fire(t.w, rowNamed(t.doc, 'left', 'b'), 'dblclick');
    await settle();
    assert.equal(pane(t.w, 'left').currentPath, HOME + '/a/b');

    t.doc.getElementById('btnSftpRefreshLeft').click();
    await settle();
    assert.deepEqual(plain(pane(t.w, 'left').history), [HOME, HOME + '/a']);

    await t.w.sftpGoBack('left');
    assert.equal(pane(t.w, 'left').currentPath, HOME + '/a');
    await t.w.sftpGoBack('left');
    assert.equal(pane(t.w, 'left').currentPath, HOME);
    const listsBefore = t.fake.callsOf('local_list').length;
    await t.w.sftpGoBack('left');
    assert.equal(pane(t.w, 'left').currentPath, HOME);
    assert.equal(t.fake.callsOf('local_list').length, listsBefore);
  });

  test('the parent row leads one folder up and is absent at the root', async () => {
    const cases = [
      ['/home/user', '/home'],
      ['/home', '/'],
      ['/', null],
    ];
    const remote = { '/': [], '/home': [], '/home/user': [] };
    for (const [folder, parent] of cases) {
      const t = await boot({ remote });
      await connectRemote(t, 'right');
      await t.w.sftpNavigate('right', folder);
      const up = rowNamed(t.doc, 'right', '..');
      if (parent === null) {
        assert.equal(up, undefined, folder);
        continue;
      }
      assert.equal(up.querySelector('.sftp-file-kind').textContent, 'Parent');
      fire(t.w, up, 'dblclick');
      await settle();
      assert.equal(pane(t.w, 'right').currentPath, parent, folder);
    }
  });

  test('a failed listing alerts and leaves the pane where it was', async () => {
    const t = await boot({ remote: { '/': [{ name: 'etc', dir: true }] } });
    await connectRemote(t, 'right');
    const shown = await t.w.sftpNavigate('right', '/nope');
    assert.equal(shown, false);
    assert.deepEqual(t.shown.alerts, ['Failed to list directory: List failed: [SFTP(2)] no such file']);
    assert.equal(pane(t.w, 'right').currentPath, '/');
    assert.ok(rowNamed(t.doc, 'right', 'etc'));
  });

  test('what is typed into the path box is cleaned of backslashes; paths from the server are sent as listed', async () => {
    const remote = { '/': [], '/srv': [{ name: 'a\\b', dir: true }], '/srv/data': [], '/srv/a\\b': [] };
    const typed = [
      ['\\srv\\data\\', '/srv/data'],
      ['  /srv//data/ ', '/srv/data'],
      ['data', '/srv/data'],
      ['   ', '/srv'],
      ['/', '/'],
    ];
    for (const [text, expected] of typed) {
      const t = await boot({ remote });
      await connectRemote(t, 'right');
      await t.w.sftpNavigate('right', '/srv');
      const box = t.doc.getElementById('sftpPathInputRight');
      box.value = text;
      fire(t.w, box, 'keydown', { key: 'Enter' });
      await settle();
      assert.equal(argsOf(t.fake, 'sftp_list').pop().path, expected, JSON.stringify(text));
    }

    const t = await boot({ remote });
    await connectRemote(t, 'right');
    await t.w.sftpNavigate('right', '/srv');
    fire(t.w, rowNamed(t.doc, 'right', 'a\\b'), 'dblclick');
    await settle();
    assert.equal(argsOf(t.fake, 'sftp_list').pop().path, '/srv/a\\b');
  });

  test('Home lists the local home on a local pane and / on a remote one', async () => {
    const t = await boot({ local: { [HOME]: [], '/tmp': [] }, remote: { '/': [], '/srv': [] } });
    await t.w.connectLocalPanel('left');
    await t.w.sftpNavigate('left', '/tmp');
    t.doc.getElementById('btnSftpHomeLeft').click();
    await settle();
    assert.equal(pane(t.w, 'left').currentPath, HOME);

    await connectRemote(t, 'right');
    await t.w.sftpNavigate('right', '/srv');
    t.doc.getElementById('btnSftpHomeRight').click();
    await settle();
    assert.equal(pane(t.w, 'right').currentPath, '/');
  });
});

describe('connecting', () => {
  test('a host connects with a fresh id and its key; the header and buttons follow', async () => {
    const t = await boot({ remote: { '/': [{ name: 'etc', dir: true }] } });
    const id = await connectRemote(t, 'right');
    assert.match(id, /^[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}$/);
    const [call] = argsOf(t.fake, 'sftp_connect');
    assert.equal(call.connectionId, id);
    assert.equal(call.host.privateKey, 'KEY');
    assert.equal(t.shown.prompts.length, 0);
    assert.equal(t.doc.getElementById('rightHostName').textContent, 'web');
    assert.ok(t.doc.getElementById('btnConnectRight').classList.contains('connected'));
    assert.ok(!t.doc.getElementById('btnDisconnectRight').classList.contains('hidden'));
    assert.deepEqual(argsOf(t.fake, 'sftp_list'), [{ connectionId: id, path: '/' }]);
  });

  test('connecting a pane again first closes the connection it held', async () => {
    const t = await boot({ remote: { '/': [] } });
    const first = await connectRemote(t, 'right');
    const second = await connectRemote(t, 'right', { ...HOST, id: 'h_2', name: 'db' });
    assert.notEqual(first, second);
    const order = t.fake.calls.map((c) => c.cmd + ':' + (c.args.connectionId || ''));
    assert.ok(order.indexOf('sftp_disconnect:' + first) < order.indexOf('sftp_connect:' + second));
  });

  test('a host without secrets asks for a password; cancel leaves the empty pane', async () => {
    const t = await boot({ remote: { '/': [] } });
    const bare = { id: 'h_3', name: 'bare', hostname: 'b.example', username: 'eve' };
    await t.w.connectSftpPanel('left', bare);
    await settle();
    assert.deepEqual(t.shown.prompts, [{ message: 'Enter password for eve@b.example:', value: '', isPassword: true }]);
    assert.equal(t.fake.callsOf('sftp_connect').length, 0);
    assert.equal(pane(t.w, 'left').connectionId, null);
    assert.equal(t.doc.getElementById('leftHostName').textContent, 'Connect to host...');
    assert.ok(t.doc.querySelector('#sftpFilesLeft .sftp-empty-state'));

    t.answers.prompts.push('s3cret');
    await t.w.connectSftpPanel('left', bare);
    await settle();
    assert.equal(argsOf(t.fake, 'sftp_connect')[0].host.password, 's3cret');
  });

  test('a failed connect shows the core text in the error block, escaped, with a retry', async () => {
    const t = await boot({ remote: { '/': [] } });
    t.fake.on('sftp_connect', () => ({ success: false, error: 'SFTP open failed: [Session(-31)] <b>unable</b>' }));
    await t.w.connectSftpPanel('right', HOST);
    await settle();
    const block = t.doc.querySelector('#sftpFilesRight .sftp-panel-error');
    assert.equal(block.querySelector('.sftp-panel-error-title').textContent, 'SFTP connection failed');
    assert.equal(block.querySelector('.sftp-panel-error-msg').textContent, 'SFTP open failed: [Session(-31)] <b>unable</b>');
    assert.equal(block.querySelector('b'), null);
    assert.equal(pane(t.w, 'right').connectionId, null);
    assert.equal(t.doc.getElementById('rightHostName').textContent, 'Connect to host...');

    t.fake.on('sftp_connect', () => ({ success: true, error: null }));
    t.doc.getElementById('sftpRetry-right').click();
    await settle();
    assert.equal(t.fake.callsOf('sftp_connect').length, 2);
    assert.ok(pane(t.w, 'right').connectionId);
  });

  test('a keychain key is used instead of asking for a password', async () => {
    const t = await boot({ remote: { '/': [] } });
    t.w.keychainState = { keys: [{ id: 'k_1', content: 'CHAIN-KEY', passphrase: 'pp' }] };
    await t.w.connectSftpPanel('left', { id: 'h_4', name: 'k', hostname: 'k.example', username: 'kim', keychainKeyId: 'k_1' });
    await settle();
    assert.equal(t.shown.prompts.length, 0);
    const host = argsOf(t.fake, 'sftp_connect')[0].host;
    assert.equal(host.privateKey, 'CHAIN-KEY');
    assert.equal(host.passphrase, 'pp');
  });

  test('the system is learned from os-release once, quietly, and drawn in the header', async () => {
    const t = await boot({ remote: { '/': [] } });
    t.fake.on('sftp_read_text_file', ({ remotePath }) => {
      if (remotePath === '/etc/os-release') throw 'Refusing to follow a symlink on the remote path (security).';
      return 'PRETTY_NAME="Debian GNU/Linux 12"\nID=debian\n';
    });
    await connectRemote(t, 'right');
    await settle(6);
    assert.deepEqual(argsOf(t.fake, 'sftp_read_text_file').map((a) => a.remotePath), ['/etc/os-release', '/usr/lib/os-release']);
    assert.deepEqual(plain(t.w.detectedOS.h_1), { os: 'linux', distro: 'debian' });
    assert.ok(t.doc.querySelector('#rightOsIcon .os-debian'));

    // Known now: the next connect reads nothing.
    await connectRemote(t, 'left');
    await settle(6);
    assert.equal(t.fake.callsOf('sftp_read_text_file').length, 2);
    assert.ok(t.doc.querySelector('#leftOsIcon .os-debian'));
  });

  test('disconnect resets the pane to its empty state', async () => {
    const t = await boot({ remote: { '/': [] } });
    const id = await connectRemote(t, 'right');
    t.doc.getElementById('btnDisconnectRight').click();
    await settle();
    assert.deepEqual(argsOf(t.fake, 'sftp_disconnect'), [{ connectionId: id }]);
    assert.equal(pane(t.w, 'right').connectionId, null);
    assert.ok(t.doc.getElementById('btnDisconnectRight').classList.contains('hidden'));
    assert.equal(t.doc.getElementById('sftpPathInputRight').value, '/');
    assert.ok(t.doc.querySelector('#sftpFilesRight .sftp-empty-state'));
  });
});

describe('transfers', () => {
  const local = { [HOME]: [{ name: 'report.pdf', size: 10 }], '/tmp': [{ name: 'x.log' }] };
  const remote = { '/': [], '/srv': [{ name: 'data.bin', size: 5 }], '/var': [{ name: 'in.txt' }] };

  async function setUp(leftKind, rightKind) {
    const t = await boot({ local, remote });
    if (leftKind === 'local') await t.w.connectLocalPanel('left');
    else await connectRemote(t, 'left');
    if (rightKind === 'local') await t.w.connectLocalPanel('right');
    else await connectRemote(t, 'right', { ...HOST, id: 'h_2' });
    await t.w.sftpNavigate('left', leftKind === 'local' ? HOME : '/srv');
    await t.w.sftpNavigate('right', rightKind === 'local' ? '/tmp' : '/var');
    return t;
  }

  test('each direction calls its command with the right arguments', async () => {
    const cases = [
      ['local', 'local', HOME + '/report.pdf', (t) => [['local_copy', { source: HOME + '/report.pdf', destination: '/tmp/report.pdf' }]]],
      ['local', 'remote', HOME + '/report.pdf', (t) => [['sftp_upload', {
        connectionId: pane(t.w, 'right').connectionId, localPath: HOME + '/report.pdf', remotePath: '/var/report.pdf',
      }]]],
      ['remote', 'local', '/srv/data.bin', (t) => [['sftp_download', {
        connectionId: pane(t.w, 'left').connectionId, remotePath: '/srv/data.bin', localPath: '/tmp/data.bin',
      }]]],
    ];
    for (const [from, to, source, expected] of cases) {
      const t = await setUp(from, to);
      fire(t.w, rows(t.doc, 'left').find((r) => r.dataset.path === source), 'click');
      await t.w.sftpTransfer('left', 'right');
      const work = t.fake.calls
        .filter((c) => ['local_copy', 'sftp_upload', 'sftp_download'].includes(c.cmd))
        .map((c) => [c.cmd, c.args]);
      assert.deepEqual(work, expected(t), `${from} -> ${to}`);
      assert.deepEqual(t.shown.themed.pop(), { message: '1 file transferred.', title: 'Transfer complete' });
      assert.equal(t.doc.getElementById('connectionStatus').textContent, 'Transferred 1 file(s) successfully.');
      assert.equal(pane(t.w, 'left').selectedFiles.size, 0);
      assert.ok(t.doc.getElementById('loadingOverlay').classList.contains('hidden'));
    }
  });

  test('host to host is one copy in the core, from one connection to the other', async () => {
    const t = await setUp('remote', 'remote');
    fire(t.w, rowNamed(t.doc, 'left', 'data.bin'), 'click');
    await t.w.sftpTransfer('left', 'right');
    assert.deepEqual(argsOf(t.fake, 'sftp_remote_copy'), [{
      connectionId: pane(t.w, 'left').connectionId,
      remotePath: '/srv/data.bin',
      toConnectionId: pane(t.w, 'right').connectionId,
      toPath: '/var/data.bin',
    }]);
    for (const cmd of ['sftp_download', 'sftp_upload', 'local_delete', 'local_copy']) {
      assert.equal(t.fake.callsOf(cmd).length, 0, cmd);
    }
    assert.equal(t.shown.themed.pop().title, 'Transfer complete');
  });

  test('every selected entry is tried; failures are counted with the last error', async () => {
    const t = await setUp('local', 'remote');
    t.fake.on('sftp_upload', ({ localPath }) => (localPath.endsWith('bad')
      ? { success: false, error: 'Open local failed: Is a directory (os error 21)' }
      : { success: true, error: null }));
    const p = pane(t.w, 'left');
    p.selectedFiles = new Set([HOME + '/bad', HOME + '/report.pdf', HOME + '/..']);
    await t.w.sftpTransfer('left', 'right');
    assert.deepEqual(argsOf(t.fake, 'sftp_upload').map((a) => a.localPath), [HOME + '/bad', HOME + '/report.pdf']);
    const summary = t.shown.themed.pop();
    assert.equal(summary.message, '1 succeeded, 2 failed.');
    assert.match(summary.detail, /^Last error: .*"\.\."/);
  });

  test('refusals before any work: a pane not connected, nothing selected', async () => {
    const t = await boot({ local });
    await t.w.connectLocalPanel('left');
    await t.w.sftpTransfer('left', 'right');
    assert.deepEqual(t.shown.themed.pop(), { message: 'Both panels must be connected to transfer files.', title: 'Transfer' });
    await t.w.connectLocalPanel('right');
    await t.w.sftpTransfer('left', 'right');
    assert.deepEqual(t.shown.themed.pop(), { message: 'Select files to transfer.', title: 'Transfer' });
    assert.equal(t.fake.callsOf('local_copy').length, 0);
  });

  test('a single download asks the core for the Downloads folder and shows where the file went', async () => {
    const t = await boot({ remote: { '/': [], '/srv': [{ name: 'data.bin' }] } });
    const id = await connectRemote(t, 'right');
    await t.w.sftpNavigate('right', '/srv');
    fire(t.w, rowNamed(t.doc, 'right', 'data.bin'), 'dblclick');
    await settle();
    const [call] = argsOf(t.fake, 'sftp_download');
    assert.equal(call.connectionId, id);
    assert.equal(call.remotePath, '/srv/data.bin');
    assert.equal(call.localPath, undefined);
    assert.deepEqual(t.shown.themed.pop(), {
      message: 'Saved "data.bin"', title: 'Download complete', detail: HOME + '/Downloads/data.bin',
    });

    t.fake.on('sftp_download', () => ({ success: false, error: 'Remote path is not a regular file (device/dir/fifo refused).' }));
    await t.w.sftpDownload('right', '/srv/data.bin');
    assert.deepEqual(t.shown.themed.pop(), {
      message: 'Remote path is not a regular file (device/dir/fifo refused).', title: 'Download failed', danger: true,
    });
  });

  test('upload sends the picked file into the folder shown', async () => {
    const t = await boot({ remote: { '/': [], '/srv': [] } });
    const id = await connectRemote(t, 'right');
    await t.w.sftpNavigate('right', '/srv');
    t.fake.dialogAnswers.open = '/home/u/pics/cat.png';
    await t.w.sftpUpload('right');
    assert.deepEqual(plain(t.fake.dialogCalls[0].args[0]), { multiple: false, directory: false, title: 'Select a file to upload' });
    assert.deepEqual(argsOf(t.fake, 'sftp_upload'), [{ connectionId: id, localPath: '/home/u/pics/cat.png', remotePath: '/srv/cat.png' }]);
    assert.deepEqual(t.shown.themed.pop(), { message: 'Uploaded "cat.png"', title: 'Upload complete', detail: '/srv/cat.png' });

    t.fake.dialogAnswers.open = null;
    await t.w.sftpUpload('right');
    assert.equal(t.fake.callsOf('sftp_upload').length, 1);
  });
});

describe('names from the user', () => {
  const remote = { '/': [], '/srv': [{ name: 'old.txt' }] };

  test('new folder: a plain name or a full path is created; a name that reaches another folder is refused', async () => {
    const cases = [
      ['fresh', '/srv/fresh'],
      ['  spaced  ', '/srv/spaced'],
      ['/opt/new', '/opt/new'],
      ['a/b', null],
      ['..', null],
      ['.', null],
      ['/srv/../etc', null],
    ];
    for (const [typed, expected] of cases) {
      const t = await boot({ remote });
      const id = await connectRemote(t, 'right');
      await t.w.sftpNavigate('right', '/srv');
      t.answers.prompts.push(typed);
      await t.w.sftpNewFolder('right');
      assert.equal(t.shown.prompts[0].value, '/srv/');
      const made = argsOf(t.fake, 'sftp_mkdir');
      if (expected) {
        assert.deepEqual(made, [{ connectionId: id, path: expected }], typed);
      } else {
        assert.deepEqual(made, [], typed);
        assert.equal(t.shown.themed.pop().title, 'New Folder', typed);
      }
    }
  });

  test('rename: a slash or a dot name is refused; a good name renames within the folder', async () => {
    const cases = [
      ['new.txt', '/srv/new.txt'],
      ['sub/new.txt', null],
      ['.', null],
      ['..', null],
      ['old.txt', null], // unchanged: nothing to do, nothing said
      ['', null],
    ];
    for (const [typed, expected] of cases) {
      const t = await boot({ remote });
      const id = await connectRemote(t, 'right');
      await t.w.sftpNavigate('right', '/srv');
      const entry = pane(t.w, 'right').files[0];
      t.w.showSftpContextMenu(10, 10, 'right', entry);
      t.answers.prompts.push(typed);
      await t.w.handleSftpContextAction('rename');
      assert.equal(t.shown.prompts[0].value, 'old.txt');
      const renames = argsOf(t.fake, 'sftp_rename');
      if (expected) {
        assert.deepEqual(renames, [{ connectionId: id, from: '/srv/old.txt', to: expected }]);
      } else {
        assert.deepEqual(renames, [], typed);
        const refused = ['sub/new.txt', '.', '..'].includes(typed);
        assert.equal(t.shown.themed.length, refused ? 1 : 0, typed);
      }
    }
  });
});

describe('entry menu', () => {
  async function remoteWithLocal({ otherConnected = true } = {}) {
    const t = await boot({
      local: { [HOME]: [{ name: 'l.txt' }] },
      remote: { '/': [], '/srv': [{ name: 'logs', dir: true }, { name: 'run.sh', permissions: 0o100755 }, { name: 'raw' , permissions: null }] },
    });
    const id = await connectRemote(t, 'right');
    await t.w.sftpNavigate('right', '/srv');
    if (otherConnected) await t.w.connectLocalPanel('left');
    return { ...t, id, entry: (name) => pane(t.w, 'right').files.find((f) => f.name === name) };
  }

  test('Copy to Target is dimmed without a second pane; Permissions shows only on a remote pane', async () => {
    const t = await remoteWithLocal({ otherConnected: false });
    const menu = t.doc.getElementById('sftpContextMenu');
    const item = (action) => menu.querySelector(`[data-action="${action}"]`);
    fire(t.w, rowNamed(t.doc, 'right', 'run.sh'), 'contextmenu', { clientX: 30, clientY: 40 });
    assert.ok(menu.classList.contains('active'));
    assert.equal(item('copyToTarget').style.pointerEvents, 'none');
    assert.equal(item('copyToTarget').style.opacity, '0.5');
    assert.notEqual(item('permissions').style.display, 'none');
    assert.equal(t.w.sftpContextFile.path, '/srv/run.sh');

    await t.w.connectLocalPanel('left');
    fire(t.w, rowNamed(t.doc, 'left', 'l.txt'), 'contextmenu', { clientX: 30, clientY: 40 });
    assert.equal(item('permissions').style.display, 'none');
    assert.equal(item('copyToTarget').style.pointerEvents, '');
  });

  test('right-clicking inside a selection keeps it; Copy to Target then sends only that entry', async () => {
    const t = await remoteWithLocal();
    fire(t.w, rowNamed(t.doc, 'right', 'run.sh'), 'click');
    fire(t.w, rowNamed(t.doc, 'right', 'raw'), 'click', { ctrlKey: true });
    fire(t.w, rowNamed(t.doc, 'right', 'raw'), 'contextmenu');
    assert.deepEqual([...pane(t.w, 'right').selectedFiles], ['/srv/run.sh', '/srv/raw']);
    t.doc.querySelector('#sftpContextMenu [data-action="copyToTarget"]').click();
    await settle(6);
    assert.deepEqual(argsOf(t.fake, 'sftp_download').map((a) => [a.remotePath, a.localPath]), [['/srv/raw', HOME + '/raw']]);
    assert.ok(!t.doc.getElementById('sftpContextMenu').classList.contains('active'));
  });

  test('Delete asks first and removes a folder with its contents', async () => {
    const t = await remoteWithLocal();
    t.w.showSftpContextMenu(0, 0, 'right', t.entry('logs'));
    t.answers.confirm = false;
    await t.w.handleSftpContextAction('delete');
    assert.equal(t.fake.callsOf('sftp_delete').length, 0);
    assert.deepEqual(t.shown.confirms[0], {
      message: 'Delete folder "logs" and all its contents?', title: 'Delete', okText: 'Delete', danger: true,
    });
    t.answers.confirm = true;
    t.w.showSftpContextMenu(0, 0, 'right', t.entry('logs'));
    await t.w.handleSftpContextAction('delete');
    assert.deepEqual(argsOf(t.fake, 'sftp_delete'), [{ connectionId: t.id, path: '/srv/logs', isDirectory: true }]);

    t.fake.on('local_delete', () => ({ success: false, error: 'Permission denied (os error 13)' }));
    t.w.showSftpContextMenu(0, 0, 'left', pane(t.w, 'left').files[0]);
    await t.w.handleSftpContextAction('delete');
    assert.equal(t.shown.confirms.pop().message, 'Delete "l.txt"?');
    assert.deepEqual(argsOf(t.fake, 'local_delete'), [{ path: HOME + '/l.txt', isDirectory: false }]);
    assert.equal(t.shown.alerts.pop(), 'Delete failed: Permission denied (os error 13)');
  });

  test('Permissions suggests the current mode and checks the answer', async () => {
    const cases = [
      ['run.sh', '755', '755', 'Failed to change permissions: chmod not yet implemented'],
      ['raw', '644', '75a', 'Invalid permissions format. Use 3 digits (0-7), e.g., 755'],
      ['raw', '644', '75555555', 'Invalid permissions format. Use 3 digits (0-7), e.g., 755'],
      ['raw', '644', null, undefined],
    ];
    for (const [name, suggested, typed, alert] of cases) {
      const t = await remoteWithLocal();
      t.w.showSftpContextMenu(0, 0, 'right', t.entry(name));
      t.answers.prompts.push(typed);
      await t.w.handleSftpContextAction('permissions');
      assert.equal(t.shown.prompts[0].value, suggested, name);
      assert.equal(t.shown.alerts.pop(), alert, String(typed));
    }
  });

  test('Open lists a folder and downloads a file; rename on the local pane is refused', async () => {
    const t = await remoteWithLocal();
    t.w.showSftpContextMenu(0, 0, 'right', t.entry('logs'));
    t.fake.on('sftp_list', ({ path: p }) => (p === '/srv/logs' ? [] : listed(p, [])));
    await t.w.handleSftpContextAction('open');
    assert.equal(pane(t.w, 'right').currentPath, '/srv/logs');

    t.w.showSftpContextMenu(0, 0, 'left', pane(t.w, 'left').files[0]);
    t.answers.prompts.push('m.txt');
    await t.w.handleSftpContextAction('rename');
    assert.equal(t.shown.alerts.pop(), 'Local rename not yet implemented');
  });
});

describe('escaping', () => {
  test('names and host fields from outside reach the page as text', async () => {
    const evil = '<img src=x onerror="window.pwned=1">';
    const t = await boot({ remote: { '/': [{ name: evil }, { name: evil + '.d', dir: true }] } });
    await connectRemote(t, 'right');
    assert.equal(t.doc.querySelector('#sftpFilesRight img'), null);
    assert.ok(rowNamed(t.doc, 'right', evil));
    assert.equal(rowNamed(t.doc, 'right', evil).dataset.name, evil);

    t.w.state.hosts = [{ id: 'h_9', name: evil, hostname: '<b>h</b>', username: '<i>u</i>' }];
    t.w.openSftpHostSelect('left');
    const items = [...t.doc.querySelectorAll('#sftpHostList .sftp-host-item')];
    assert.equal(items.length, 2);
    assert.equal(items[0].querySelector('.sftp-host-item-name').textContent, 'Local Machine');
    assert.equal(items[1].querySelector('.sftp-host-item-name').textContent, evil);
    assert.equal(items[1].querySelector('.sftp-host-item-sub').textContent, '<i>u</i>@<b>h</b>');
    assert.equal(t.doc.querySelector('#sftpHostList img, #sftpHostList b, #sftpHostList i'), null);
    assert.equal(t.w.pwned, undefined);
  });

  test('choosing in the host picker connects the pane it was opened for', async () => {
    const t = await boot({ local: { [HOME]: [] }, remote: { '/': [] } });
    t.w.state.hosts = [HOST];
    t.w.openSftpHostSelect('right');
    assert.ok(t.doc.getElementById('sftpHostSelectModal').classList.contains('active'));
    t.doc.querySelectorAll('#sftpHostList .sftp-host-item')[1].click();
    await settle();
    assert.ok(!t.doc.getElementById('sftpHostSelectModal').classList.contains('active'));
    assert.equal(argsOf(t.fake, 'sftp_connect')[0].host.hostname, 'web.example');
    assert.ok(pane(t.w, 'right').connectionId);

    t.w.openSftpHostSelect('left');
    t.doc.querySelectorAll('#sftpHostList .sftp-host-item')[0].click();
    await settle();
    assert.equal(pane(t.w, 'left').connectionId, 'local');
  });
});

describe('formatting', () => {
  test('sizes and kinds', async () => {
    const t = await boot();
    const sizes = [[0, '0 B'], [undefined, '0 B'], [500, '500 B'], [1024, '1 KB'], [1536, '1.5 KB'],
      [1048576 * 3.25, '3.3 MB'], [1024 ** 4 * 2, '2048 GB']];
    for (const [bytes, expected] of sizes) assert.equal(t.w.formatFileSize(bytes), expected, String(bytes));
    const kinds = [['a.TXT', 'Text'], ['x.tar.gz', 'Archive'], ['Makefile', 'File'], ['yaml', 'YAML'], ['a.unknown', 'File']];
    for (const [name, expected] of kinds) assert.equal(t.w.getFileKind(name), expected, name);
    assert.equal(t.w.formatDate(new Date('nope')), '');
  });
});
