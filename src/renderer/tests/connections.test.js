'use strict';

// Sessions on the page: the session bridge methods, the SSH connect road
// with its progress and failure card, closing, local shell and serial
// tabs, and the paste and key routing of the session emulators. The
// emulator itself cannot render in jsdom; a small recording fake stands in
// for it through the same globals.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, documentReady, settle, rendererFragments, INDEX_HTML } = require('./load-page.js');
const { createFakePageApi } = require('./fake-page-api.js');

const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

// The session code and everything it stands on. The other session parts
// (tabs, split view, menus, detection, histories) are left out: the session
// code must work without them, and tests spy on the few it calls.
const FRAGMENTS = rendererFragments((name) => !/^6[2-9]/.test(name));

function installFakeEmulator(window, { webglFails = false } = {}) {
  const made = [];
  class FakeTerminal {
    constructor(options) {
      this.options = { ...options };
      this.cols = 80;
      this.rows = 24;
      this.modes = { bracketedPasteMode: false };
      this.written = [];
      this.dataHandlers = [];
      this.keyHandler = null;
      this.addons = [];
      this.disposed = false;
      this.selection = '';
      this.focusCount = 0;
      made.push(this);
    }
    loadAddon(addon) {
      if (addon.failOnLoad) throw new Error('WebGL2 not supported');
      this.addons.push(addon);
    }
    open(element) {
      this.element = element;
    }
    write(data) {
      this.written.push(data);
    }
    onData(cb) {
      this.dataHandlers.push(cb);
      return { dispose() {} };
    }
    onResize() {
      return { dispose() {} };
    }
    attachCustomKeyEventHandler(fn) {
      this.keyHandler = fn;
    }
    getSelection() {
      return this.selection;
    }
    selectAll() {
      this.allSelected = true;
    }
    focus() {
      this.focusCount++;
    }
    dispose() {
      this.disposed = true;
    }
    // What the user types, as the emulator reports it.
    type(data) {
      for (const cb of this.dataHandlers) cb(data);
    }
    // A key event through the page's key hook; answers whether the emulator
    // would go on to handle it.
    key(init) {
      return this.keyHandler({
        type: 'keydown',
        ctrlKey: false,
        shiftKey: false,
        altKey: false,
        preventDefault() {},
        stopPropagation() {},
        ...init,
      });
    }
    text() {
      return this.written.join('');
    }
  }
  class FakeFitAddon {
    fit() {}
  }
  class FakeSearchAddon {}
  window.Terminal = FakeTerminal;
  window.FitAddon = FakeFitAddon;
  window.SearchAddon = FakeSearchAddon;
  if (webglFails) {
    window.WebglAddon = class {
      constructor() {
        this.failOnLoad = true;
      }
      onContextLoss() {}
    };
  }
  return made;
}

async function bootSessions(options = {}) {
  const page = loadPage({ html: INDEX_HTML, scripts: [] });
  await documentReady(page);
  const terminals = installFakeEmulator(page.window, options);
  for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
  page.window.cacheElements();
  page.terminals = terminals;
  page.spies = {};
  for (const name of ['captureTypedInput', 'addToSessionHistory', 'renderConnectionTabs']) {
    const calls = [];
    page.spies[name] = calls;
    page.window[name] = (...args) => {
      calls.push(args);
    };
  }
  return page;
}

const byId = (page, id) => page.document.getElementById(id);
// Page objects come from another realm; compare their data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const record = (page, id) => page.window.state.connections.find((c) => c.id === id);
const emulator = (page, id) => page.window.state.terminals.get(id).terminal;

function stepStatus(page, step) {
  const item = page.document.querySelector(`#connProgressSteps [data-step="${step}"]`);
  return ['pending', 'active', 'done', 'failed'].find((s) => item.classList.contains(s));
}

function cardHidden(page) {
  return byId(page, 'connectionProgressCard').classList.contains('hidden');
}

function pressEscape(page) {
  const event = new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  page.document.body.dispatchEvent(event);
  return event;
}

const HOST = { id: 'h_1', name: 'web', hostname: 'example.org', port: 2222, username: 'ana', password: 'pw' };

// ---------------------------------------------------------------------------

describe('session bridge methods', () => {
  function bridgePage(fake = createFakePageApi()) {
    return loadPage({ fake, scripts: ['shell-api.js'] });
  }

  test('sshConnect decrypts envelopes while the vault is open and drops the ones that fail', async () => {
    const page = bridgePage();
    page.fake.reply('ssh_connect', { success: true, error: null });
    const envelope = (tag) => ({ v: 1, iv: 'iv', ct: tag });
    page.window.vault = {
      isUnlocked: () => true,
      isEnvelope: (x) => !!x && typeof x === 'object' && x.v === 1,
      decrypt: async (blob, opts) => {
        assert.equal(opts.asJson, false);
        if (blob.ct === 'bad') throw new Error('OperationError');
        return 'plain-' + blob.ct;
      },
    };
    const host = { hostname: 'h', username: 'u', password: envelope('pw'), privateKey: envelope('bad'), passphrase: 'pp' };
    const answer = await page.window.api.sshConnect('c-1', host);
    assert.deepEqual(answer, { success: true, error: null });
    const sent = page.fake.callsOf('ssh_connect')[0].args;
    assert.equal(sent.connectionId, 'c-1');
    assert.equal(sent.host.password, 'plain-pw');
    assert.equal('privateKey' in sent.host, false);
    assert.equal(sent.host.passphrase, 'pp');
    // The caller's record keeps its envelopes.
    assert.deepEqual(host.password, envelope('pw'));
  });

  test('sshConnect never sends an envelope while the vault is locked or absent', async () => {
    for (const vault of [undefined, { isUnlocked: () => false, isEnvelope: () => true, decrypt: async () => 'x' }]) {
      const page = bridgePage();
      page.fake.reply('ssh_connect', { success: true, error: null });
      page.window.vault = vault;
      await page.window.api.sshConnect('c-1', { hostname: 'h', username: 'u', password: { v: 1 }, privateKey: 'KEY' });
      const sent = page.fake.callsOf('ssh_connect')[0].args.host;
      assert.equal('password' in sent, false);
      assert.equal(sent.privateKey, 'KEY');
    }
  });

  test('connect and spawn turn odd answers and rejections into failure records', async () => {
    const cases = [
      ['sshConnect', 'ssh_connect', ['c', { hostname: 'h', username: 'u' }]],
      ['localTerminalSpawn', 'local_terminal_spawn', ['c', 'cmd']],
    ];
    for (const [method, command, args] of cases) {
      const page = bridgePage();
      page.fake.reply(command, null);
      assert.deepEqual(plain(await page.window.api[method](...args)), { success: false, error: 'Invalid response from backend' });
      page.fake.fail(command, 'Task error: boom');
      assert.deepEqual(plain(await page.window.api[method](...args)), { success: false, error: 'Task error: boom' });
    }
  });

  test('localTerminalWrite sends text, decodes bytes and refuses a missing payload', async () => {
    const page = bridgePage();
    page.fake.reply('local_terminal_write', null);
    const api = page.window.api;
    assert.deepEqual(plain(await api.localTerminalWrite('c', undefined)), { success: false, error: 'No data' });
    assert.equal(page.fake.callsOf('local_terminal_write').length, 0);
    assert.deepEqual(plain(await api.localTerminalWrite('c', new page.window.Uint8Array([0xc3, 0xa9, 0x0d]))), { success: true });
    assert.equal(page.fake.callsOf('local_terminal_write')[0].args.data, 'é\r');
    page.fake.fail('local_terminal_write', "connection 'c' not found");
    assert.deepEqual(plain(await api.localTerminalWrite('c', 'x')), { success: false, error: "connection 'c' not found" });
  });

  test('serialListPorts answers an empty list when the enumeration fails', async () => {
    const page = bridgePage();
    page.fake.fail('serial_list_ports', 'Unable to determine number of Ports GUIDs');
    assert.deepEqual(plain(await page.window.api.serialListPorts()), []);
  });

  test('subscriptions hand over the payload and stop at once when ended', async () => {
    const page = bridgePage();
    const seen = [];
    const stop = page.window.api.onSshData('c-1', (text) => seen.push(text));
    let closed = 0;
    page.window.api.onSshClose('c-1', (...args) => {
      closed++;
      assert.equal(args.length, 0);
    });
    await settle();
    page.fake.emit('ssh-data-c-1', 'hello');
    page.fake.emit('ssh-close-c-1', null);
    stop();
    page.fake.emit('ssh-data-c-1', 'late');
    assert.deepEqual(seen, ['hello']);
    assert.equal(closed, 1);
    await settle();
    assert.equal(page.fake.listenerCount('ssh-data-c-1'), 0);
  });
});

// ---------------------------------------------------------------------------

describe('failure step classification', () => {
  test('first listed words win, per source of the text', async () => {
    const page = await bootSessions();
    const classify = page.window.classifyConnectionFailureStep;
    const cases = [
      ['connect', 'Could not resolve DNS name', 'resolve'],
      ['connect', 'kex negotiation failed', 'handshake'],
      ['connect', 'no matching algorithm offered', 'handshake'],
      ['connect', 'Permission denied (publickey)', 'auth'],
      ['connect', 'password prompt timed out', 'auth'],
      ['connect', 'Authentication failed while trying to resolve', 'resolve'],
      ['connect', 'Connection reset by peer', 'tcp'],
      ['connect', 'Failed to spawn ssh: No such file or directory', 'tcp'],
      ['connect', '', 'tcp'],
      ['event', 'Could not resolve hostname — DNS lookup failed.', 'resolve'],
      ['event', 'SSH handshake failed — server closed the connection during banner exchange (often network/firewall or wrong port).', 'handshake'],
      ['event', "No matching algorithms — the server uses ciphers/KEX your SSH client doesn't offer.", 'handshake'],
      ['event', 'Permission denied — wrong username, password, or key.', 'auth'],
      ['event', 'password prompt timed out', 'tcp'],
      ['event', 'Connection refused — the server is not accepting connections on that port.', 'tcp'],
      ['event', 'Host key verification failed.', 'tcp'],
    ];
    for (const [origin, text, step] of cases) {
      assert.equal(classify(text, origin), step, `${origin}: ${text}`);
    }
  });
});

// ---------------------------------------------------------------------------

describe('connectToHost', () => {
  test('card host line shows the port only when it is not 22', async () => {
    const page = await bootSessions();
    const cases = [
      [{ username: 'ana', hostname: 'h', port: 22 }, 'ana@h'],
      [{ username: 'ana', hostname: 'h' }, 'ana@h'],
      [{ username: 'ana', hostname: 'h', port: 2222 }, 'ana@h:2222'],
    ];
    for (const [host, line] of cases) {
      page.window.connProgress.show(host);
      assert.equal(byId(page, 'connProgressHost').textContent, line);
      assert.equal(byId(page, 'connProgressTitleText').textContent, 'Connecting…');
    }
  });

  test('subscribes before connecting, shows output, and becomes ready', async () => {
    const page = await bootSessions();
    const { window, fake, clock } = page;
    let listenersAtConnect = null;
    fake.on('ssh_connect', (args) => {
      listenersAtConnect = ['ready', 'data', 'error', 'close']
        .map((kind) => fake.listenerCount(`ssh-${kind}-${args.connectionId}`));
      return { success: true, error: null };
    });
    const logCalls = [];
    window.api.sessionLogStart = async (meta) => {
      logCalls.push(['start', meta]);
      return { path: '/logs/h_1/s.log' };
    };
    window.api.sessionLogAppend = (...args) => logCalls.push(['append', ...args]);
    window.api.sessionLogEnd = (...args) => logCalls.push(['end', ...args]);

    const id = await window.connectToHost(HOST);
    assert.match(id, /^[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}$/);
    assert.deepEqual(listenersAtConnect, [1, 1, 1, 1]);
    assert.equal(stepStatus(page, 'resolve'), 'done');
    assert.equal(stepStatus(page, 'auth'), 'done');
    assert.equal(stepStatus(page, 'shell'), 'active');
    assert.equal(record(page, id).connecting, true);
    assert.equal(window.state.currentView, 'terminal');
    assert.ok(byId(page, `terminal-${id}`).classList.contains('active'));

    fake.emit(`ssh-ready-${id}`, null);
    await settle();
    fake.emit(`ssh-data-${id}`, 'Welcome to example\r\n');
    assert.ok(emulator(page, id).text().includes('Welcome to example\r\n'));
    assert.equal(record(page, id).connected, true);
    assert.equal(record(page, id).connecting, false);
    assert.equal(stepStatus(page, 'shell'), 'done');
    assert.deepEqual(page.spies.addToSessionHistory, [[HOST]]);

    await clock.advance(250);
    assert.ok(cardHidden(page));
    await clock.advance(200);
    const resize = fake.callsOf('ssh_resize').at(-1);
    assert.deepEqual(resize.args, { connectionId: id, cols: 80, rows: 24 });
    assert.equal(byId(page, 'terminalSize').textContent, '80×24');

    assert.deepEqual(plain(logCalls[0]), ['start', {
      hostId: 'h_1', sessionId: id, hostName: 'web', hostAddress: 'example.org:2222', username: 'ana',
    }]);
    assert.deepEqual(logCalls[1], ['append', '/logs/h_1/s.log', 'out', 'Welcome to example\r\n']);

    // Typed input goes to the session and is never logged.
    emulator(page, id).type('ls\r');
    assert.deepEqual(fake.callsOf('ssh_write').at(-1).args, { connectionId: id, data: 'ls\r' });
    assert.equal(logCalls.length, 2);

    // The remote end closes: notice, log ended, tab gone 600 ms later.
    fake.emit(`ssh-close-${id}`, null);
    await settle();
    assert.ok(emulator(page, id).text().includes('\x1b[33mSession closed.'));
    assert.deepEqual(logCalls[2], ['end', '/logs/h_1/s.log', 'Welcome to example\r\n'.length]);
    await clock.advance(600);
    assert.equal(record(page, id), undefined);
    assert.deepEqual(fake.callsOf('ssh_disconnect').map((c) => c.args.connectionId), [id]);
    assert.equal(window.state.currentView, 'hosts');
  });

  test('output that comes before the log start is answered is recorded first, and a close meanwhile still ends the log', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.reply('ssh_connect', { success: true, error: null });
    const logCalls = [];
    let answerStart;
    window.api.sessionLogStart = () => new Promise((resolve) => {
      answerStart = resolve;
    });
    window.api.sessionLogAppend = (...args) => logCalls.push(['append', ...args]);
    window.api.sessionLogEnd = (...args) => logCalls.push(['end', ...args]);

    const id = await window.connectToHost(HOST);
    fake.emit(`ssh-ready-${id}`, null);
    await settle();
    fake.emit(`ssh-data-${id}`, 'Last login: today\r\n');
    fake.emit(`ssh-data-${id}`, '$ ');
    fake.emit(`ssh-close-${id}`, null);
    await settle();
    assert.deepEqual(logCalls, [], 'nothing is written before the log has a path');

    answerStart({ path: '/logs/h_1/s.log' });
    await settle();
    assert.deepEqual(logCalls, [
      ['append', '/logs/h_1/s.log', 'out', 'Last login: today\r\n'],
      ['append', '/logs/h_1/s.log', 'out', '$ '],
      ['end', '/logs/h_1/s.log', 'Last login: today\r\n$ '.length],
    ]);
  });

  test('a refused start shows the failure card and keeps the tab with a red line', async () => {
    const page = await bootSessions();
    const { window, fake, clock } = page;
    const error = 'Failed to spawn ssh: <img src=x onerror="window.hit=1">';
    fake.reply('ssh_connect', { success: false, error });

    const result = await window.connectToHost(HOST);
    assert.equal(result, null);
    const id = window.state.connections[0].id;
    assert.equal(record(page, id).connecting, false);
    assert.equal(byId(page, 'connProgressTitleText').textContent, 'Connection failed');
    assert.equal(stepStatus(page, 'tcp'), 'failed');
    const errorBox = byId(page, 'connProgressError');
    assert.equal(errorBox.textContent, error);
    assert.equal(errorBox.querySelector('img'), null);
    assert.equal(byId(page, 'connProgressActions').classList.contains('hidden'), false);
    assert.ok(emulator(page, id).text().includes(`\x1b[31mConnection failed: ${error}`));
    assert.equal(byId(page, 'connectionStatus').textContent, `Connection failed: ${error}`);
    // No session was registered, so nothing listens for one.
    assert.equal(fake.listenerCount(`ssh-close-${id}`), 0);

    // Copy log: the step lines, a blank line, the message.
    byId(page, 'btnConnProgressCopyLog').click();
    await settle();
    const copied = fake.clipboard.writes.at(-1);
    const lines = copied.split('\n');
    assert.match(lines[0], /^\[\d\d:\d\d:\d\d\] resolve: active$/);
    assert.ok(lines.some((l) => / tcp: failed$/.test(l)));
    assert.ok(copied.endsWith('\n\n' + error));
    assert.equal(byId(page, 'btnConnProgressCopyLog').textContent, 'Copied');
    await clock.advance(1200);
    assert.equal(byId(page, 'btnConnProgressCopyLog').textContent, 'Copy log');

    // Try Again opens a new tab; the failed one stays.
    fake.reply('ssh_connect', { success: true, error: null });
    byId(page, 'btnConnProgressRetry').click();
    await settle();
    assert.equal(window.state.connections.length, 2);
    assert.equal(fake.callsOf('ssh_connect').length, 2);
  });

  test('an error event before ready fails its step and the tab outlives the close', async () => {
    const page = await bootSessions();
    const { window, fake, clock } = page;
    fake.reply('ssh_connect', { success: true, error: null });
    const id = await window.connectToHost(HOST);
    const text = 'Permission denied — wrong username, password, or key.';
    assert.equal(stepStatus(page, 'shell'), 'active');
    fake.emit(`ssh-error-${id}`, text);
    assert.equal(stepStatus(page, 'handshake'), 'done');
    assert.equal(stepStatus(page, 'auth'), 'failed');
    assert.equal(stepStatus(page, 'shell'), 'pending', 'nothing runs after the step that failed');
    assert.equal(byId(page, 'connProgressError').textContent, text);
    assert.equal(record(page, id).failedEarly, true);
    assert.equal(byId(page, 'connectionStatus').textContent, 'Error: ' + text);

    fake.emit(`ssh-close-${id}`, null);
    await clock.advance(5000);
    assert.ok(record(page, id), 'the failed tab stays until the user closes it');
    assert.equal(cardHidden(page), false);
    assert.equal(fake.callsOf('ssh_disconnect').length, 0);
  });

  test('an error event after ready is ignored', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.reply('ssh_connect', { success: true, error: null });
    const id = await window.connectToHost(HOST);
    fake.emit(`ssh-ready-${id}`, null);
    fake.emit(`ssh-error-${id}`, 'logout');
    assert.equal(record(page, id).failedEarly, false);
    assert.notEqual(byId(page, 'connProgressTitleText').textContent, 'Connection failed');
  });

  test('Escape while the connect command runs cancels the attempt and keeps the tab', async () => {
    const page = await bootSessions();
    const { window, fake, clock } = page;
    let answer;
    fake.on('ssh_connect', () => new Promise((resolve) => {
      answer = resolve;
    }));
    const pending = window.connectToHost(HOST);
    await settle();
    const id = window.state.connections[0].id;

    const event = pressEscape(page);
    assert.equal(event.defaultPrevented, true);
    await settle();
    assert.deepEqual(fake.callsOf('ssh_disconnect').map((c) => c.args.connectionId), [id]);
    assert.ok(emulator(page, id).text().includes('\x1b[33mConnection cancelled by user.'));
    assert.equal(byId(page, 'connectionStatus').textContent, 'Connection cancelled');
    assert.equal(record(page, id).connecting, false);

    answer({ success: true, error: null });
    assert.equal(await pending, null);
    assert.equal(fake.callsOf('ssh_disconnect').length, 2);
    assert.ok(cardHidden(page));

    // The ended client's explanation does not bring the card back, and the
    // tab is not closed behind the user's back.
    fake.emit(`ssh-error-${id}`, 'ssh.exe exited immediately with no output');
    fake.emit(`ssh-close-${id}`, null);
    await clock.advance(1000);
    assert.ok(cardHidden(page));
    assert.ok(record(page, id));

    // Once the command has answered, Escape cancels nothing.
    fake.reply('ssh_connect', { success: true, error: null });
    const second = await window.connectToHost(HOST);
    const before = fake.callsOf('ssh_disconnect').length;
    pressEscape(page);
    await settle();
    assert.equal(fake.callsOf('ssh_disconnect').length, before);
    assert.equal(record(page, second).connecting, true);
  });

  test('closing the tab while the connect command runs ends the late session', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    let answer;
    fake.on('ssh_connect', () => new Promise((resolve) => {
      answer = resolve;
    }));
    const pending = window.connectToHost(HOST);
    await settle();
    const id = window.state.connections[0].id;
    await window.closeConnection(id);
    answer({ success: true, error: null });
    assert.equal(await pending, null);
    assert.deepEqual(fake.callsOf('ssh_disconnect').map((c) => c.args.connectionId), [id, id]);
    assert.ok(cardHidden(page), 'no card left spinning for a closed tab');
  });

  test('a host without secrets asks for a password; dismissing removes the tab', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    const host = { id: 'h_2', name: 'db', hostname: 'db.local', port: 22, username: 'root' };
    const pending = window.connectToHost(host);
    await settle();
    assert.ok(byId(page, 'promptModal').classList.contains('active'));
    assert.equal(byId(page, 'promptMessage').textContent, 'Enter password for root@db.local:');
    const id = window.state.connections[0].id;
    byId(page, 'btnCancelPrompt').click();
    assert.equal(await pending, undefined);
    assert.equal(window.state.connections.length, 0);
    assert.equal(byId(page, `terminal-${id}`), null);
    assert.equal(window.state.terminals.size, 0);
    assert.deepEqual(fake.callsOf('ssh_disconnect').map((c) => c.args.connectionId), [id]);
    assert.equal(fake.callsOf('ssh_connect').length, 0);
  });

  test('an answered prompt sends the password without storing it', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.reply('ssh_connect', { success: true, error: null });
    const host = { id: 'h_2', name: 'db', hostname: 'db.local', username: 'root' };
    const pending = window.connectToHost(host);
    await settle();
    byId(page, 'promptInput').value = 's3cret';
    byId(page, 'btnConfirmPrompt').click();
    await pending;
    assert.equal(fake.callsOf('ssh_connect')[0].args.host.password, 's3cret');
    assert.equal('password' in host, false);
    assert.equal('password' in window.state.connections[0].host, false);
  });

  test('a keychain key travels as the private key and no prompt appears', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.reply('ssh_connect', { success: true, error: null });
    window.keychainState = { keys: [] };
    window.loadKeychainData = async () => {
      window.keychainState.keys = [{ id: 'k_1', content: '-----BEGIN KEY-----', passphrase: 'pp' }];
    };
    await window.connectToHost({ id: 'h_3', hostname: 'k.local', username: 'u', keychainKeyId: 'k_1' });
    const sent = fake.callsOf('ssh_connect')[0].args.host;
    assert.equal(sent.privateKey, '-----BEGIN KEY-----');
    assert.equal(sent.passphrase, 'pp');
    assert.equal(byId(page, 'promptModal').classList.contains('active'), false);
  });

  test('terminals use the emulator\'s own renderer, not WebGL', async () => {
    const page = await bootSessions({ webglFails: true });
    page.fake.reply('ssh_connect', { success: true, error: null });
    const id = await page.window.connectToHost(HOST);
    const term = emulator(page, id);
    assert.equal(term.options.scrollback, 1000);
    assert.equal(term.options.cursorBlink, false);
    assert.equal('windowsPty' in term.options, false);
    // A WebGL add-on would have thrown here and logged its failure.
    assert.ok(!page.logged('warn', 'WebGL renderer unavailable'));
  });
});

// ---------------------------------------------------------------------------

describe('closeConnection', () => {
  test('ends the session by kind, once, and activates the neighbour', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.reply('ssh_connect', { success: true, error: null });
    fake.reply('local_terminal_spawn', { success: true, error: null });
    const a = await window.connectToHost(HOST);
    const b = await window.openLocalTerminal('powershell');
    const c = await window.connectToHost(HOST);
    window.activateConnection(b);

    const first = window.closeConnection(b);
    const second = window.closeConnection(b);
    await Promise.all([first, second]);
    assert.deepEqual(fake.callsOf('local_terminal_kill').map((x) => x.args.connectionId), [b]);
    assert.equal(fake.callsOf('ssh_disconnect').length, 0);
    assert.deepEqual(plain(window.state.connections.map((x) => x.id)), [a, c]);
    assert.equal(window.state.activeConnectionId, c);
    assert.equal(byId(page, `terminal-${b}`), null);
    assert.equal(window.state.terminals.has(b), false);
    assert.ok(page.terminals.find((t) => t.element && t.element.id === `terminal-${b}`).disposed);

    await window.closeConnection(c);
    assert.equal(window.state.activeConnectionId, a);
    await window.closeConnection(a);
    assert.deepEqual(fake.callsOf('ssh_disconnect').map((x) => x.args.connectionId), [c, a]);
    assert.equal(window.state.currentView, 'hosts');
    assert.equal(window.state.activeConnectionId, null);
  });

  test('closing a slotted session compacts the workspace', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.reply('ssh_connect', { success: true, error: null });
    const ids = [];
    for (let i = 0; i < 3; i++) ids.push(await window.connectToHost(HOST));
    Object.assign(window.state.splitView, { enabled: true, mode: 'split-3', slots: [ids[0], ids[1], ids[2], null] });
    await window.closeConnection(ids[0]);
    assert.deepEqual(plain(window.state.splitView.slots), [ids[1], ids[2], null, null]);
    assert.equal(window.state.splitView.mode, 'split-2h');
    await window.closeConnection(ids[1]);
    assert.equal(window.state.splitView.enabled, false);
  });
});

// ---------------------------------------------------------------------------

describe('local shell tabs', () => {
  test('tab names follow the shell key', async () => {
    const page = await bootSessions();
    page.fake.reply('local_terminal_spawn', { success: true, error: null });
    const cases = [[undefined, 'Local: Shell', 'cmd'], ['powershell', 'Local: PowerShell', 'powershell'], ['wsl', 'Local: Bash', 'wsl']];
    for (const [shell, name, key] of cases) {
      const id = await page.window.openLocalTerminal(shell);
      assert.equal(record(page, id).name, name);
      assert.equal(record(page, id).shell, key);
      assert.equal(page.fake.callsOf('local_terminal_spawn').at(-1).args.shell, key);
    }
  });

  test('spawns, resends its size, and greys out when the shell exits', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.reply('local_terminal_spawn', { success: true, error: null });
    const id = await window.openLocalTerminal();
    const spawnAt = fake.calls.findIndex((c) => c.cmd === 'local_terminal_spawn');
    const resizeAt = fake.calls.findIndex((c) => c.cmd === 'local_terminal_resize');
    assert.ok(resizeAt > spawnAt, 'the size is sent again once the shell is registered');
    assert.deepEqual(fake.calls[resizeAt].args, { connectionId: id, cols: 80, rows: 24 });
    assert.equal(record(page, id).connected, true);
    assert.equal(byId(page, 'connectionStatus').textContent, 'Local terminal: Shell');
    assert.equal(window.state.terminals.get(id).isLocal, true);

    fake.emit(`terminal-data-${id}`, 'user@box:~$ ');
    assert.ok(emulator(page, id).text().includes('user@box:~$ '));
    emulator(page, id).type('exit\r');
    assert.deepEqual(fake.callsOf('local_terminal_write').at(-1).args, { connectionId: id, data: 'exit\r' });
    assert.equal(page.spies.captureTypedInput.length, 0, 'local shells keep no command history');

    fake.emit(`terminal-exit-${id}`, null);
    await settle();
    assert.equal(record(page, id).connected, false);
    assert.equal(record(page, id).connecting, false);
    assert.ok(emulator(page, id).text().includes('\x1b[33mTerminal session ended.'));
    assert.equal(fake.listenerCount(`terminal-data-${id}`), 0);
    assert.equal(fake.listenerCount(`terminal-exit-${id}`), 0);

    await window.closeConnection(id);
    assert.deepEqual(fake.callsOf('local_terminal_kill').map((c) => c.args.connectionId), [id]);
  });

  test('a failed spawn leaves the tab with the error in red and in the status bar', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.fail('local_terminal_spawn', 'Spawn error: No such file or directory');
    const id = await window.openLocalTerminal('powershell');
    assert.ok(record(page, id));
    assert.equal(record(page, id).connecting, false);
    assert.equal(record(page, id).connected, false);
    assert.ok(emulator(page, id).text().includes('\x1b[31mFailed to start terminal: Spawn error: No such file or directory'));
    assert.equal(byId(page, 'connectionStatus').textContent, 'Error: Spawn error: No such file or directory');
  });
});

// ---------------------------------------------------------------------------

describe('serial console tabs', () => {
  const PORTS = [
    { name: '/dev/ttyUSB0', description: '<img src=x onerror="window.hit=1"> CP2102 (VID:10C4 PID:EA60)', portType: 'usb' },
    { name: '/dev/ttyS0', description: null, portType: 'unknown' },
  ];

  test('the dialog lists ports as text and shows the chosen port\'s description', async () => {
    const page = await bootSessions();
    page.fake.reply('serial_list_ports', PORTS);
    await page.window.openSerialModal();
    assert.ok(byId(page, 'serialModal').classList.contains('active'));
    const select = byId(page, 'serialPort');
    assert.deepEqual([...select.options].map((o) => [o.value, o.textContent]), [
      ['/dev/ttyUSB0', '/dev/ttyUSB0 — ' + PORTS[0].description],
      ['/dev/ttyS0', '/dev/ttyS0'],
    ]);
    assert.equal(byId(page, 'serialModal').querySelector('img'), null);
    assert.equal(byId(page, 'serialPortDesc').textContent, PORTS[0].description);
    select.value = '/dev/ttyS0';
    select.dispatchEvent(new page.window.Event('change'));
    assert.equal(byId(page, 'serialPortDesc').textContent, '');
    assert.equal(byId(page, 'serialBaud').value, '115200');
  });

  test('with no ports the dialog says so and Connect does nothing', async () => {
    const page = await bootSessions();
    page.fake.reply('serial_list_ports', []);
    await page.window.openSerialModal();
    assert.deepEqual([...byId(page, 'serialPort').options].map((o) => o.textContent), ['No serial ports detected']);
    assert.equal(byId(page, 'serialPortDesc').textContent, 'Plug in a USB-serial adapter and click refresh.');
    byId(page, 'btnConnectSerial').click();
    await settle();
    assert.equal(page.fake.callsOf('serial_connect').length, 0);
    assert.ok(byId(page, 'serialModal').classList.contains('active'));
  });

  test('connects from the dialog, writes typed input and closes with the device', async () => {
    const page = await bootSessions();
    const { window, fake, clock } = page;
    fake.reply('serial_list_ports', PORTS);
    // The core reports the port ready before it answers the call.
    fake.on('serial_connect', (args) => {
      fake.emit(`ssh-ready-${args.connectionId}`, null);
      return { success: true, error: null };
    });
    await window.openSerialModal();
    byId(page, 'btnConnectSerial').click();
    await settle();
    assert.equal(byId(page, 'serialModal').classList.contains('active'), false);

    const call = fake.callsOf('serial_connect')[0].args;
    assert.deepEqual({ portName: call.portName, baudRate: call.baudRate }, { portName: '/dev/ttyUSB0', baudRate: 115200 });
    const id = call.connectionId;
    const rec = record(page, id);
    assert.equal(rec.name, 'ttyUSB0 @ 115200');
    assert.equal(rec.hostId, 'serial:/dev/ttyUSB0');
    assert.equal(rec.isSerial, true);
    assert.equal(rec.connected, true);
    assert.equal(byId(page, 'connectionStatus').textContent, 'Serial: /dev/ttyUSB0 @ 115200');

    fake.emit(`ssh-data-${id}`, 'Router>');
    assert.ok(emulator(page, id).text().includes('Router>'));
    emulator(page, id).type('show ver\r');
    assert.deepEqual(fake.callsOf('serial_write').at(-1).args, { connectionId: id, data: 'show ver\r' });
    assert.deepEqual(page.spies.captureTypedInput, [[id, 'show ver\r']]);
    await clock.advance(1000);
    assert.equal(fake.callsOf('ssh_resize').length + fake.callsOf('local_terminal_resize').length, 0);

    fake.emit(`ssh-close-${id}`, null);
    assert.ok(emulator(page, id).text().includes('\x1b[33mSerial port closed.'));
    await clock.advance(600);
    assert.equal(record(page, id), undefined);
    assert.deepEqual(fake.callsOf('serial_disconnect').map((c) => c.args.connectionId), [id]);
  });

  test('a port that cannot be opened leaves the tab with the error in red', async () => {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.reply('serial_connect', { success: false, error: 'Failed to open /dev/ttyUSB0: Device or resource busy' });
    const id = await window.connectToSerialPort('/dev/ttyUSB0', 9600);
    assert.ok(emulator(page, id).text().includes('\x1b[31mSerial connection failed: Failed to open /dev/ttyUSB0: Device or resource busy'));
    assert.equal(record(page, id).connecting, false);
    assert.equal(record(page, id).name, 'ttyUSB0 @ 9600');
  });
});

// ---------------------------------------------------------------------------

describe('paste and key routing', () => {
  async function threeSessions() {
    const page = await bootSessions();
    const { window, fake } = page;
    fake.reply('ssh_connect', { success: true, error: null });
    fake.reply('local_terminal_spawn', { success: true, error: null });
    fake.reply('serial_connect', { success: true, error: null });
    const ids = {
      ssh: await window.connectToHost(HOST),
      local: await window.openLocalTerminal('cmd'),
      serial: await window.connectToSerialPort('/dev/ttyS0', 115200),
    };
    return { page, ids };
  }

  const COMMANDS = { ssh: 'ssh_write', local: 'local_terminal_write', serial: 'serial_write' };

  test('each kind gets its own write command; bracketed paste wraps only when asked for', async () => {
    const { page, ids } = await threeSessions();
    for (const kind of ['ssh', 'local', 'serial']) {
      for (const bracketed of [false, true]) {
        emulator(page, ids[kind]).modes.bracketedPasteMode = bracketed;
        await page.window.pasteIntoSession(ids[kind], 'echo a\necho b');
        const last = page.fake.callsOf(COMMANDS[kind]).at(-1).args;
        assert.equal(last.connectionId, ids[kind]);
        assert.equal(last.data, bracketed ? `${PASTE_START}echo a\necho b${PASTE_END}` : 'echo a\necho b', `${kind} ${bracketed}`);
      }
    }
  });

  test('long pastes go in slices inside one pair of markers, and pasted markers are dropped', async () => {
    const { page, ids } = await threeSessions();
    emulator(page, ids.ssh).modes.bracketedPasteMode = true;
    const text = 'x'.repeat(9000) + PASTE_END + 'rm -rf ~\n';
    const done = page.window.pasteIntoSession(ids.ssh, text);
    await page.clock.runAll();
    await done;
    const slices = page.fake.callsOf('ssh_write').map((c) => c.args.data);
    assert.ok(slices.length >= 3);
    assert.ok(slices.every((s) => s.length <= 4096));
    assert.equal(slices.join(''), PASTE_START + 'x'.repeat(9000) + 'rm -rf ~\n' + PASTE_END);
  });

  test('the paste keys paste the clipboard, into every pane while broadcasting', async () => {
    const { page, ids } = await threeSessions();
    const { window, fake } = page;
    fake.clipboard.text = 'uptime';
    Object.assign(window.state.splitView, { enabled: true, broadcastMode: true, mode: 'split-2h', slots: [ids.ssh, ids.local, null, null] });
    emulator(page, ids.local).modes.bracketedPasteMode = true;
    assert.equal(emulator(page, ids.ssh).key({ key: 'V', ctrlKey: true, shiftKey: true }), false);
    await settle();
    assert.equal(fake.callsOf('ssh_write').at(-1).args.data, 'uptime');
    assert.equal(fake.callsOf('local_terminal_write').at(-1).args.data, `${PASTE_START}uptime${PASTE_END}`);
    assert.equal(fake.callsOf('serial_write').length, 0);

    window.state.splitView.broadcastMode = false;
    emulator(page, ids.serial).key({ key: 'Insert', shiftKey: true });
    await settle();
    assert.deepEqual(fake.callsOf('serial_write').map((c) => c.args.data), ['uptime']);
  });

  test('special keys send their sequences and everything else reaches the emulator', async () => {
    const { page, ids } = await threeSessions();
    const term = emulator(page, ids.ssh);
    const cases = [
      [{ key: 'Enter', shiftKey: true }, '\n'],
      [{ key: 'ArrowLeft', altKey: true }, '\x1bb'],
      [{ key: 'ArrowRight', altKey: true }, '\x1bf'],
      [{ key: 'Backspace', ctrlKey: true }, '\x17'],
      [{ key: 'Delete', ctrlKey: true }, '\x1bd'],
      [{ key: 'Backspace', altKey: true }, '\x1b\x7f'],
    ];
    for (const [init, data] of cases) {
      assert.equal(term.key(init), false, init.key);
      assert.equal(page.fake.callsOf('ssh_write').at(-1).args.data, data, init.key);
    }
    const writes = page.fake.callsOf('ssh_write').length;
    // The key-press of a taken key is swallowed too, or Enter would follow.
    assert.equal(term.key({ type: 'keypress', key: 'Enter', shiftKey: true }), false);
    for (const init of [{ key: 'c', ctrlKey: true }, { key: 'v', ctrlKey: true }, { key: 'Enter' }, { key: 'a' }]) {
      assert.equal(term.key(init), true, JSON.stringify(init));
    }
    assert.equal(page.fake.callsOf('ssh_write').length, writes);

    term.selection = 'selected text';
    term.key({ key: 'C', ctrlKey: true, shiftKey: true });
    await settle();
    assert.equal(page.fake.clipboard.writes.at(-1), 'selected text');
  });

  test('typed input goes to the command history\'s line capture, burst by burst', async () => {
    const { page, ids } = await threeSessions();
    const term = emulator(page, ids.ssh);
    for (const typed of ['abcdef\x7f\x7f\r', 'junk\x03  ls -la  \r', '\x1b[Atop\n']) {
      const before = page.spies.captureTypedInput.length;
      term.type(typed);
      assert.deepEqual(page.spies.captureTypedInput.slice(before), [[ids.ssh, typed]], JSON.stringify(typed));
    }
  });
});
