'use strict';

// Start-up: the ready handler, the sign-in gate, initializeApp's ordered
// chain, the guest way in, the data load and closing every session. The
// page is index.html (or a small stand-in while it lacks the screens) with
// the bridge and the renderer joined from its fragments as the build does;
// the store is the fake shell's store file.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, RENDERER_DIR } = require('./load-page.js');
const { createFakePageApi, deferred } = require('./fake-page-api.js');

const FIXTURE_HTML = `<!DOCTYPE html><html><head></head><body>
<div id="loginScreen" class="login-screen">
  <button id="btnGoogleLogin">Sign in with Google</button>
  <button id="btnGithubLogin">Sign in with GitHub</button>
  <button id="btnGuestLogin">Continue as Guest</button>
</div>
<div id="app" class="hidden">
  <div id="connectionTabs"></div>
  <button id="syncStatusBtn" title="Sync Status"></button>
  <main id="mainContent"><div id="hostsView" class="view active"><div id="groupsGrid"></div><div id="hostsGrid"></div></div>
  <div id="terminalView" class="view"><div id="terminalsContainer"></div></div></main>
  <span id="connectionStatus">Ready</span><span id="terminalSize"></span>
</div>
<div id="loadingOverlay" class="loading-overlay hidden"><div id="loadingText">Connecting...</div></div>
</body></html>`;

const ELEMENT_IDS = [
  'hostsView', 'terminalView', 'sftpView', 'hostsGrid', 'groupsGrid', 'connectionTabs', 'terminalsContainer',
  'connectionStatus', 'terminalSize', 'loadingOverlay', 'loadingText', 'hostModal', 'groupModal',
  'quickConnectModal', 'settingsModal', 'contextMenu', 'sftpHostSelectModal', 'sftpHostList', 'sftpFilesLeft',
  'sftpFilesRight', 'sftpPathInputLeft', 'sftpPathInputRight', 'historyView', 'historyList', 'keychainView',
];

const STORE_FILE = 'quorvel-data.json';

function pageMarkup() {
  const file = path.join(RENDERER_DIR, 'index.html');
  if (fs.existsSync(file)) {
    const html = fs.readFileSync(file, 'utf8');
    if (html.includes('id="loginScreen"') && html.includes('id="btnGuestLogin"')) return html;
  }
  return FIXTURE_HTML;
}

// The boot loader evaluates the renderer only after the document's own
// ready event has passed; jsdom fires that event a moment after the page is
// built, so wait for it the same way.
function documentParsed(page) {
  if (page.document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => page.document.addEventListener('DOMContentLoaded', () => resolve(), { once: true }));
}

function rendererSource() {
  const dir = path.join(RENDERER_DIR, 'renderer.d');
  return fs.readdirSync(dir)
    .filter((name) => name.endsWith('.js'))
    .sort()
    .map((name) => `/* ---- ${name} ---- */\n${fs.readFileSync(path.join(dir, name), 'utf8')}\n`)
    .join('');
}

function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// Builds the page with a store holding `store`, then replaces the later
// features' steps with recorders that write their names into `trace`.
// `steps` overrides single recorders (page functions, or api.<name>): a
// function runs, anything else is the answer.
async function startPage({ store = {}, steps = {}, html } = {}) {
  const fake = createFakePageApi();
  fake.writeFile(STORE_FILE, store);
  const page = loadPage({ fake, html: html || pageMarkup() });
  await documentParsed(page);
  page.run(rendererSource());
  const w = page.window;
  const trace = [];
  const record = (name, answer) => (...args) => {
    trace.push(name);
    return typeof answer === 'function' ? answer(...args) : answer;
  };

  const pageSteps = {
    migratePlaintextSecretsToVault: record('migrate', Promise.resolve()),
    updateSyncStatus: (status) => trace.push(`status:${status}`),
    loadDetectedOS: record('loadDetectedOS', Promise.resolve()),
    renderGroups: record('renderGroups'),
    renderHosts: record('renderHosts'),
    setupEventListeners: record('setupEventListeners'),
    setupSyncListener: record('setupSyncListener'),
    setupAgentBridge: record('setupAgentBridge', Promise.resolve()),
    setupAgentStatusChip: record('setupAgentStatusChip'),
    updateUserAccountUI: record('updateUserAccountUI'),
    setupUserAccountListeners: record('setupUserAccountListeners'),
    checkAndOfferClaudeSetup: record('checkAndOfferClaudeSetup', Promise.resolve()),
  };
  const apiSteps = {
    syncFromCloud: record('syncFromCloud', { success: true, merged: false }),
    syncFromGithub: record('syncFromGithub', { success: true, merged: false }),
    syncToCloud: record('syncToCloud', { success: true }),
    syncToGithub: record('syncToGithub', { success: true }),
  };
  for (const [name, fn] of Object.entries(pageSteps)) w[name] = fn;
  for (const [name, fn] of Object.entries(apiSteps)) w.api[name] = fn;
  for (const [name, fn] of Object.entries(steps)) {
    const wrapped = record(name.replace(/^api\./, ''), fn);
    if (name.startsWith('api.')) w.api[name.slice(4)] = wrapped;
    else w[name] = wrapped;
  }

  page.trace = trace;
  page.byId = (id) => page.document.getElementById(id);
  page.shown = (id) => !page.byId(id).classList.contains('hidden');
  page.ready = async () => {
    page.document.dispatchEvent(new w.Event('DOMContentLoaded'));
    await page.settle();
  };
  page.stored = (key) => {
    const file = fake.readFile(STORE_FILE) || {};
    return file[key];
  };
  return page;
}

// ---------------------------------------------------------------------

describe('sign-in gate', () => {
  const google = { isAuthenticated: true, isGuest: false, provider: 'google', user: { name: 'Ada' }, tokens: { access_token: 'g-token' } };
  const githubOnly = { isAuthenticated: true, isGuest: false, provider: 'github', user: { username: 'ada' }, github: { access_token: 'gh' } };
  const cases = [
    { name: 'no stored state', store: {}, screen: 'login', pull: null },
    { name: 'a stored guest', store: { authState: { isAuthenticated: false, isGuest: true, user: null } }, screen: 'login', pull: null },
    { name: 'signed in and guest at once', store: { authState: { isAuthenticated: true, isGuest: true } }, screen: 'login', pull: null },
    { name: 'signed out record', store: { authState: { isAuthenticated: false, isGuest: false, user: null } }, screen: 'login', pull: null },
    { name: 'signed in with Google', store: { authState: google }, screen: 'app', pull: 'syncFromCloud' },
    { name: 'signed in with GitHub, no Google token', store: { authState: githubOnly }, screen: 'app', pull: 'syncFromGithub' },
    { name: 'a store read that throws', store: {}, failRead: true, screen: 'login', pull: null, logged: 'Failed to check auth state:' },
  ];

  for (const c of cases) {
    test(`${c.name}: ${c.screen === 'app' ? 'starts the application' : 'shows the login screen'}`, async () => {
      const page = await startPage({ store: c.store });
      if (c.failRead) page.fake.failStoreOpOnce('get', 'store file unreadable');
      await page.ready();

      assert.equal(page.shown('loginScreen'), c.screen === 'login');
      assert.equal(page.shown('app'), c.screen === 'app');
      const pulls = page.trace.filter((t) => t.startsWith('syncFrom'));
      assert.deepEqual(pulls, c.pull ? [c.pull] : []);
      // The login buttons are armed only on the login path.
      assert.equal(page.window.loginListenersSetup, c.screen === 'login');
      assert.equal(page.trace.includes('setupEventListeners'), c.screen === 'app');
      if (c.logged) assert.ok(page.logged('error', c.logged));
      if (c.screen === 'app') assert.deepEqual(plain(page.window.authState), c.store.authState);
    });
  }

  test('an exception escaping initializeApp on a restored session brings the login screen back', async () => {
    const page = await startPage({
      store: { authState: google },
      steps: { setupAgentStatusChip: () => { throw new Error('chip exploded'); } },
    });
    await page.ready();
    assert.ok(page.logged('error', 'Failed to check auth state:'));
    assert.ok(page.shown('loginScreen'));
    assert.ok(!page.shown('app'));
    assert.ok(!page.trace.includes('updateUserAccountUI'), 'the steps after the failing one are skipped');
  });

  test('the ready handler runs once and fills the element cache', async () => {
    const page = await startPage();
    let reads = 0;
    const original = page.window.api.getAuthState;
    page.window.api.getAuthState = (...args) => {
      reads++;
      return original(...args);
    };
    await page.ready();
    await page.ready();
    assert.equal(reads, 1);
    const elements = page.window.elements;
    assert.deepEqual(Object.keys(elements), ELEMENT_IDS);
    for (const id of ELEMENT_IDS) assert.equal(elements[id], page.byId(id), id);
  });
});

// ---------------------------------------------------------------------

describe('initializeApp', () => {
  const google = { isAuthenticated: true, isGuest: false, provider: 'google', tokens: { access_token: 'g' } };

  test('runs its steps in order, the agent offer 1500 ms after', async () => {
    const page = await startPage({
      store: { authState: google },
      steps: {
        runVaultAuthFlow: async () => true,
        'api.syncFromCloud': { success: true, merged: true },
        'api.getHosts': [],
        'api.getGroups': [],
        'api.getSettings': { theme: 'quorvel-cyber', fontSize: 17, fontFamily: 'Consolas, monospace' },
        'api.getSessionHistory': [],
      },
    });
    await page.ready();
    assert.deepEqual(page.trace, [
      'runVaultAuthFlow', 'migrate',
      'status:syncing', 'syncFromCloud', 'syncToCloud', 'status:synced',
      'getHosts', 'getGroups', 'getSettings', 'getSessionHistory', 'renderGroups', 'renderHosts',
      'loadDetectedOS', 'renderHosts',
      'setupEventListeners', 'setupSyncListener', 'setupAgentBridge', 'setupAgentStatusChip',
      'updateUserAccountUI', 'setupUserAccountListeners',
    ]);
    const at = page.clock.now;
    await page.clock.advance(1499);
    assert.ok(!page.trace.includes('checkAndOfferClaudeSetup'));
    await page.clock.advance(1);
    assert.ok(page.trace.includes('checkAndOfferClaudeSetup'));
    assert.equal(page.clock.now - at, 1500);
  });

  test('nothing reads the store before the vault flow has settled', async () => {
    const flow = deferred();
    const page = await startPage({ steps: { runVaultAuthFlow: () => flow.promise } });
    const starting = page.window.initializeApp();
    await page.settle();
    assert.ok(page.shown('app'), 'the frame shows under the vault overlay');
    assert.deepEqual(page.trace, ['runVaultAuthFlow']);
    const loadsBefore = page.fake.storeLoads.length;
    assert.equal(loadsBefore, 0, 'the store file was not even opened');

    flow.resolve(true);
    await starting;
    assert.ok(page.trace.includes('migrate'));
    assert.ok(page.trace.includes('setupUserAccountListeners'));
  });

  const vaultCases = [
    ['the flow fails', { runVaultAuthFlow: async () => { throw new Error('status unreadable'); } }, false],
    ['the migration fails', {
      runVaultAuthFlow: async () => true,
      migratePlaintextSecretsToVault: async () => { throw new Error('half migrated'); },
    }, true],
  ];
  for (const [name, steps, migrated] of vaultCases) {
    test(`start-up goes on when ${name}`, async () => {
      const page = await startPage({ steps });
      await page.window.initializeApp();
      assert.ok(page.logged('error', '[vault] auth flow failed:'));
      assert.equal(page.trace.includes('migrate') || page.trace.includes('migratePlaintextSecretsToVault'), migrated);
      assert.ok(page.trace.includes('renderGroups'), 'the data is still loaded');
      assert.ok(page.trace.includes('setupUserAccountListeners'));
    });
  }

  test('without the unlock flow there is no vault step and no migration', async () => {
    const page = await startPage();
    assert.equal(typeof page.window.runVaultAuthFlow, 'undefined');
    await page.window.initializeApp();
    assert.ok(!page.trace.includes('migrate'));
    assert.ok(page.trace.includes('setupUserAccountListeners'));
  });

  const pull = (answer) => (answer instanceof Error ? () => Promise.reject(answer) : answer);
  const syncCases = [
    { name: 'Drive merge pushes back to Drive', auth: google, from: { success: true, merged: true }, expect: ['syncFromCloud', 'syncToCloud'], status: 'synced' },
    { name: 'gist merge pushes back to the gist', auth: { isAuthenticated: true, provider: 'github', tokens: {} }, from: { success: true, merged: true }, expect: ['syncFromGithub', 'syncToGithub'], status: 'synced' },
    { name: 'GitHub user holding a Google token uses Drive', auth: { isAuthenticated: true, provider: 'github', tokens: { access_token: 'g' } }, from: { success: true, merged: false }, expect: ['syncFromCloud'], status: 'synced' },
    { name: 'no merge, no push-back', auth: google, from: { success: true, merged: false }, expect: ['syncFromCloud'], status: 'synced' },
    { name: 'first sync, no push-back', auth: google, from: { success: true, firstSync: true }, expect: ['syncFromCloud'], status: 'synced' },
    { name: 'a failed pull', auth: google, from: { success: false, error: 'Failed to decrypt cloud data' }, expect: ['syncFromCloud'], status: 'error' },
    { name: 'a pull that throws', auth: google, from: new Error('offline'), expect: ['syncFromCloud'], status: 'error', logged: 'Sync failed:' },
    { name: 'a failed push-back', auth: google, from: { success: true, merged: true }, to: { success: false, error: 'quota' }, expect: ['syncFromCloud', 'syncToCloud'], status: 'error' },
  ];
  for (const c of syncCases) {
    test(`cloud pull: ${c.name}`, async () => {
      const steps = { 'api.syncFromCloud': pull(c.from), 'api.syncFromGithub': pull(c.from) };
      if (c.to) {
        steps['api.syncToCloud'] = c.to;
        steps['api.syncToGithub'] = c.to;
      }
      const page = await startPage({ steps });
      page.window.authState = c.auth;
      await page.window.initializeApp();
      assert.deepEqual(page.trace.filter((t) => t.startsWith('sync')), c.expect);
      assert.deepEqual(page.trace.filter((t) => t.startsWith('status:')), ['status:syncing', `status:${c.status}`]);
      if (c.logged) assert.ok(page.logged('error', c.logged));
      assert.ok(page.trace.includes('setupUserAccountListeners'), 'start-up goes on with the local data');
    });
  }

  test('a guest gets no cloud pull and no sync indicator', async () => {
    const page = await startPage();
    page.window.authState = { isAuthenticated: false, isGuest: true, provider: null, user: null };
    await page.window.initializeApp();
    assert.deepEqual(page.trace.filter((t) => t.startsWith('sync') || t.startsWith('status:')), []);
  });

  test('the agent bridge is started, not awaited', async () => {
    const bridge = deferred();
    const page = await startPage({ steps: { setupAgentBridge: () => bridge.promise } });
    await page.window.initializeApp();
    assert.ok(page.trace.includes('setupUserAccountListeners'));
    bridge.reject(new Error('no event service'));
    await page.settle();
    assert.ok(page.logged('error', '[agent] bridge setup failed:'));
  });
});

// ---------------------------------------------------------------------

describe('guest way in', () => {
  function guestButton(page) {
    return page.byId('btnGuestLogin');
  }

  test('stores the guest record and starts the application without a cloud pull', async () => {
    const page = await startPage();
    await page.ready();
    guestButton(page).click();
    await page.settle();
    assert.deepEqual(plain(page.stored('authState')), { isAuthenticated: false, isGuest: true, user: null, lastSync: null });
    assert.deepEqual(plain(page.window.authState), { isAuthenticated: false, isGuest: true, provider: null, user: null });
    assert.ok(page.shown('app'));
    assert.ok(!page.shown('loginScreen'));
    assert.ok(page.trace.includes('setupUserAccountListeners'));
    assert.ok(!page.trace.some((t) => t.startsWith('sync')));
  });

  test('a failure is told and leaves the login screen with a usable button', async () => {
    const page = await startPage();
    await page.ready();
    page.fake.failStoreOpOnce('save', 'disk full');
    guestButton(page).click();
    await page.settle();
    const toast = page.document.querySelector('#toast-container .toast-error');
    assert.ok(toast);
    assert.equal(toast.textContent, 'Failed to start guest mode: disk full');
    assert.ok(page.shown('loginScreen'));
    assert.equal(guestButton(page).disabled, false);
    assert.equal(guestButton(page).textContent.trim(), 'Continue as Guest');
    assert.ok(!page.trace.includes('setupEventListeners'));
  });

  test('re-armed after a sign-out, one click still starts one sign-in', async () => {
    const page = await startPage();
    let starts = 0;
    const original = page.window.api.setGuestMode;
    page.window.api.setGuestMode = (...args) => {
      starts++;
      return original(...args);
    };
    await page.ready();
    // What the sign-out flow does to bring the buttons back.
    page.window.loginListenersSetup = false;
    page.window.setupLoginListeners();
    page.window.setupLoginListeners();
    guestButton(page).click();
    await page.settle();
    assert.equal(starts, 1);
  });

  test('a second click while starting does not start twice', async () => {
    const page = await startPage();
    const gate = deferred();
    let starts = 0;
    page.window.api.setGuestMode = () => {
      starts++;
      return gate.promise.then(() => ({ success: true }));
    };
    await page.ready();
    guestButton(page).click();
    guestButton(page).click();
    gate.resolve();
    await page.settle();
    assert.equal(starts, 1);
    assert.ok(page.shown('app'));
  });
});

// ---------------------------------------------------------------------

describe('loadData', () => {
  const settingsCases = [
    { name: 'a size above 32', stored: { theme: 'nord', fontSize: 40, fontFamily: 'Fira Code' }, size: 32, written: true },
    { name: 'a size below 8', stored: { theme: 'nord', fontSize: 4, fontFamily: 'Fira Code' }, size: 8, written: true },
    { name: 'the old default 14', stored: { fontSize: 14 }, size: 17, family: 'Consolas, monospace', written: true },
    { name: 'a size that is no number', stored: { fontSize: 'huge', fontFamily: 'Fira Code' }, size: 17, written: true },
    { name: 'a blank family', stored: { fontSize: 20, fontFamily: '   ' }, size: 20, family: 'Consolas, monospace', written: true },
    { name: 'a sound record', stored: { theme: 'nord', fontSize: 20, fontFamily: 'Fira Code', aiPanelWidth: 500 }, size: 20, written: false },
    { name: 'only a theme', stored: { theme: 'dracula' }, size: 17, family: 'Consolas, monospace', written: false },
    { name: 'no record', stored: undefined, size: 17, family: 'Consolas, monospace', written: false },
  ];

  for (const c of settingsCases) {
    test(`settings: ${c.name}`, async () => {
      const page = await startPage({ store: c.stored ? { settings: c.stored } : {} });
      const savesBefore = page.fake.saves;
      await page.window.loadData();
      const settings = page.window.appSettings;
      assert.equal(settings.fontSize, c.size);
      assert.equal(settings.fontFamily, c.family || c.stored.fontFamily);
      assert.equal(settings.theme, (c.stored && c.stored.theme) || 'quorvel-cyber');
      if (c.stored && c.stored.aiPanelWidth) assert.equal(settings.aiPanelWidth, c.stored.aiPanelWidth);
      if (c.written) assert.deepEqual(plain(page.stored('settings')), plain(settings));
      else assert.equal(page.fake.saves, savesBefore, 'nothing is written');
    });
  }

  test('an empty store gives empty lists, the default settings and empty grids', async () => {
    const page = await startPage();
    await page.window.loadData();
    const s = page.window.state;
    assert.deepEqual(plain([s.hosts, s.groups, s.sessionHistory]), [[], [], []]);
    assert.deepEqual(plain(page.window.appSettings), plain(page.window.defaultSettings));
    assert.deepEqual(page.trace, ['renderGroups', 'renderHosts']);
  });

  test('records saved without an id get one, and the store keeps the same id', async () => {
    const page = await startPage({
      store: {
        hosts: [{ id: 'h_keep', name: 'a' }, { name: 'b', hostname: 'b.example' }],
        groups: [{ name: 'prod', color: '#f00' }],
        sessionHistory: [{ hostId: 'h_keep', timestamp: 1 }],
      },
    });
    await page.window.loadData();
    const { hosts, groups, sessionHistory } = page.window.state;
    assert.equal(hosts[0].id, 'h_keep');
    assert.match(hosts[1].id, /^h_[0-9a-z]+_[0-9a-z]{1,6}$/);
    assert.match(groups[0].id, /^g_[0-9a-z]+_[0-9a-z]{1,6}$/);
    assert.deepEqual(plain(page.stored('hosts')), plain(hosts));
    assert.deepEqual(plain(page.stored('groups')), plain(groups));
    assert.equal(sessionHistory.length, 1);
  });

  test('a failing read of the groups stops the load before settings and drawing', async () => {
    const page = await startPage({
      store: { hosts: [{ id: 'h1' }], settings: { fontSize: 40 } },
      steps: { 'api.getGroups': () => Promise.reject(new Error('groups unreadable')) },
    });
    const groupsBefore = page.window.state.groups;
    await page.window.loadData();
    assert.deepEqual(plain(page.window.state.hosts), [{ id: 'h1' }]);
    assert.equal(page.window.state.groups, groupsBefore);
    assert.equal(page.window.appSettings.fontSize, 17, 'settings were not loaded');
    assert.ok(!page.trace.includes('renderGroups') && !page.trace.includes('renderHosts'));
    assert.ok(page.logged('error', 'Failed to load data:'));
  });

  test('a failing settings read does not stop the drawing', async () => {
    const page = await startPage({ steps: { 'api.getSettings': () => Promise.reject(new Error('bad record')) } });
    await page.window.loadData();
    assert.ok(page.logged('error', 'Failed to load settings:'));
    assert.ok(page.trace.includes('renderHosts'));
  });
});

// ---------------------------------------------------------------------

describe('closeAllConnections', () => {
  test('ends each session with the command of its kind and empties the tabs', async () => {
    const page = await startPage();
    await page.ready();
    for (const cmd of ['ssh_disconnect', 'local_terminal_kill', 'serial_disconnect']) page.fake.reply(cmd, null);
    const s = page.window.state;
    const connections = s.connections;
    connections.push(
      { id: 'aaaa-0000-0001' },
      { id: 'aaaa-0000-0002', isLocal: true },
      { id: 'aaaa-0000-0003', isSerial: true },
      { id: 'aaaa-0000-0004', isPortForward: true },
    );
    s.terminals.set('aaaa-0000-0001', {});
    s.activeConnectionId = 'aaaa-0000-0001';
    page.byId('connectionTabs').innerHTML = '<div class="connection-tab"></div>';
    page.byId('terminalsContainer').innerHTML = '<div class="terminal-wrapper"></div>';

    page.window.closeAllConnections();
    await page.settle();

    assert.deepEqual(page.fake.calls.filter((c) => /disconnect|kill/.test(c.cmd)).map((c) => [c.cmd, c.args.connectionId]), [
      ['ssh_disconnect', 'aaaa-0000-0001'],
      ['local_terminal_kill', 'aaaa-0000-0002'],
      ['serial_disconnect', 'aaaa-0000-0003'],
      ['ssh_disconnect', 'aaaa-0000-0004'],
    ]);
    assert.equal(s.connections, connections, 'the same array, emptied in place');
    assert.equal(connections.length, 0);
    assert.equal(s.terminals.size, 0);
    assert.equal(s.activeConnectionId, null);
    assert.equal(page.byId('connectionTabs').children.length, 0);
    assert.equal(page.byId('terminalsContainer').children.length, 0);
  });

  test('a close that throws is logged and the others still go', async () => {
    const page = await startPage();
    await page.ready();
    const closed = [];
    page.window.api.sshDisconnect = (id) => {
      if (id === 'bad') throw new Error('bridge gone');
      closed.push(id);
      return Promise.resolve(null);
    };
    page.window.state.connections.push({ id: 'bad' }, { id: 'good' });
    page.window.closeAllConnections();
    assert.deepEqual(closed, ['good']);
    assert.ok(page.logged('error', 'Error closing connection:'));
    assert.equal(page.window.state.connections.length, 0);
  });
});

// ---------------------------------------------------------------------

describe('timers set when the renderer loads', () => {
  test('version labels at 800 ms, the command-line tool at 1500 ms, a silent update check at 4000 ms', async () => {
    const page = await startPage();
    const fired = [];
    page.window.syncVersionLabels = () => fired.push(['versions', page.clock.now]);
    page.window.ensureQuorvelCli = () => {
      fired.push(['cli', page.clock.now]);
      throw new Error('npm missing');
    };
    page.window.checkForUpdates = (options) => {
      fired.push(['updates', page.clock.now, plain(options)]);
      return Promise.reject(new Error('offline'));
    };
    await page.clock.advance(4000);
    assert.deepEqual(fired, [['versions', 800], ['cli', 1500], ['updates', 4000, { silent: true }]]);
    assert.deepEqual(page.clock.errors, [], 'their failures stay inside');
  });
});
