'use strict';

// View switching and the wiring of the page's fixed controls.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, documentReady, settle, RENDERER_DIR, rendererFragments } = require('./load-page.js');

const FALLBACK_HTML = `<!DOCTYPE html><html><body>
  <div id="app">
    <header class="top-bar"><div class="top-bar-left">
      <button class="app-tab active" data-view="hosts">Hosts</button><button class="app-tab" data-view="sftp">SFTP</button>
      <div id="connectionTabs"><div class="connection-tab active"></div></div><button id="btnAddTab"></button>
    </div></header>
    <nav class="sidebar">
      <a href="#" class="nav-item active" data-section="hosts"></a><a href="#" class="nav-item" data-section="sftp"></a>
      <a href="#" class="nav-item" data-section="keychain"></a><a href="#" class="nav-item" data-section="portforwards"></a>
      <a href="#" class="nav-item" data-section="history"></a><a href="#" class="nav-item" data-section="run-script"></a>
    </nav>
    <main id="mainContent">
      <section id="hostsView" class="view active"><input id="searchHosts"><button id="btnQuickConnect"></button>
        <button id="btnNew"></button><div id="newDropdown"><button id="btnNewHost"></button><button id="btnNewGroup"></button></div>
        <button id="btnTerminal"></button><div id="terminalDropdown">
          <button class="dropdown-item" data-shell="ssh"></button><button class="dropdown-item" data-shell="cmd"></button>
          <button class="dropdown-item" data-shell="powershell"></button><button class="dropdown-item" data-shell="wsl"></button>
          <button class="dropdown-item" data-shell="serial"></button></div>
        <section id="groupsSection"><button id="groupsToggle" aria-expanded="true"></button></section></section>
      <section id="terminalView" class="view"></section>
      <section id="sftpView" class="view"><button id="btnSftpHomeLeft"></button><button id="btnSftpRefreshRight"></button>
        <input id="sftpPathInputLeft"><button id="btnTransferRight"></button></section>
      <section id="historyView" class="view"><select id="historyFilterDate"><option value="all"></option>
        <option value="week"></option></select><input id="historyFilterSearch"></section>
      <section id="portForwardsView" class="view"></section>
      <section id="sessionReplayView" class="view"><button id="btnBackToHistory"></button></section>
      <section id="keychainView" class="view"></section>
    </main>
  </div>
  <div id="hostModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content"></div></div>
  <div id="quickConnectModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content"></div></div>
  <div id="githubDeviceModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content"></div></div>
  <div id="aboutModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content"></div></div>
  <div id="claudeSetupModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content"></div></div>
  <div id="contextMenu" class="context-menu"><div class="context-menu-item" data-action="edit"></div></div>
  <div id="terminalContextMenu" class="context-menu"><div class="context-menu-item" data-action="copy"></div></div>
  <div id="tabContextMenu" class="context-menu"><div class="context-menu-item" data-action="close"></div></div>
  <div id="sftpContextMenu" class="context-menu"><div class="context-menu-item" data-action="rename"></div></div>
</body></html>`;

function pageHtml() {
  const file = path.join(RENDERER_DIR, 'index.html');
  const html = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  return html.includes('id="hostsView"') ? html : FALLBACK_HTML;
}

const FRAGMENTS = rendererFragments();

// The renderer arrives after the document is parsed, as the boot loader
// brings it in; its fragments then run in name order after the bridge.
async function bootPage({ wire = true, beforeWiring } = {}) {
  const page = loadPage({ html: pageHtml(), scripts: [] });
  await documentReady(page);
  for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
  if (beforeWiring) beforeWiring(page);
  if (wire) page.window.setupEventListeners();
  return page;
}

// Replaces page functions with recorders; calls come back as [name, ...args].
function spy(page, names) {
  const calls = [];
  for (const name of names) {
    page.window[name] = (...args) => {
      calls.push([name, ...args]);
    };
  }
  return calls;
}

function active(page, selector) {
  return [...page.document.querySelectorAll(`${selector}.active`)];
}

function activeIds(page) {
  return active(page, '.view').map((el) => el.id);
}

function activeAttr(page, selector, attr) {
  return active(page, selector).map((el) => el.getAttribute(attr));
}

const RENDERERS = ['renderHistory', 'renderPortForwards', 'renderKeychain'];

describe('switchToView', () => {
  const cases = [
    { view: 'hosts', element: 'hostsView', tab: ['hosts'], nav: ['hosts'], calls: [] },
    { view: 'terminal', element: 'terminalView', tab: [], nav: [], calls: [] },
    { view: 'sftp', element: 'sftpView', tab: ['sftp'], nav: ['sftp'], calls: [] },
    { view: 'history', element: 'historyView', tab: [], nav: ['history'], calls: [['renderHistory']] },
    { view: 'sessionReplay', element: 'sessionReplayView', tab: [], nav: [], calls: [] },
    { view: 'portforwards', element: 'portForwardsView', tab: [], nav: ['portforwards'], calls: [['renderPortForwards']] },
    { view: 'keychain', element: 'keychainView', tab: [], nav: ['keychain'], calls: [['renderKeychain']] },
    { view: 'nowhere', element: null, tab: [], nav: [], calls: [] },
  ];

  for (const c of cases) {
    test(`"${c.view}" shows ${c.element || 'no view'}`, async () => {
      const page = await bootPage();
      const w = page.window;
      const calls = spy(page, RENDERERS);
      w.state.activeConnectionId = 'c1';
      const tab = page.document.createElement('div');
      tab.className = 'connection-tab active';
      page.document.getElementById('connectionTabs').appendChild(tab);
      if (c.view !== 'terminal') page.document.body.classList.add('terminal-fullscreen');

      w.switchToView(c.view);

      assert.equal(w.state.currentView, c.view);
      assert.deepEqual(activeIds(page), c.element ? [c.element] : []);
      assert.deepEqual(activeAttr(page, '.app-tab', 'data-view'), c.tab);
      assert.deepEqual(activeAttr(page, '.nav-item', 'data-section'), c.nav);
      assert.deepEqual(calls, c.calls);
      const terminal = c.view === 'terminal';
      assert.equal(page.document.body.classList.contains('terminal-fullscreen'), terminal);
      // Only the terminal view keeps the active session and its tab mark.
      assert.equal(w.state.activeConnectionId, terminal ? 'c1' : null);
      assert.equal(tab.classList.contains('active'), terminal);
    });
  }

  test('is reachable from the markup through the window object', async () => {
    const page = await bootPage({ wire: false });
    assert.equal(typeof page.window.switchToView, 'function');
  });
});

describe('view controls', () => {
  function click(page, selector) {
    page.document.querySelector(selector).dispatchEvent(new page.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  }

  const navCases = ['hosts', 'sftp', 'keychain', 'portforwards', 'history'];
  for (const section of navCases) {
    test(`sidebar entry "${section}" switches to its view`, async () => {
      const page = await bootPage();
      spy(page, RENDERERS);
      page.window.switchToView('terminal');
      click(page, `.nav-item[data-section="${section}"]`);
      assert.equal(page.window.state.currentView, section);
      assert.deepEqual(activeAttr(page, '.nav-item', 'data-section'), [section]);
    });
  }

  test('"AI Run Script" opens its dialog and leaves the view and its highlight alone', async () => {
    const page = await bootPage();
    const calls = spy(page, ['openRunScriptMultiModal']);
    page.window.switchToView('sftp');
    const link = page.document.querySelector('.nav-item[data-section="run-script"]');
    const event = new page.window.MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(event);
    assert.deepEqual(calls, [['openRunScriptMultiModal']]);
    assert.equal(event.defaultPrevented, true);
    assert.equal(page.window.state.currentView, 'sftp');
    assert.deepEqual(activeIds(page), ['sftpView']);
    assert.deepEqual(activeAttr(page, '.nav-item', 'data-section'), ['sftp']);
  });

  test('"AI Run Script" from the terminal view highlights no entry', async () => {
    const page = await bootPage();
    spy(page, ['openRunScriptMultiModal']);
    page.window.switchToView('terminal');
    click(page, '.nav-item[data-section="run-script"]');
    assert.deepEqual(activeAttr(page, '.nav-item', 'data-section'), []);
    assert.equal(page.window.state.currentView, 'terminal');
  });

  test('the view tabs switch between hosts and files', async () => {
    const page = await bootPage();
    click(page, '.app-tab[data-view="sftp"]');
    assert.deepEqual(activeIds(page), ['sftpView']);
    click(page, '.app-tab[data-view="hosts"]');
    assert.deepEqual(activeIds(page), ['hostsView']);
  });

  test('the replay view\'s back button returns to the history', async () => {
    const page = await bootPage();
    spy(page, RENDERERS);
    page.window.switchToView('sessionReplay');
    click(page, '#btnBackToHistory');
    assert.deepEqual(activeIds(page), ['historyView']);
  });
});

describe('control wiring', () => {
  test('a second wiring binds nothing twice', async () => {
    const page = await bootPage();
    page.window.setupEventListeners();
    const calls = spy(page, ['openQuickConnectModal', 'renderHistory']);
    page.document.getElementById('btnAddTab').click();
    const date = page.document.getElementById('historyFilterDate');
    date.dispatchEvent(new page.window.Event('change', { bubbles: true }));
    assert.deepEqual(calls, [['openQuickConnectModal'], ['renderHistory']]);
    assert.ok(page.logged('log', 'Event listeners already setup, skipping'));
  });

  const shells = [
    { shell: 'ssh', calls: [['openQuickConnectModal']] },
    { shell: 'cmd', calls: [['openLocalTerminal', 'cmd']] },
    { shell: 'powershell', calls: [['openLocalTerminal', 'powershell']] },
    { shell: 'wsl', calls: [['openLocalTerminal', 'wsl']] },
    { shell: 'serial', calls: [['openSerialModal']] },
  ];
  for (const s of shells) {
    test(`terminal menu entry "${s.shell}"`, async () => {
      const page = await bootPage();
      const calls = spy(page, ['openQuickConnectModal', 'openLocalTerminal', 'openSerialModal']);
      page.document.getElementById('btnTerminal').click();
      const menu = page.document.getElementById('terminalDropdown');
      assert.equal(menu.classList.contains('active'), true);
      menu.querySelector(`.dropdown-item[data-shell="${s.shell}"]`).click();
      assert.deepEqual(calls, s.calls);
      assert.equal(menu.classList.contains('active'), false);
    });
  }

  test('the new and terminal menus exclude each other and close on an outside click', async () => {
    const page = await bootPage();
    const doc = page.document;
    const newMenu = doc.getElementById('newDropdown');
    const terminalMenu = doc.getElementById('terminalDropdown');
    doc.getElementById('btnNew').click();
    assert.deepEqual([newMenu.classList.contains('active'), terminalMenu.classList.contains('active')], [true, false]);
    doc.getElementById('btnTerminal').click();
    assert.deepEqual([newMenu.classList.contains('active'), terminalMenu.classList.contains('active')], [false, true]);
    doc.getElementById('hostsView').click();
    assert.equal(terminalMenu.classList.contains('active'), false);
  });

  const quickConnects = [
    { text: 'root@10.0.0.1:2222', calls: [['quickConnectFromSearch', 'root@10.0.0.1:2222']] },
    { text: 'web01', calls: [['openQuickConnectModal']] },
  ];
  for (const q of quickConnects) {
    test(`Connect with "${q.text}" in the search field`, async () => {
      const page = await bootPage();
      const calls = spy(page, ['quickConnectFromSearch', 'openQuickConnectModal']);
      page.document.getElementById('searchHosts').value = q.text;
      page.document.getElementById('btnQuickConnect').click();
      assert.deepEqual(calls, q.calls);
    });
  }

  test('the groups section remembers being collapsed', async () => {
    const page = await bootPage();
    const toggle = page.document.getElementById('groupsToggle');
    toggle.click();
    assert.equal(page.document.getElementById('groupsSection').classList.contains('collapsed'), true);
    assert.equal(toggle.getAttribute('aria-expanded'), 'false');
    assert.equal(page.window.localStorage.getItem('groupsCollapsed'), '1');
    toggle.click();
    assert.equal(toggle.getAttribute('aria-expanded'), 'true');
    assert.equal(page.window.localStorage.getItem('groupsCollapsed'), '0');
  });

  test('a collapsed groups section is restored by the wiring', async () => {
    const page = await bootPage({ beforeWiring: (p) => p.window.localStorage.setItem('groupsCollapsed', '1') });
    assert.equal(page.document.getElementById('groupsSection').classList.contains('collapsed'), true);
    assert.equal(page.document.getElementById('groupsToggle').getAttribute('aria-expanded'), 'false');
  });

  test('history filters write their key and redraw', async () => {
    const page = await bootPage();
    const calls = spy(page, ['renderHistory']);
    const doc = page.document;
    const date = doc.getElementById('historyFilterDate');
    date.value = 'week';
    date.dispatchEvent(new page.window.Event('change', { bubbles: true }));
    const search = doc.getElementById('historyFilterSearch');
    search.value = 'prod';
    search.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    assert.equal(page.window.historyFilters.date, 'week');
    assert.equal(page.window.historyFilters.search, 'prod');
    assert.equal(calls.length, 2);
  });

  const sftpCases = [
    { name: 'Home of a local pane goes to the home folder', local: true, control: 'btnSftpHomeLeft', calls: [['sftpNavigate', 'left', '/home/tester']] },
    { name: 'Home of a remote pane goes to the root', local: false, control: 'btnSftpHomeLeft', calls: [['sftpNavigate', 'left', '/']] },
    { name: 'Refresh lists the current folder again', local: false, control: 'btnSftpRefreshRight', calls: [['sftpNavigate', 'right', '/var/log']] },
    { name: 'the right transfer copies left to right', local: false, control: 'btnTransferRight', calls: [['sftpTransfer', 'left', 'right']] },
  ];
  for (const s of sftpCases) {
    test(s.name, async () => {
      const page = await bootPage();
      const calls = spy(page, ['sftpNavigate', 'sftpTransfer']);
      page.window.state.sftp.left.isLocal = s.local;
      page.window.state.sftp.right.currentPath = '/var/log';
      page.window.api.localGetHome = async () => '/home/tester';
      page.document.getElementById(s.control).click();
      await page.settle();
      assert.deepEqual(calls, s.calls);
    });
  }

  test('Enter in a path field goes to the typed folder', async () => {
    const page = await bootPage();
    const calls = spy(page, ['sftpNavigate']);
    const field = page.document.getElementById('sftpPathInputLeft');
    field.value = '/etc';
    field.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    field.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    assert.deepEqual(calls, [['sftpNavigate', 'left', '/etc']]);
  });

  const menuItems = [
    { menu: 'contextMenu', handler: 'handleContextMenuAction' },
    { menu: 'terminalContextMenu', handler: 'handleTerminalContextActionWrapper' },
    { menu: 'tabContextMenu', handler: 'handleTabContextAction' },
    { menu: 'sftpContextMenu', handler: 'handleSftpContextAction' },
  ];
  for (const m of menuItems) {
    test(`items of ${m.menu} go to ${m.handler} with their action`, async () => {
      const page = await bootPage();
      const calls = spy(page, [m.handler]);
      const item = page.document.querySelector(`#${m.menu} .context-menu-item`);
      item.click();
      assert.deepEqual(calls, [[m.handler, item.dataset.action]]);
    });
  }

  test('a form submission nobody handles never navigates the page', async () => {
    const page = await bootPage();
    const form = page.document.getElementById('hostForm') || page.document.getElementById('quickConnectForm');
    if (!form) return;
    const event = new page.window.Event('submit', { bubbles: true, cancelable: true });
    form.dispatchEvent(event);
    assert.equal(event.defaultPrevented, true);
  });
});

describe('page-wide listeners', () => {
  const backdrops = [
    { modal: 'quickConnectModal', closes: true },
    { modal: 'aboutModal', closes: true },
    { modal: 'hostModal', closes: false },
    { modal: 'claudeSetupModal', closes: false },
    { modal: 'githubDeviceModal', closes: false },
  ];
  for (const b of backdrops) {
    test(`a backdrop click ${b.closes ? 'closes' : 'leaves open'} ${b.modal}`, async () => {
      const page = await bootPage();
      const modal = page.document.getElementById(b.modal);
      modal.classList.add('active');
      modal.querySelector('.modal-backdrop').click();
      assert.equal(modal.classList.contains('active'), !b.closes);
    });
  }

  test('a click closes the context menus it is not inside', async () => {
    const page = await bootPage();
    const doc = page.document;
    const menus = ['contextMenu', 'terminalContextMenu', 'tabContextMenu', 'sftpContextMenu'].map((id) => doc.getElementById(id));
    menus.forEach((menu) => menu.classList.add('active'));
    spy(page, ['handleTabContextAction']);

    doc.querySelector('#tabContextMenu .context-menu-item').click();
    assert.deepEqual(menus.map((menu) => menu.classList.contains('active')), [false, false, true, false]);

    doc.getElementById('hostsView').click();
    assert.deepEqual(menus.map((menu) => menu.classList.contains('active')), [false, false, false, false]);
  });

  test('a window resize refits every terminal and the tab arrows', async () => {
    const page = await bootPage();
    const calls = spy(page, ['updateTabScrollArrows']);
    const fits = [];
    page.window.state.terminals.set('a', { terminal: {}, fitAddon: { fit: () => fits.push('a') } });
    page.window.state.terminals.set('b', { terminal: {} });
    page.window.state.terminals.set('c', { terminal: {}, fitAddon: { fit: () => fits.push('c') } });
    page.window.dispatchEvent(new page.window.Event('resize'));
    assert.deepEqual(fits, ['a', 'c']);
    assert.deepEqual(calls, [['updateTabScrollArrows']]);
  });

  test('the tab arrows are brought up to date once shortly after the wiring', async () => {
    const page = await bootPage({ wire: false });
    const calls = spy(page, ['updateTabScrollArrows']);
    page.window.setupEventListeners();
    assert.deepEqual(calls, []);
    await page.clock.advance(100);
    assert.deepEqual(calls, [['updateTabScrollArrows']]);
  });
});
