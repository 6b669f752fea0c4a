'use strict';

// Window chrome: window buttons and the maximised look, drag strips, the
// main menu, About and the version labels, opening addresses, the
// right-click policy, the developer-key block and the unload clean-up.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, documentReady, settle, RENDERER_DIR, rendererFragments } = require('./load-page.js');
const { createFakePageApi } = require('./fake-page-api.js');

const FALLBACK_HTML = `<!DOCTYPE html><html><body>
  <div id="loginScreen" class="login-screen"><div class="login-drag-region"></div>
    <div id="windowControlsLogin" class="window-controls window-controls-login">
      <button id="winMinimizeLogin"></button><button id="winMaximizeLogin"></button><button id="winCloseLogin"></button></div>
    <input id="loginField"></div>
  <div id="app"><header class="top-bar"><div class="title-bar-drag-region"></div>
    <div class="top-bar-left"><button id="hamburgerMenu"><svg></svg></button>
      <div id="hamburgerDropdown" class="hamburger-dropdown hidden"><button class="hamburger-menu-item">Hosts</button></div>
      <button class="app-tab" data-view="hosts"><span>Hosts</span></button><div id="connectionTabs"></div></div>
    <div class="top-bar-right"><div id="agentStatusChip" class="agent-status-chip"><span>Off</span></div>
      <button id="btnSettings"><svg><path></path></svg></button>
      <div id="windowControls" class="window-controls"><button id="winMinimize"></button><button id="winMaximize"></button>
        <button id="winClose"></button></div></div></header>
    <main><div class="host-card"><input id="inCard"></div></main></div>
  <div id="aboutModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content">
    <button id="btnCloseAbout"></button><div id="aboutVersion">Version 1.0.1</div>
    <a href="#" class="about-link" data-url="https://example.invalid/">Website</a>
    <a href="#" class="about-link" data-url="https://example.invalid/terms.html">Terms</a></div></div>
  <div id="updateModal" class="modal"><span id="updateCurrent"></span></div>
</body></html>`;

function pageHtml() {
  const file = path.join(RENDERER_DIR, 'index.html');
  const html = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  return html.includes('id="aboutModal"') ? html : FALLBACK_HTML;
}

const FRAGMENTS = rendererFragments();

// The renderer arrives after the document is parsed, as the boot loader
// brings it in; its fragments then run in name order after the bridge.
// beforeRenderer runs between the bridge and the renderer.
async function bootPage({ fake, wire = true, beforeRenderer } = {}) {
  const page = loadPage({ html: pageHtml(), scripts: [], fake: fake || true });
  await documentReady(page);
  page.runScript('shell-api.js');
  if (beforeRenderer) beforeRenderer(page);
  for (const file of FRAGMENTS) page.runScript(file);
  if (wire) page.window.setupEventListeners();
  await page.settle();
  return page;
}

function windowCallNames(page) {
  return page.fake.windowCalls.map((c) => c.name);
}

function mouse(page, type, target, init = {}) {
  const event = new page.window.MouseEvent(type, { bubbles: true, cancelable: true, button: 0, detail: 1, ...init });
  target.dispatchEvent(event);
  return event;
}

function maximizedLook(page) {
  return page.document.body.classList.contains('window-maximized');
}

describe('window buttons', () => {
  const buttons = [
    { id: 'winMinimize', call: 'minimize' },
    { id: 'winClose', call: 'close' },
    { id: 'winMinimizeLogin', call: 'minimize' },
    { id: 'winCloseLogin', call: 'close' },
    { id: 'winMaximize', call: 'toggleMaximize' },
    { id: 'winMaximizeLogin', call: 'toggleMaximize' },
  ];
  for (const b of buttons) {
    test(`${b.id} asks the window to ${b.call}`, async () => {
      const page = await bootPage();
      page.fake.windowCalls.length = 0;
      page.document.getElementById(b.id).click();
      await page.settle();
      assert.deepEqual(windowCallNames(page), [b.call]);
    });
  }

  test('maximise switches the look once the window has answered', async () => {
    const page = await bootPage();
    assert.equal(maximizedLook(page), false);
    page.document.getElementById('winMaximize').click();
    await page.clock.advance(50);
    assert.equal(maximizedLook(page), true);
    page.document.getElementById('winMaximizeLogin').click();
    await page.clock.advance(50);
    assert.equal(maximizedLook(page), false);
  });

  test('two quick clicks leave the look matching the window', async () => {
    const page = await bootPage();
    const button = page.document.getElementById('winMaximize');
    button.click();
    button.click();
    await page.clock.advance(100);
    assert.equal(page.fake.windowState.maximized, false);
    assert.equal(maximizedLook(page), false);
  });

  test('wiring again gives no button a second handler', async () => {
    const page = await bootPage();
    page.window.wireWindowControls();
    page.fake.windowCalls.length = 0;
    page.document.getElementById('winMinimize').click();
    await page.settle();
    assert.deepEqual(windowCallNames(page), ['minimize']);
  });

  test('the look follows maximising by other means', async () => {
    const page = await bootPage();
    page.fake.windowState.maximized = true;
    page.fake.resize({ width: 1920, height: 1080 });
    await page.settle();
    assert.equal(maximizedLook(page), true);

    page.fake.windowState.maximized = false;
    page.window.dispatchEvent(new page.window.Event('resize'));
    await page.settle();
    assert.equal(maximizedLook(page), false);
  });

  test('a window that cannot tell keeps the last look', async () => {
    const page = await bootPage();
    page.fake.windowState.maximized = true;
    page.fake.resize();
    await page.settle();
    page.fake.api.window.getCurrentWindow().isMaximized = async () => {
      throw 'gone';
    };
    page.fake.resize();
    await page.settle();
    assert.equal(maximizedLook(page), true);
  });

  test('a failing operation is logged and never rejects', async () => {
    const page = await bootPage();
    page.fake.api.window.getCurrentWindow().minimize = async () => {
      throw 'no compositor';
    };
    await page.window.api.windowMinimize();
    assert.ok(page.logged('error', 'windowMinimize failed'));
  });

  test('window methods already on the bridge are kept', async () => {
    const closes = [];
    const page = await bootPage({
      beforeRenderer: (p) => {
        p.window.api.windowClose = async () => closes.push('own');
      },
    });
    page.document.getElementById('winClose').click();
    await page.settle();
    assert.deepEqual(closes, ['own']);
    assert.equal(windowCallNames(page).includes('close'), false);
    assert.equal(typeof page.window.api.windowMinimize, 'function');
  });

  test('without the shell the buttons do nothing and nothing breaks', async () => {
    const page = loadPage({ html: pageHtml(), scripts: [], fake: null });
    await documentReady(page);
    for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
    page.document.getElementById('winMaximize').click();
    await page.clock.advance(100);
    assert.equal(maximizedLook(page), false);
  });
});

describe('drag strips', () => {
  const presses = [
    { where: 'the top bar itself', target: (d) => d.querySelector('.top-bar'), drags: true },
    { where: 'a gap in the right group', target: (d) => d.querySelector('.top-bar-right'), drags: true },
    { where: 'the login strip', target: (d) => d.querySelector('.login-drag-region'), drags: true },
    { where: 'a button', target: (d) => d.getElementById('btnSettings'), drags: false },
    { where: 'the icon inside a button', target: (d) => d.querySelector('#btnSettings svg'), drags: false },
    { where: 'a view tab', target: (d) => d.querySelector('.app-tab span'), drags: false },
    { where: 'the agent chip', target: (d) => d.getElementById('agentStatusChip'), drags: false },
    { where: 'the window controls', target: (d) => d.getElementById('windowControls'), drags: false },
    { where: 'the menu', target: (d) => d.getElementById('hamburgerDropdown'), drags: false },
    { where: 'outside the strips', target: (d) => d.body, drags: false },
  ];
  for (const p of presses) {
    test(`a press on ${p.where} ${p.drags ? 'moves' : 'does not move'} the window`, async () => {
      const page = await bootPage();
      page.fake.windowCalls.length = 0;
      const event = mouse(page, 'mousedown', p.target(page.document));
      await page.settle();
      assert.deepEqual(windowCallNames(page), p.drags ? ['startDragging'] : []);
      assert.equal(event.defaultPrevented, p.drags);
    });
  }

  test('only the primary button drags', async () => {
    const page = await bootPage();
    page.fake.windowCalls.length = 0;
    mouse(page, 'mousedown', page.document.querySelector('.top-bar'), { button: 2 });
    await page.settle();
    assert.deepEqual(windowCallNames(page), []);
  });

  test('a double-click on a strip toggles maximise instead of dragging', async () => {
    const page = await bootPage();
    page.fake.windowCalls.length = 0;
    mouse(page, 'mousedown', page.document.querySelector('.login-drag-region'), { detail: 2 });
    await page.clock.advance(50);
    assert.deepEqual(windowCallNames(page).filter((n) => n !== 'isMaximized'), ['toggleMaximize']);
    assert.equal(maximizedLook(page), true);
  });

  test('a double-click on a strip button does not maximise', async () => {
    const page = await bootPage();
    page.fake.windowCalls.length = 0;
    mouse(page, 'mousedown', page.document.getElementById('btnSettings'), { detail: 2 });
    await page.settle();
    assert.deepEqual(windowCallNames(page), []);
  });
});

describe('main menu', () => {
  function dropdown(page) {
    return page.document.getElementById('hamburgerDropdown');
  }

  test('the menu button opens it and a click outside closes it', async () => {
    const page = await bootPage();
    page.document.getElementById('hamburgerMenu').click();
    assert.equal(dropdown(page).classList.contains('hidden'), false);
    await page.clock.advance(0);
    dropdown(page).querySelector('.hamburger-menu-item').click();
    assert.equal(dropdown(page).classList.contains('hidden'), false, 'a click inside keeps it open');
    page.document.body.click();
    assert.equal(dropdown(page).classList.contains('hidden'), true);
  });

  test('the opening click does not close it again', async () => {
    const page = await bootPage();
    page.document.getElementById('hamburgerMenu').click();
    await page.clock.advance(0);
    assert.equal(dropdown(page).classList.contains('hidden'), false);
  });

  test('a second click on the button closes it', async () => {
    const page = await bootPage();
    const button = page.document.getElementById('hamburgerMenu');
    button.click();
    await page.clock.advance(0);
    button.click();
    assert.equal(dropdown(page).classList.contains('hidden'), true);
    // Reopening works: the state and the class moved together.
    button.click();
    assert.equal(dropdown(page).classList.contains('hidden'), false);
  });

  test('closeHamburgerMenu closes it and drops the outside listener', async () => {
    const page = await bootPage();
    page.window.toggleHamburgerMenu();
    await page.clock.advance(0);
    page.window.closeHamburgerMenu();
    assert.equal(dropdown(page).classList.contains('hidden'), true);
    page.window.toggleHamburgerMenu();
    assert.equal(dropdown(page).classList.contains('hidden'), false);
  });

  test('the items\' inline actions find their functions on the window', async () => {
    const page = await bootPage();
    for (const name of ['switchToView', 'closeHamburgerMenu', 'openAboutModal', 'openSettingsModal',
      'openScriptRunnerModal', 'checkForUpdates']) {
      assert.equal(typeof page.window[name], 'function', name);
    }
  });
});

describe('About and the version', () => {
  test('the version label shows the running version 800 ms after start', async () => {
    const page = await bootPage();
    const label = page.document.getElementById('aboutVersion');
    assert.equal(label.textContent, 'Version 1.0.1');
    await page.clock.advance(800);
    assert.equal(label.textContent, 'Version 1.0.57');
    assert.equal(page.document.getElementById('updateCurrent').textContent, '1.0.57');
  });

  test('openAboutModal shows the dialog and its close button hides it', async () => {
    const page = await bootPage();
    const modal = page.document.getElementById('aboutModal');
    page.window.openAboutModal();
    assert.equal(modal.classList.contains('active'), true);
    page.document.getElementById('btnCloseAbout').click();
    assert.equal(modal.classList.contains('active'), false);
  });

  test('a link opens its address once per click, however often the dialog opened', async () => {
    const page = await bootPage();
    page.window.openAboutModal();
    page.window.openAboutModal();
    const link = page.document.querySelector('.about-link');
    const event = mouse(page, 'click', link);
    await page.settle();
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(page.fake.opened, [link.getAttribute('data-url')]);
  });

  function versionFake({ app, command, label }) {
    const fake = createFakePageApi({ omit: app === undefined ? ['app'] : [] });
    if (app !== undefined) fake.version = app;
    if (command !== undefined) fake.reply('plugin:app|version', command);
    return { fake, label };
  }

  const versions = [
    { name: 'the shell\'s version, trimmed', app: ' 2.3.4 \n', label: 'Version 1.0.1', read: '2.3.4' },
    { name: 'an empty answer falls back to the command', app: '', command: '1.2.3', label: 'Version 1.0.1', read: '1.2.3' },
    { name: 'without the app service, the command', command: '3.0.0', label: 'Version 1.0.1', read: '3.0.0' },
    { name: 'without an answer, the label', label: 'Version 1.0.9', read: '1.0.9' },
    { name: 'a label without a version: unknown', label: 'Version soon', read: '0.0.0' },
  ];
  for (const v of versions) {
    test(`readCurrentVersion: ${v.name}`, async () => {
      const { fake } = versionFake(v);
      const page = await bootPage({ fake });
      page.document.getElementById('aboutVersion').textContent = v.label;
      assert.equal(await page.window.readCurrentVersion(), v.read);
      await page.window.syncVersionLabels();
      const expected = v.read === '0.0.0' ? v.label : `Version ${v.read}`;
      assert.equal(page.document.getElementById('aboutVersion').textContent, expected);
    });
  }
});

describe('opening addresses', () => {
  test('through the shell when it offers to', async () => {
    const page = await bootPage();
    await page.window.api.shellOpen('https://example.org/a');
    assert.deepEqual(page.fake.opened, ['https://example.org/a']);
  });

  test('through the web view when the shell refuses or is missing', async () => {
    for (const fake of [createFakePageApi(), createFakePageApi({ omit: ['shell'] })]) {
      const page = await bootPage({ fake });
      const opened = [];
      page.window.open = (url, target) => opened.push([url, target]);
      await page.window.api.shellOpen('ftp://example.org/');
      assert.deepEqual(opened, [['ftp://example.org/', '_blank']]);
    }
  });

  test('a web link in the page goes to the browser, not into the window', async () => {
    const page = await bootPage();
    const link = page.document.createElement('a');
    link.href = 'https://example.org/docs';
    page.document.body.appendChild(link);
    const event = mouse(page, 'click', link);
    await page.settle();
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(page.fake.opened, ['https://example.org/docs']);
  });
});

describe('right-click policy and the edit menu', () => {
  function rightClick(page, target, x = 20, y = 30) {
    const event = new page.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y });
    target.dispatchEvent(event);
    return event;
  }

  function editMenu(page) {
    return page.document.querySelector('.cx-input-ctxmenu');
  }

  function itemStates(page) {
    return [...editMenu(page).querySelectorAll('button')].map((b) => [b.textContent, !b.disabled]);
  }

  function field(page, { tag = 'input', value = 'hello world', start, end, readOnly = false, disabled = false } = {}) {
    const el = page.document.createElement(tag);
    el.value = value;
    el.readOnly = readOnly;
    el.disabled = disabled;
    page.document.body.appendChild(el);
    if (start !== undefined) el.setSelectionRange(start, end);
    else el.setSelectionRange(0, 0);
    return el;
  }

  const menus = [
    { name: 'a field with a selection', opts: { start: 0, end: 5 }, items: [['Cut', true], ['Copy', true], ['Paste', true], ['Select All', true]] },
    { name: 'a field without a selection', opts: {}, items: [['Cut', false], ['Copy', false], ['Paste', true], ['Select All', true]] },
    { name: 'a read-only field with a selection', opts: { start: 0, end: 5, readOnly: true }, items: [['Cut', false], ['Copy', true], ['Paste', false], ['Select All', true]] },
    { name: 'a read-only field without a selection', opts: { readOnly: true }, items: [['Cut', false], ['Copy', false], ['Paste', false], ['Select All', true]] },
    { name: 'a text area with a selection', opts: { tag: 'textarea', start: 2, end: 4 }, items: [['Cut', true], ['Copy', true], ['Paste', true], ['Select All', true]] },
  ];
  for (const m of menus) {
    test(`the edit menu of ${m.name}`, async () => {
      const page = await bootPage();
      const event = rightClick(page, field(page, m.opts));
      assert.equal(event.defaultPrevented, true);
      assert.deepEqual(itemStates(page), m.items);
    });
  }

  test('a content-editable element offers Paste only', async () => {
    const page = await bootPage();
    const div = page.document.createElement('div');
    div.contentEditable = 'true';
    page.document.body.appendChild(div);
    // jsdom does not compute isContentEditable; the web view does.
    Object.defineProperty(div, 'isContentEditable', { value: true });
    rightClick(page, div);
    assert.deepEqual(itemStates(page), [['Cut', false], ['Copy', false], ['Paste', true], ['Select All', false]]);
  });

  test('elsewhere the web view\'s menu is suppressed and nothing is shown', async () => {
    const page = await bootPage();
    const event = rightClick(page, page.document.getElementById('app') || page.document.body);
    assert.equal(event.defaultPrevented, true);
    assert.equal(editMenu(page), null);
  });

  test('regions with their own menu are left to it, text fields inside included', async () => {
    const page = await bootPage();
    for (const cls of ['host-card', 'terminal-wrapper', 'sftp-file']) {
      const region = page.document.createElement('div');
      region.className = cls;
      region.innerHTML = '<textarea></textarea>';
      page.document.body.appendChild(region);
      const event = rightClick(page, region.querySelector('textarea'));
      assert.equal(event.defaultPrevented, false, cls);
      assert.equal(editMenu(page), null, cls);
    }
  });

  test('near the bottom-right corner the menu stays inside the window', async () => {
    const page = await bootPage();
    const w = page.window;
    rightClick(page, field(page), w.innerWidth - 5, w.innerHeight - 5);
    const menu = editMenu(page);
    assert.equal(menu.style.left, `${w.innerWidth - 180}px`);
    assert.equal(menu.style.top, `${w.innerHeight - 200}px`);
  });

  test('a second right-click replaces the menu', async () => {
    const page = await bootPage();
    rightClick(page, field(page));
    rightClick(page, field(page));
    assert.equal(page.document.querySelectorAll('.cx-input-ctxmenu').length, 1);
  });

  test('a disabled item leaves the menu open; a press outside closes it', async () => {
    const page = await bootPage();
    rightClick(page, field(page));
    await page.clock.advance(0);
    const cut = editMenu(page).querySelector('button');
    mouse(page, 'mousedown', cut);
    cut.click();
    assert.notEqual(editMenu(page), null);
    mouse(page, 'mousedown', page.document.body);
    assert.equal(editMenu(page), null);
  });

  test('Escape closes the menu', async () => {
    const page = await bootPage();
    rightClick(page, field(page));
    await page.clock.advance(0);
    page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal(editMenu(page), null);
  });

  test('the right-click that opens the menu does not close it', async () => {
    const page = await bootPage();
    const input = field(page);
    mouse(page, 'mousedown', input, { button: 2 });
    rightClick(page, input);
    await page.clock.advance(0);
    assert.notEqual(editMenu(page), null);
  });

  test('Paste replaces the selection with the clipboard text', async () => {
    const page = await bootPage();
    page.fake.clipboard.text = 'XY';
    const input = field(page, { value: 'abcd', start: 1, end: 3 });
    const inputs = [];
    input.addEventListener('input', () => inputs.push(input.value));
    rightClick(page, input);
    const paste = [...editMenu(page).querySelectorAll('button')].find((b) => b.textContent === 'Paste');
    paste.click();
    await page.settle();
    assert.equal(editMenu(page), null);
    assert.equal(input.value, 'aXYd');
    assert.equal(input.selectionStart, 3);
    assert.deepEqual(inputs, ['aXYd']);
  });

  test('Select All selects the whole field', async () => {
    const page = await bootPage();
    const input = field(page, { value: 'abcdef' });
    rightClick(page, input);
    [...editMenu(page).querySelectorAll('button')].find((b) => b.textContent === 'Select All').click();
    assert.deepEqual([input.selectionStart, input.selectionEnd], [0, 6]);
  });
});

describe('developer and reload keys', () => {
  const keys = [
    { name: 'F12', init: { key: 'F12' }, blocked: true },
    { name: 'Ctrl+Shift+I', init: { key: 'I', ctrlKey: true, shiftKey: true }, blocked: true },
    { name: 'Ctrl+Shift+J', init: { key: 'J', ctrlKey: true, shiftKey: true }, blocked: true },
    { name: 'F5', init: { key: 'F5' }, blocked: true },
    { name: 'Ctrl+R', init: { key: 'r', ctrlKey: true }, blocked: true },
    { name: 'Ctrl+R in a terminal', init: { key: 'r', ctrlKey: true }, inTerminal: true, blocked: false },
    { name: 'Ctrl+Shift+C (terminal copy)', init: { key: 'C', ctrlKey: true, shiftKey: true }, blocked: false },
    { name: 'Ctrl+T (key map)', init: { key: 't', ctrlKey: true }, blocked: false },
  ];
  for (const k of keys) {
    test(`${k.name} is ${k.blocked ? 'swallowed' : 'let through'}`, async () => {
      const page = await bootPage({ wire: false });
      let target = page.document.body;
      if (k.inTerminal) {
        target = page.document.createElement('div');
        target.className = 'xterm';
        page.document.body.appendChild(target);
      }
      const seen = [];
      page.document.addEventListener('keydown', (e) => seen.push(e.key));
      const event = new page.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...k.init });
      target.dispatchEvent(event);
      assert.equal(event.defaultPrevented, k.blocked);
      assert.deepEqual(seen, k.blocked ? [] : [k.init.key]);
    });
  }
});

describe('unload clean-up', () => {
  function unload(page) {
    const event = new page.window.Event('beforeunload', { cancelable: true });
    page.window.dispatchEvent(event);
    return event;
  }

  const CLOSE_COMMANDS = ['ssh_disconnect', 'local_terminal_kill', 'serial_disconnect'];

  function closeCalls(page) {
    return page.fake.calls.filter((c) => CLOSE_COMMANDS.includes(c.cmd)).map((c) => [c.cmd, c.args]);
  }

  test('ends every session with the command of its kind, without waiting', async () => {
    const page = await bootPage();
    page.window.state.connections.push(
      { id: 'ssh-1', connected: true },
      { id: 'local-1', isLocal: true, connected: true },
      { id: 'ssh-2', connecting: true },
      { id: 'tty-1', isSerial: true, connected: true },
      { id: 'fwd-1', isPortForward: true, connected: true },
    );
    // Never answered: the clean-up must not wait for the core.
    for (const cmd of CLOSE_COMMANDS) page.fake.on(cmd, () => new Promise(() => {}));

    const event = unload(page);

    assert.deepEqual(closeCalls(page), [
      ['ssh_disconnect', { connectionId: 'ssh-1' }],
      ['local_terminal_kill', { connectionId: 'local-1' }],
      ['ssh_disconnect', { connectionId: 'ssh-2' }],
      ['serial_disconnect', { connectionId: 'tty-1' }],
      ['ssh_disconnect', { connectionId: 'fwd-1' }],
    ]);
    assert.equal(event.defaultPrevented, false, 'the user is never asked to stay');
  });

  test('runs once per page life, and rejected commands are swallowed', async () => {
    const page = await bootPage();
    page.window.state.connections.push({ id: 'a', connected: true });
    page.fake.fail('ssh_disconnect', 'gone');
    unload(page);
    unload(page);
    await page.settle();
    assert.equal(closeCalls(page).length, 1);
  });

  test('sends nothing without sessions or without a state', async () => {
    const page = await bootPage();
    unload(page);
    assert.deepEqual(closeCalls(page), []);

    const early = await bootPage();
    early.window.state = undefined;
    unload(early);
    assert.deepEqual(closeCalls(early), []);
  });
});
