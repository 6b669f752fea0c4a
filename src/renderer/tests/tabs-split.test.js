'use strict';

// Session tabs (strip, status text, overflow arrows, picker), the workspace
// grid (snap positions and drops, tab dragging, unsplitting, compaction),
// broadcast typing and the terminal and tab context menus.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, documentReady, settle, rendererFragments, INDEX_HTML } = require('./load-page.js');

// The other session fragments (connections, local and serial tabs, …) are
// left out: their functions are stubbed here where these parts call them.
const OTHER_SESSION_FRAGMENTS = /^6[0-9]-/;
const OWN_FRAGMENTS = ['62-tabs.js', '63-split.js', '64-context-menus.js'];

const FRAGMENTS = rendererFragments((name) => !OTHER_SESSION_FRAGMENTS.test(name) || OWN_FRAGMENTS.includes(name));

async function bootPage() {
  const page = loadPage({
    html: INDEX_HTML,
    scripts: [],
    beforeScripts(window) {
      // Frames on the manual clock, so menu measuring runs when a test says.
      window.requestAnimationFrame = (fn) => window.setTimeout(fn, 16);
    },
  });
  await documentReady(page);
  for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
  page.window.setupEventListeners();
  page.writes = installWriters(page.window);
  return page;
}

// Session write methods of the bridge, recording [method, id, data].
function installWriters(window) {
  const writes = [];
  for (const method of [
    'sshWrite', 'sshWriteFast', 'localTerminalWrite', 'localTerminalWriteFast', 'serialWrite', 'serialWriteFast',
  ]) {
    window.api[method] = (id, data) => {
      writes.push([method, id, data]);
      return Promise.resolve();
    };
  }
  return writes;
}

function fakeTerminal(selection = '') {
  return {
    selection,
    modes: { bracketedPasteMode: false },
    selectedAll: 0,
    cleared: 0,
    focused: 0,
    pasted: [],
    getSelection() {
      return this.selection;
    },
    selectAll() {
      this.selectedAll++;
    },
    clear() {
      this.cleared++;
    },
    focus() {
      this.focused++;
    },
    paste(text) {
      this.pasted.push(text);
    },
  };
}

// A session as the session code leaves it: record, terminal entry, wrapper.
function addSession(page, id, fields = {}, { selection = '' } = {}) {
  const { window, document } = page;
  const record = { id, hostId: null, name: id, connected: true, connecting: false, host: null, ...fields };
  window.state.connections.push(record);
  const fit = { fits: 0, fit() { this.fits++; } };
  const entry = { terminal: fakeTerminal(selection), fitAddon: fit, searchAddon: {} };
  if (record.isLocal) entry.isLocal = true;
  window.state.terminals.set(id, entry);
  const wrapper = document.createElement('div');
  wrapper.className = 'terminal-wrapper';
  wrapper.id = 'terminal-' + id;
  document.getElementById('terminalsContainer').appendChild(wrapper);
  return { record, entry, wrapper };
}

function spy(page, names) {
  const calls = [];
  for (const name of names) {
    page.window[name] = (...args) => {
      calls.push([name, ...args]);
    };
  }
  return calls;
}

function byId(page, id) {
  return page.document.getElementById(id);
}

function statusText(page) {
  return byId(page, 'connectionStatus').textContent;
}

function tabs(page) {
  return Array.from(page.document.querySelectorAll('#connectionTabs .connection-tab'));
}

function tabOf(page, id) {
  return tabs(page).find((t) => t.dataset.connectionId === id);
}

function click(page, el, init = {}) {
  el.dispatchEvent(new page.window.MouseEvent('click', { bubbles: true, cancelable: true, ...init }));
}

function pointer(page, type, target, x, y) {
  target.dispatchEvent(new page.window.PointerEvent(type, {
    bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y,
  }));
}

function fakeBox(el, box) {
  el.getBoundingClientRect = () => ({
    left: box.left, top: box.top, width: box.width, height: box.height,
    right: box.left + box.width, bottom: box.top + box.height, x: box.left, y: box.top,
  });
}

function split(page) {
  return page.window.state.splitView;
}

// Copied into this realm: arrays of the page compare unequal to ours.
function slots(page) {
  return [...split(page).slots];
}

function toastTexts(page) {
  return Array.from(page.document.querySelectorAll('.toast')).map((t) => [t.className, t.textContent]);
}

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

// ---------------------------------------------------------------------------

describe('status bar', () => {
  const cases = [
    { title: 'no session', sessions: [], active: null, text: 'Ready' },
    { title: 'only a connecting one', sessions: [['a', { connected: false, connecting: true }]], active: 'a', text: 'Ready' },
    { title: 'one connected', sessions: [['a', { name: 'web' }]], active: 'a', text: 'Connected to web' },
    {
      title: 'host name when the record has no name',
      sessions: [['a', { name: '' }], ['b', { name: '', host: { name: 'Prod DB', hostname: 'db1' } }]],
      active: 'b',
      text: '2 sessions · active: Prod DB',
    },
    {
      title: 'address when the host has no name',
      sessions: [['a'], ['b', { name: '', host: { hostname: '10.0.0.5' } }], ['c', { connected: false }]],
      active: 'b',
      text: '2 sessions · active: 10.0.0.5',
    },
    {
      title: '"session" when nothing names it',
      sessions: [['a'], ['b'], ['c', { name: '' }]],
      active: 'c',
      text: '3 sessions · active: session',
    },
    { title: 'no active session', sessions: [['a'], ['b']], active: null, text: '2 sessions · active: ' },
  ];
  for (const c of cases) {
    test(c.title, async () => {
      const page = await bootPage();
      for (const [id, fields] of c.sessions) addSession(page, id, fields);
      page.window.state.activeConnectionId = c.active;
      page.window.renderConnectionTabs();
      assert.equal(statusText(page), c.text);
    });
  }

  test('the size label reads columns × rows', async () => {
    const page = await bootPage();
    page.window.updateTerminalSize(132, 43);
    assert.equal(byId(page, 'terminalSize').textContent, '132×43');
  });
});

describe('tab strip', () => {
  test('one tab per record in order, with state, icon, workspace and active marks', async () => {
    const page = await bootPage();
    page.window.getOSIcon = (hostId) => `<i class="icon-of" data-host="${hostId}"></i>`;
    addSession(page, 'a', { hostId: 'h1', name: 'alpha' });
    addSession(page, 'b', { connected: false, connecting: true, isLocal: true, shell: 'cmd', name: 'Local: Shell' });
    addSession(page, 'c', { connected: false, hostId: 'h2', name: 'gamma', failedEarly: true });
    addSession(page, 'd', { name: 'delta' });
    const s = page.window.state;
    s.currentView = 'terminal';
    s.activeConnectionId = 'c';
    Object.assign(s.splitView, { enabled: true, mode: 'split-3', slots: ['d', 'a', 'c', null] });
    page.window.renderConnectionTabs();

    const strip = tabs(page);
    assert.deepEqual(strip.map((t) => [t.dataset.connectionId, t.dataset.index]), [['a', '0'], ['b', '1'], ['c', '2'], ['d', '3']]);
    const dot = (id) => tabOf(page, id).querySelector('.status-dot').className;
    assert.equal(dot('a'), 'status-dot');
    assert.equal(dot('b'), 'status-dot connecting');
    assert.equal(dot('c'), 'status-dot disconnected');
    assert.equal(tabOf(page, 'a').querySelector('.tab-os-icon .icon-of').dataset.host, 'h1');
    assert.equal(tabOf(page, 'b').querySelector('.tab-os-icon'), null, 'a local shell has no host icon');
    assert.equal(tabOf(page, 'a').querySelector('.close-btn').title, 'Close session');

    const marks = (id) => ['active', 'in-workspace', 'ws-first', 'ws-last'].filter((c) => tabOf(page, id).classList.contains(c));
    assert.deepEqual(marks('a'), ['in-workspace']);
    assert.deepEqual(marks('b'), []);
    assert.deepEqual(marks('c'), ['active', 'in-workspace', 'ws-last']);
    assert.deepEqual(marks('d'), ['in-workspace', 'ws-first']);
  });

  test('no tab is active outside the terminal view', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    page.window.state.activeConnectionId = 'a';
    page.window.state.currentView = 'hosts';
    page.window.renderConnectionTabs();
    assert.equal(tabOf(page, 'a').classList.contains('active'), false);
  });

  test('a name with markup stays text', async () => {
    const page = await bootPage();
    addSession(page, 'a', { name: HOSTILE });
    page.window.renderConnectionTabs();
    const name = tabOf(page, 'a').querySelector('.tab-name');
    assert.equal(name.textContent, HOSTILE);
    assert.equal(name.children.length, 0);
  });

  test('close button closes, the rest of the tab activates, a right click opens the tab menu', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    addSession(page, 'b');
    const calls = spy(page, ['closeConnection', 'activateConnection']);
    page.window.renderConnectionTabs();

    click(page, tabOf(page, 'b').querySelector('.close-btn'));
    assert.deepEqual(calls, [['closeConnection', 'b']]);

    calls.length = 0;
    click(page, tabOf(page, 'a').querySelector('.tab-name'));
    assert.deepEqual(calls, [['activateConnection', 'a']]);
    assert.equal(page.window.state.currentView, 'terminal');

    tabOf(page, 'b').dispatchEvent(new page.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 30 }));
    const menu = byId(page, 'tabContextMenu');
    assert.equal(menu.classList.contains('active'), true);
    assert.equal(page.window.tabContextConnectionId, 'b');
  });
});

describe('tab overflow', () => {
  function sizeStrip(page, { scrollWidth, clientWidth, scrollLeft = 0 }) {
    const strip = byId(page, 'connectionTabs');
    let left = scrollLeft;
    Object.defineProperty(strip, 'scrollWidth', { configurable: true, get: () => scrollWidth });
    Object.defineProperty(strip, 'clientWidth', { configurable: true, get: () => clientWidth });
    Object.defineProperty(strip, 'scrollLeft', { configurable: true, get: () => left, set: (v) => { left = v; } });
    return strip;
  }

  const shown = (page) => ['btnTabScrollLeft', 'btnTabScrollRight', 'btnTabPicker']
    .filter((id) => !byId(page, id).classList.contains('hidden'));

  const cases = [
    { sizes: { scrollWidth: 404, clientWidth: 400 }, visible: [] },
    { sizes: { scrollWidth: 1000, clientWidth: 400, scrollLeft: 0 }, visible: ['btnTabScrollRight', 'btnTabPicker'] },
    { sizes: { scrollWidth: 1000, clientWidth: 400, scrollLeft: 2 }, visible: ['btnTabScrollRight', 'btnTabPicker'] },
    { sizes: { scrollWidth: 1000, clientWidth: 400, scrollLeft: 3 }, visible: ['btnTabScrollLeft', 'btnTabScrollRight', 'btnTabPicker'] },
    { sizes: { scrollWidth: 1000, clientWidth: 400, scrollLeft: 597 }, visible: ['btnTabScrollLeft', 'btnTabScrollRight', 'btnTabPicker'] },
    { sizes: { scrollWidth: 1000, clientWidth: 400, scrollLeft: 598 }, visible: ['btnTabScrollLeft', 'btnTabPicker'] },
    { sizes: { scrollWidth: 405, clientWidth: 400, scrollLeft: 0 }, visible: ['btnTabScrollRight', 'btnTabPicker'] },
  ];
  for (const c of cases) {
    test(`scroll ${c.sizes.scrollLeft || 0} of ${c.sizes.scrollWidth}/${c.sizes.clientWidth} shows ${c.visible.join(', ') || 'nothing'}`, async () => {
      const page = await bootPage();
      sizeStrip(page, c.sizes);
      page.window.updateTabScrollArrows();
      assert.deepEqual(shown(page), c.visible);
    });
  }

  test('the strip stops overflowing: the open picker closes', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    sizeStrip(page, { scrollWidth: 1000, clientWidth: 400 });
    page.window.toggleTabPickerPopover();
    assert.ok(byId(page, 'tabPickerPopover'));
    sizeStrip(page, { scrollWidth: 400, clientWidth: 400 });
    page.window.updateTabScrollArrows();
    assert.equal(byId(page, 'tabPickerPopover'), null);
  });

  test('an arrow scrolls by 180 px and the arrows follow once the scroll has settled', async () => {
    const page = await bootPage();
    const strip = sizeStrip(page, { scrollWidth: 1000, clientWidth: 400 });
    await page.clock.advance(300);
    assert.deepEqual(shown(page), ['btnTabScrollRight', 'btnTabPicker']);
    click(page, byId(page, 'btnTabScrollRight'));
    assert.equal(strip.scrollLeft, 180);
    await page.clock.advance(250);
    assert.deepEqual(shown(page), ['btnTabScrollLeft', 'btnTabScrollRight', 'btnTabPicker']);
  });
});

describe('session picker', () => {
  const rows = [
    { fields: { name: 'web', host: { username: 'root', hostname: 'h1' } }, name: 'web', host: 'root@h1', status: 'connected' },
    { fields: { name: '', host: { name: 'Prod', hostname: 'p1', username: 'ops' }, connected: false, connecting: true }, name: 'Prod', host: 'ops@p1', status: 'connecting' },
    { fields: { name: '', host: { hostname: '10.0.0.9', username: 'u' }, connected: false }, name: '10.0.0.9', host: 'u@10.0.0.9', status: 'closed' },
    { fields: { name: '', isLocal: true, shell: 'powershell' }, name: 'powershell', host: 'powershell', status: 'connected' },
    { fields: { name: '', isLocal: true }, name: 'Local', host: 'local', status: 'connected' },
    { fields: { name: '' }, name: 'Session', host: '', status: 'connected' },
    { fields: { name: HOSTILE, host: { username: HOSTILE, hostname: 'x' } }, name: HOSTILE, host: HOSTILE + '@x', status: 'connected' },
  ];

  test('one row per session in tab order: name, host line and state', async () => {
    const page = await bootPage();
    rows.forEach((r, i) => addSession(page, 's' + i, r.fields));
    page.window.state.activeConnectionId = 's3';
    page.window.toggleTabPickerPopover();
    const items = Array.from(page.document.querySelectorAll('#tabPickerPopover .tp-item'));
    assert.deepEqual(
      items.map((row) => [row.querySelector('.tp-name').textContent, row.querySelector('.tp-host').textContent,
        row.querySelector('.tp-status').className]),
      rows.map((r) => [r.name, r.host, 'tp-status ' + r.status])
    );
    assert.deepEqual(items.filter((row) => row.classList.contains('active')).map((row) => row.dataset.connectionId), ['s3']);
    assert.equal(page.document.querySelector('#tabPickerPopover img'), null);
  });

  test('with no sessions it says so; a second press closes it', async () => {
    const page = await bootPage();
    click(page, byId(page, 'btnTabPicker'));
    assert.equal(byId(page, 'tabPickerPopover').textContent, 'No sessions open');
    click(page, byId(page, 'btnTabPicker'));
    assert.equal(byId(page, 'tabPickerPopover'), null);
  });

  test('sits 4 px under its button, pulled left to leave 350 px at the right', async () => {
    const page = await bootPage();
    const button = byId(page, 'btnTabPicker');
    fakeBox(button, { left: 900, top: 10, width: 24, height: 32 });
    page.window.toggleTabPickerPopover();
    const popover = byId(page, 'tabPickerPopover');
    assert.equal(popover.style.top, '46px');
    assert.equal(popover.style.left, (page.window.innerWidth - 350) + 'px');
    page.window.toggleTabPickerPopover();
    fakeBox(button, { left: 200, top: 10, width: 24, height: 32 });
    page.window.toggleTabPickerPopover();
    assert.equal(byId(page, 'tabPickerPopover').style.left, '200px');
  });

  test('picking a row from the hosts view brings up that session', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    addSession(page, 'b');
    page.window.switchToView('hosts');
    page.window.toggleTabPickerPopover();
    click(page, page.document.querySelector('.tp-item[data-connection-id="b"]'));
    const s = page.window.state;
    assert.equal(s.currentView, 'terminal');
    assert.equal(s.activeConnectionId, 'b');
    assert.equal(tabOf(page, 'b').classList.contains('active'), true);
    assert.equal(byId(page, 'terminal-b').classList.contains('active'), true);
    assert.equal(byId(page, 'tabPickerPopover'), null);
  });

  test('a press outside or Escape closes it; a press inside does not', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    const press = (el) => el.dispatchEvent(new page.window.MouseEvent('mousedown', { bubbles: true }));

    page.window.toggleTabPickerPopover();
    await page.clock.advance(0);
    press(page.document.querySelector('.tp-name'));
    assert.ok(byId(page, 'tabPickerPopover'));
    press(page.document.body);
    assert.equal(byId(page, 'tabPickerPopover'), null);

    page.window.toggleTabPickerPopover();
    await page.clock.advance(0);
    page.document.body.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal(byId(page, 'tabPickerPopover'), null);
  });
});

describe('snap position', () => {
  const rect = { left: 100, top: 50, width: 400, height: 200 }; // centre 300,150
  const cases = [
    [110, 150, 'left'],
    [490, 150, 'right'],
    [300, 60, 'top'],
    [300, 240, 'bottom'],
    [150, 140, 'left'],
    [300, 150, 'bottom'],
    [100, 50, 'top'], // diagonal tie
    [500, 250, 'bottom'], // diagonal tie
    [480, 70, 'right'],
    [320, 60, 'top'],
  ];
  for (const [x, y, expected] of cases) {
    test(`(${x}, ${y}) → ${expected}`, async () => {
      const page = await bootPage();
      assert.equal(page.window.snapPositionFromPoint(rect, x, y), expected);
    });
  }
});

describe('snap drop', () => {
  // A (active) and B connected, in the terminal view.
  async function twoSessions() {
    const page = await bootPage();
    addSession(page, 'A');
    addSession(page, 'B');
    page.window.switchToView('terminal');
    page.window.state.activeConnectionId = 'A';
    return page;
  }

  const rows = [
    { position: 'left', mode: 'split-2h', slots: ['B', 'A', null, null], chain: 'split-chain' },
    { position: 'right', mode: 'split-2h', slots: ['A', 'B', null, null], chain: 'split-chain' },
    { position: 'top', mode: 'split-2v', slots: ['B', 'A', null, null], chain: 'split-chain split-chain-vertical' },
    { position: 'bottom', mode: 'split-2v', slots: ['A', 'B', null, null], chain: 'split-chain split-chain-vertical' },
  ];
  for (const row of rows) {
    test(`B dropped ${row.position} of the active A`, async () => {
      const page = await twoSessions();
      page.window.handleSnapDrop(row.position, 'B');
      assert.equal(split(page).enabled, true);
      assert.equal(split(page).mode, row.mode);
      assert.deepEqual(slots(page), row.slots);
      const box = byId(page, 'terminalsContainer');
      assert.deepEqual([...box.classList].filter((c) => c.startsWith('split')).sort(), ['split-view', row.mode].sort());
      for (const [slot, id] of row.slots.entries()) {
        if (!id) continue;
        const wrapper = byId(page, 'terminal-' + id);
        assert.equal(wrapper.getAttribute('data-slot-index'), String(slot));
        assert.equal(wrapper.style.order, String(slot));
        assert.equal(wrapper.querySelector('.split-label').textContent, id);
      }
      assert.equal(byId(page, 'terminal-A').classList.contains('active'), true);
      assert.equal(byId(page, 'terminal-B').classList.contains('active'), false);
      assert.equal(page.document.querySelector('.workspace-badge-text').textContent, 'Workspace · 2 sessions joined');
      assert.equal(page.document.querySelector('.workspace-unsplit').title, 'Unsplit');
      assert.equal(page.document.querySelector('.split-chain').className, row.chain);
      assert.deepEqual(tabs(page).filter((t) => t.classList.contains('in-workspace')).map((t) => t.dataset.connectionId), ['A', 'B']);
    });
  }

  test('dragging the active session pairs it with the first other connected one', async () => {
    const page = await bootPage();
    addSession(page, 'A', { connected: false });
    addSession(page, 'B');
    addSession(page, 'C');
    page.window.state.activeConnectionId = 'B';
    page.window.handleSnapDrop('right', 'B');
    assert.deepEqual(slots(page), ['C', 'B', null, null]);
  });

  test('a drop of an unknown session or position changes nothing', async () => {
    const page = await twoSessions();
    page.window.handleSnapDrop('left', 'gone');
    page.window.handleSnapDrop('middle', 'B');
    assert.equal(split(page).enabled, false);
    assert.deepEqual(slots(page), [null, null, null, null]);
  });

  test('dropping a pane on the other side swaps the two', async () => {
    const page = await twoSessions();
    page.window.handleSnapDrop('left', 'B');
    page.window.handleSnapDrop('right', 'B');
    assert.deepEqual(slots(page), ['A', 'B', null, null]);
  });

  test('more sessions take the first free pane, up to four; a fifth is turned away', async () => {
    const page = await twoSessions();
    addSession(page, 'C');
    addSession(page, 'D');
    addSession(page, 'E');
    page.window.handleSnapDrop('left', 'B');
    page.window.handleSnapDrop('top', 'C');
    assert.equal(split(page).mode, 'split-3');
    assert.deepEqual(slots(page), ['B', 'A', 'C', null]);
    assert.equal(page.document.querySelector('.split-chain'), null, 'no chain beyond two panes');

    page.window.handleSnapDrop('left', 'D');
    assert.equal(split(page).mode, 'split-4');
    assert.deepEqual(slots(page), ['B', 'A', 'C', 'D']);
    assert.equal(page.document.querySelector('.workspace-badge-text').textContent, 'Workspace · 4 sessions joined');

    page.window.handleSnapDrop('bottom', 'E');
    assert.equal(split(page).mode, 'split-4');
    assert.deepEqual(slots(page), ['B', 'A', 'C', 'D']);
    assert.deepEqual(toastTexts(page), [['toast toast-warn toast-show', 'Workspace is full (max 4 sessions). Close one first.']]);
    assert.equal(byId(page, 'terminal-E').hasAttribute('data-slot-index'), false);
  });

  test('every emulator is refitted while the new grid settles', async () => {
    const page = await twoSessions();
    page.window.handleSnapDrop('left', 'B');
    const fits = () => ['A', 'B'].map((id) => page.window.state.terminals.get(id).fitAddon.fits);
    await page.clock.advance(500);
    const [a, b] = fits();
    assert.ok(a >= 3 && b >= 3, `fits ${a}, ${b}`);
  });

  test('a click in a pane activates its session; a click on its label does not', async () => {
    const page = await twoSessions();
    page.window.handleSnapDrop('left', 'B');
    const label = byId(page, 'terminal-B').querySelector('.split-label');
    click(page, label);
    assert.equal(page.window.state.activeConnectionId, 'A');
    click(page, byId(page, 'terminal-B'));
    assert.equal(page.window.state.activeConnectionId, 'B');
    assert.equal(byId(page, 'terminal-B').classList.contains('active'), true);
    assert.equal(byId(page, 'terminal-A').classList.contains('active'), false);
    assert.deepEqual(slots(page), ['B', 'A', null, null]);
    await page.clock.advance(30);
    assert.ok(page.window.state.terminals.get('B').terminal.focused > 0);
  });
});

describe('dragging a tab', () => {
  async function dragSetup({ otherConnected = true } = {}) {
    const page = await bootPage();
    addSession(page, 'A', { connected: otherConnected, name: 'alpha' });
    addSession(page, 'B', { name: HOSTILE });
    page.window.switchToView('terminal');
    page.window.state.activeConnectionId = 'A';
    page.window.renderConnectionTabs();
    fakeBox(byId(page, 'snapCapture'), { left: 0, top: 50, width: 800, height: 600 });
    return page;
  }

  test('a short press-and-move is only a click', async () => {
    const page = await dragSetup();
    const tab = tabOf(page, 'B');
    pointer(page, 'pointerdown', tab.querySelector('.tab-name'), 100, 20);
    pointer(page, 'pointermove', page.document.body, 108, 27);
    assert.equal(page.document.querySelector('.tab-drag-ghost'), null);
    assert.equal(byId(page, 'snapOverlay').classList.contains('active'), false);
    pointer(page, 'pointerup', page.document.body, 108, 27);
    assert.equal(split(page).enabled, false);
  });

  test('ghost and overlay follow the pointer; releasing on the left half splits', async () => {
    const page = await dragSetup();
    const tab = tabOf(page, 'B');
    pointer(page, 'pointerdown', tab.querySelector('.tab-name'), 100, 20);
    pointer(page, 'pointermove', page.document.body, 100, 32);

    const ghost = page.document.querySelector('.tab-drag-ghost');
    assert.equal(ghost.textContent, HOSTILE);
    assert.equal(ghost.children.length, 0);
    assert.equal(ghost.style.left, '112px');
    assert.equal(ghost.style.top, '44px');
    assert.equal(tab.classList.contains('dragging'), true);
    const overlay = byId(page, 'snapOverlay');
    assert.equal(overlay.classList.contains('active'), true);
    assert.equal(overlay.classList.contains('hidden'), false);

    const hints = [];
    for (const [x, y] of [[60, 350], [760, 350], [400, 80], [400, 620]]) {
      pointer(page, 'pointermove', page.document.body, x, y);
      hints.push([byId(page, 'snapCapture').getAttribute('data-position'), byId(page, 'snapHint').textContent]);
    }
    assert.deepEqual(hints, [
      ['left', 'Split left ←'], ['right', 'Split right →'], ['top', 'Split top ↑'], ['bottom', 'Split bottom ↓'],
    ]);

    pointer(page, 'pointermove', page.document.body, 40, 300);
    pointer(page, 'pointerup', page.document.body, 40, 300);
    assert.equal(page.document.querySelector('.tab-drag-ghost'), null);
    assert.equal(overlay.classList.contains('hidden'), true);
    assert.equal(overlay.classList.contains('active'), false);
    assert.equal(byId(page, 'snapCapture').getAttribute('data-position'), '');
    assert.deepEqual(slots(page), ['B', 'A', null, null]);
    assert.equal(split(page).mode, 'split-2h');
  });

  test('releasing outside the terminal area changes nothing', async () => {
    const page = await dragSetup();
    pointer(page, 'pointerdown', tabOf(page, 'B'), 100, 20);
    pointer(page, 'pointermove', page.document.body, 300, 300);
    pointer(page, 'pointerup', page.document.body, 300, 20);
    assert.equal(byId(page, 'snapOverlay').classList.contains('hidden'), true);
    assert.equal(split(page).enabled, false);
    assert.deepEqual(slots(page), [null, null, null, null]);
  });

  test('with no other connected session there is no overlay and no split', async () => {
    const page = await dragSetup({ otherConnected: false });
    pointer(page, 'pointerdown', tabOf(page, 'B'), 100, 20);
    pointer(page, 'pointermove', page.document.body, 60, 300);
    assert.ok(page.document.querySelector('.tab-drag-ghost'));
    assert.equal(byId(page, 'snapOverlay').classList.contains('active'), false);
    pointer(page, 'pointerup', page.document.body, 60, 300);
    assert.equal(split(page).enabled, false);
  });
});

describe('leaving and shrinking the workspace', () => {
  test('with split view off only the hint is shown', async () => {
    const page = await bootPage();
    addSession(page, 'A');
    page.window.toggleSplitView();
    assert.equal(split(page).enabled, false);
    assert.equal(statusText(page), 'Drag a session tab onto the terminal area to start a workspace');
  });

  test('the unsplit button ends the workspace and shows the active session alone', async () => {
    const page = await bootPage();
    addSession(page, 'A');
    addSession(page, 'B');
    page.window.state.activeConnectionId = 'A';
    page.window.switchToView('terminal');
    page.window.handleSnapDrop('left', 'B');
    click(page, page.document.querySelector('.workspace-unsplit'));

    assert.equal(split(page).enabled, false);
    assert.deepEqual(slots(page), [null, null, null, null]);
    const box = byId(page, 'terminalsContainer');
    assert.equal([...box.classList].some((c) => c.startsWith('split')), false);
    assert.equal(page.document.querySelector('.workspace-badge, .split-chain, .split-label, [data-slot-index]'), null);
    assert.equal(byId(page, 'terminal-A').classList.contains('active'), true);
    assert.equal(byId(page, 'terminal-B').classList.contains('active'), false);
    assert.equal(tabs(page).some((t) => t.classList.contains('in-workspace')), false);
  });

  test('unsplitting with the active session gone shows the first connected one', async () => {
    const page = await bootPage();
    addSession(page, 'A', { connected: false });
    addSession(page, 'B');
    addSession(page, 'C');
    Object.assign(split(page), { enabled: true, mode: 'split-2h', slots: ['B', 'C', null, null] });
    page.window.state.activeConnectionId = 'gone';
    page.window.toggleSplitView();
    assert.equal(page.window.state.activeConnectionId, 'B');
    assert.equal(byId(page, 'terminal-B').classList.contains('active'), true);
  });

  test('broadcast typing survives leaving and re-entering split view', async () => {
    const page = await bootPage();
    addSession(page, 'A');
    addSession(page, 'B');
    page.window.state.activeConnectionId = 'A';
    page.window.toggleBroadcastMode();
    page.window.handleSnapDrop('left', 'B');
    page.window.toggleSplitView();
    page.window.handleSnapDrop('left', 'B');
    assert.equal(split(page).broadcastMode, true);
  });

  const compaction = [
    { mode: 'split-3', slots: ['A', 'B', 'C', null], remove: 'B', enabled: true, after: ['A', 'C', null, null], newMode: 'split-2h' },
    { mode: 'split-4', slots: ['A', 'B', 'C', 'D'], remove: 'A', enabled: true, after: ['B', 'C', 'D', null], newMode: 'split-3' },
    { mode: 'split-2v', slots: ['A', 'B', 'C', null], remove: 'A', enabled: true, after: ['B', 'C', null, null], newMode: 'split-2v' },
    { mode: 'split-2h', slots: ['A', 'B', null, null], remove: 'A', enabled: false, after: [null, null, null, null] },
  ];
  for (const c of compaction) {
    test(`closing ${c.remove} of ${c.slots.filter(Boolean).join(',')} in ${c.mode}`, async () => {
      const page = await bootPage();
      for (const id of ['A', 'B', 'C', 'D']) addSession(page, id);
      Object.assign(split(page), { enabled: true, mode: c.mode, slots: c.slots.slice() });
      page.window.state.activeConnectionId = c.remove;
      page.window.removeFromSplitView(c.remove);
      assert.equal(split(page).enabled, c.enabled);
      assert.deepEqual(slots(page), c.after);
      if (c.enabled) {
        assert.equal(split(page).mode, c.newMode);
        assert.ok(byId(page, 'terminalsContainer').classList.contains(c.newMode));
      }
    });
  }
});

describe('activating sessions with a workspace', () => {
  test('closing a pane of a grid kept in the background leaves the lone session on screen', async () => {
    const page = await bootPage();
    for (const id of ['A', 'B', 'C', 'D']) addSession(page, id);
    page.window.switchToView('terminal');
    page.window.state.activeConnectionId = 'A';
    page.window.handleSnapDrop('left', 'B');
    page.window.handleSnapDrop('left', 'C');
    page.window.activateConnection('D');
    page.window.removeFromSplitView('B');
    const box = byId(page, 'terminalsContainer');
    assert.deepEqual(slots(page), ['A', 'C', null, null]);
    assert.equal(split(page).mode, 'split-2h');
    assert.equal(box.classList.contains('split-view'), false);
    assert.deepEqual(Array.from(box.querySelectorAll('.terminal-wrapper.active')).map((w) => w.id), ['terminal-D']);
    page.window.activateConnection('C');
    assert.equal(box.classList.contains('split-2h'), true);
    assert.equal(byId(page, 'terminal-C').getAttribute('data-slot-index'), '1');
  });


  test('a session outside the grid shows alone; a slotted one brings the grid back unchanged', async () => {
    const page = await bootPage();
    addSession(page, 'A');
    addSession(page, 'B');
    addSession(page, 'C');
    page.window.switchToView('terminal');
    page.window.state.activeConnectionId = 'A';
    page.window.handleSnapDrop('left', 'B');
    const box = byId(page, 'terminalsContainer');
    const badge = () => page.document.querySelector('.workspace-badge');

    page.window.activateConnection('C');
    assert.equal(box.classList.contains('split-view'), false);
    assert.equal(badge().classList.contains('hidden'), true);
    assert.deepEqual(Array.from(box.querySelectorAll('.terminal-wrapper.active')).map((w) => w.id), ['terminal-C']);
    assert.deepEqual(slots(page), ['B', 'A', null, null]);
    assert.equal(split(page).enabled, true);

    page.window.activateConnection('A');
    assert.equal(box.classList.contains('split-view'), true);
    assert.equal(box.classList.contains('split-2h'), true);
    assert.equal(badge().classList.contains('hidden'), false);
    assert.equal(byId(page, 'terminal-A').getAttribute('data-slot-index'), '1');
    assert.equal(byId(page, 'terminal-B').getAttribute('data-slot-index'), '0');
    assert.equal(byId(page, 'terminal-C').hasAttribute('data-slot-index'), false);
    assert.deepEqual(slots(page), ['B', 'A', null, null]);
  });
});

describe('broadcast typing', () => {
  // S (SSH), L (local shell), R (serial line) in one grid, broadcast on.
  async function grid() {
    const page = await bootPage();
    addSession(page, 'S', { host: { hostname: 'h' } });
    addSession(page, 'L', { isLocal: true, shell: 'cmd' });
    addSession(page, 'R', { isSerial: true, hostId: 'serial:/dev/ttyUSB0' });
    addSession(page, 'X');
    Object.assign(split(page), { enabled: true, mode: 'split-3', slots: ['S', 'L', 'R', null], broadcastMode: true });
    return page;
  }

  test('each other pane gets the input through its own kind of write', async () => {
    const page = await grid();
    page.window.broadcastToSplitTerminals('ls -la\r', 'S');
    page.window.broadcastToSplitTerminals('dir\r', 'L');
    page.window.broadcastToSplitTerminals('AT\r', 'R');
    assert.deepEqual(page.writes, [
      ['localTerminalWriteFast', 'L', 'ls -la\r'],
      ['serialWriteFast', 'R', 'ls -la\r'],
      ['sshWriteFast', 'S', 'dir\r'],
      ['serialWriteFast', 'R', 'dir\r'],
      ['sshWriteFast', 'S', 'AT\r'],
      ['localTerminalWriteFast', 'L', 'AT\r'],
    ]);
  });

  const forwarded = [
    ['typing', 'echo hi'],
    ['an arrow key', '\x1b[A'],
    ['a modified arrow key', '\x1b[1;5C'],
    ['a function key', '\x1bOP'],
    ['delete', '\x1b[3~'],
    ['Ctrl+C', '\x03'],
    ['a bracketed paste', '\x1b[200~line1\rline2\x1b[201~'],
  ];
  for (const [what, data] of forwarded) {
    test(`${what} is forwarded`, async () => {
      const page = await grid();
      page.window.broadcastToSplitTerminals(data, 'S');
      assert.deepEqual(page.writes.map((w) => w[2]), [data, data]);
    });
  }

  const replies = [
    ['primary device attributes', '\x1b[?1;2c'],
    ['secondary device attributes', '\x1b[>0;276;0c'],
    ['a cursor position report', '\x1b[24;80R'],
    ['a status report', '\x1b[0n'],
    ['an SGR mouse press', '\x1b[<0;12;5M'],
    ['an SGR mouse release', '\x1b[<0;12;5m'],
    ['an X10 mouse report', '\x1b[M !!'],
    ['focus in', '\x1b[I'],
    ['focus out', '\x1b[O'],
    ['a colour answer', '\x1b]11;rgb:1212/1313/1a1a\x1b\\'],
    ['a mode report', '\x1b[?2004;1$y'],
    ['several answers at once', '\x1b[?1;2c\x1b[24;80R'],
  ];
  for (const [what, data] of replies) {
    test(`${what} stays with its pane`, async () => {
      const page = await grid();
      page.window.broadcastToSplitTerminals(data, 'S');
      assert.deepEqual(page.writes, []);
    });
  }

  const silent = [
    ['broadcast off', (s) => { s.broadcastMode = false; }, 'S'],
    ['split view off', (s) => { s.enabled = false; }, 'S'],
    ['one filled pane', (s) => { s.slots = ['S', null, null, null]; }, 'S'],
    ['a source outside the grid', () => {}, 'X'],
  ];
  for (const [what, change, source] of silent) {
    test(`nothing is sent with ${what}`, async () => {
      const page = await grid();
      change(split(page));
      page.window.broadcastToSplitTerminals('rm -rf build\r', source);
      assert.deepEqual(page.writes, []);
    });
  }

  test('panes without an emulator are skipped', async () => {
    const page = await grid();
    page.window.state.terminals.delete('R');
    page.window.broadcastToSplitTerminals('x', 'S');
    assert.deepEqual(page.writes, [['localTerminalWriteFast', 'L', 'x']]);
  });

  test('without the bridge methods the core commands are called directly', async () => {
    const page = await grid();
    for (const m of ['sshWriteFast', 'localTerminalWriteFast', 'serialWriteFast']) delete page.window.api[m];
    page.window.broadcastToSplitTerminals('y', 'L');
    await settle();
    assert.deepEqual(
      page.fake.calls.filter((c) => /_write$/.test(c.cmd)).map((c) => [c.cmd, c.args]),
      [['ssh_write', { connectionId: 'S', data: 'y' }], ['serial_write', { connectionId: 'R', data: 'y' }]]
    );
  });

  test('the switch: class, colour, title and toast', async () => {
    const page = await bootPage();
    const button = byId(page, 'btnBroadcast');
    click(page, button);
    assert.equal(split(page).broadcastMode, true);
    assert.equal(button.classList.contains('active'), true);
    assert.equal(button.style.color, 'var(--accent)');
    assert.equal(button.title, 'Broadcast ON (typing synced to all terminals)');
    page.document.body.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'b', ctrlKey: true, altKey: true, bubbles: true }));
    assert.equal(split(page).broadcastMode, false);
    assert.equal(button.classList.contains('active'), false);
    assert.equal(button.style.color, '');
    assert.equal(button.title, 'Broadcast OFF');
    assert.deepEqual(toastTexts(page).map((t) => t[1]), [
      'Broadcast mode ON - typing synced to all terminals', 'Broadcast mode OFF',
    ]);
    assert.ok(toastTexts(page).every((t) => t[0].includes('toast-info')));
  });
});

describe('terminal menu', () => {
  function item(page, menuId, action) {
    return page.document.querySelector(`#${menuId} .context-menu-item[data-action="${action}"]`);
  }

  async function choose(page, action) {
    click(page, item(page, 'terminalContextMenu', action));
    await settle();
  }

  function clipboard(page, text = '') {
    const board = { text, written: [] };
    page.window.api.clipboardReadText = async () => board.text;
    page.window.api.clipboardWriteText = async (value) => {
      board.written.push(value);
    };
    return board;
  }

  test('without a selection Copy is dimmed and copies nothing', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    const board = clipboard(page);
    page.window.showTerminalContextMenu(10, 20, 'a', '');
    const copy = item(page, 'terminalContextMenu', 'copy');
    assert.equal(copy.style.opacity, '0.5');
    assert.equal(copy.style.pointerEvents, 'none');
    await page.window.handleTerminalContextActionWrapper('copy');
    assert.deepEqual(board.written, []);
  });

  test('opening places the menu at the pointer and closes the other menus', async () => {
    const page = await bootPage();
    addSession(page, 'a', {}, { selection: 'abc' });
    byId(page, 'tabContextMenu').classList.add('active');
    byId(page, 'contextMenu').classList.add('active');
    page.window.showTerminalContextMenu(120, 240, 'a');
    const menu = byId(page, 'terminalContextMenu');
    assert.equal(menu.classList.contains('active'), true);
    assert.equal([menu.style.left, menu.style.top].join(), '120px,240px');
    assert.equal(byId(page, 'tabContextMenu').classList.contains('active'), false);
    assert.equal(byId(page, 'contextMenu').classList.contains('active'), false);
    assert.equal(item(page, 'terminalContextMenu', 'copy').style.opacity, '');
  });

  test('Copy writes the selection; Select All and Clear act on the emulator only', async () => {
    const page = await bootPage();
    const { entry } = addSession(page, 'a', {}, { selection: 'uptime' });
    const board = clipboard(page);
    page.window.showTerminalContextMenu(10, 20, 'a');
    await choose(page, 'copy');
    assert.deepEqual(board.written, ['uptime']);
    assert.equal(byId(page, 'terminalContextMenu').classList.contains('active'), false);

    page.window.showTerminalContextMenu(10, 20, 'a');
    await choose(page, 'selectAll');
    page.window.showTerminalContextMenu(10, 20, 'a');
    await choose(page, 'clear');
    assert.equal(entry.terminal.selectedAll, 1);
    assert.equal(entry.terminal.cleared, 1);
    assert.deepEqual(page.writes, []);
  });

  test('Paste goes through the session paste routing when the page has it', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    clipboard(page, 'make\nmake install');
    const routed = [];
    page.window.pasteIntoSession = async (id, text, options) => {
      routed.push([id, text, { ...options }]);
    };
    page.window.showTerminalContextMenu(10, 20, 'a');
    await choose(page, 'paste');
    assert.deepEqual(routed, [['a', 'make\nmake install', { broadcast: true }]]);
    assert.deepEqual(page.writes, []);
  });

  const directPastes = [
    { kind: 'SSH', fields: {}, method: 'sshWrite' },
    { kind: 'local shell', fields: { isLocal: true, shell: 'cmd' }, method: 'localTerminalWrite' },
    { kind: 'serial line', fields: { isSerial: true }, method: 'serialWrite' },
  ];
  for (const c of directPastes) {
    test(`without the routing, Paste into a ${c.kind} uses its own awaited write`, async () => {
      const page = await bootPage();
      const { entry } = addSession(page, 'a', c.fields);
      clipboard(page, 'one\ntwo');
      page.window.showTerminalContextMenu(10, 20, 'a');
      await choose(page, 'paste');
      entry.terminal.modes.bracketedPasteMode = true;
      page.window.showTerminalContextMenu(10, 20, 'a');
      await choose(page, 'paste');
      assert.deepEqual(page.writes, [
        [c.method, 'a', 'one\rtwo'],
        [c.method, 'a', '\x1b[200~one\rtwo\x1b[201~'],
      ]);
      assert.ok(entry.terminal.focused > 0);
    });
  }

  test('a direct paste is broadcast to the other panes', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    addSession(page, 'b', { isLocal: true });
    Object.assign(split(page), { enabled: true, mode: 'split-2h', slots: ['a', 'b', null, null], broadcastMode: true });
    clipboard(page, 'pwd');
    page.window.showTerminalContextMenu(10, 20, 'a');
    await choose(page, 'paste');
    assert.deepEqual(page.writes, [['sshWrite', 'a', 'pwd'], ['localTerminalWriteFast', 'b', 'pwd']]);
  });

  test('the agent variant acts on the agent emulator; a later session menu is the session\'s again', async () => {
    const page = await bootPage();
    const { entry } = addSession(page, 'a');
    const board = clipboard(page, 'status');
    const agent = fakeTerminal('agent text');
    page.window.aiTerminal = agent;

    page.window.showAITerminalContextMenu(10, 20);
    assert.equal(byId(page, 'terminalContextMenu').dataset.aiTerminal, 'true');
    await choose(page, 'copy');
    assert.deepEqual(board.written, ['agent text']);

    page.window.showAITerminalContextMenu(10, 20);
    await choose(page, 'paste');
    assert.deepEqual(agent.pasted, ['status']);

    // Opened for the agent, dismissed, then opened for the session.
    page.window.showAITerminalContextMenu(10, 20);
    page.document.body.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    page.window.showTerminalContextMenu(10, 20, 'a');
    assert.equal(byId(page, 'terminalContextMenu').dataset.aiTerminal, undefined);
    await choose(page, 'paste');
    assert.deepEqual(agent.pasted, ['status']);
    assert.deepEqual(page.writes, [['sshWrite', 'a', 'status']]);

    page.window.showAITerminalContextMenu(10, 20);
    await choose(page, 'clear');
    assert.equal(agent.cleared, 1);
    assert.equal(entry.terminal.cleared, 0);
  });

  test('nothing happens when the session\'s emulator is gone', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    const board = clipboard(page, 'x');
    page.window.showTerminalContextMenu(10, 20, 'a', 'sel');
    page.window.state.terminals.delete('a');
    await choose(page, 'copy');
    await choose(page, 'paste');
    assert.deepEqual(board.written, []);
    assert.deepEqual(page.writes, []);
  });

  test('Shift+right click on an emulator opens its menu; a plain right click does not', async () => {
    const page = await bootPage();
    const { wrapper } = addSession(page, 'a');
    const inner = page.document.createElement('canvas');
    wrapper.appendChild(inner);
    const rightClick = (shiftKey) => inner.dispatchEvent(new page.window.MouseEvent('contextmenu', {
      bubbles: true, cancelable: true, clientX: 50, clientY: 60, shiftKey,
    }));
    rightClick(false);
    assert.equal(byId(page, 'terminalContextMenu').classList.contains('active'), false);
    rightClick(true);
    assert.equal(byId(page, 'terminalContextMenu').classList.contains('active'), true);
    assert.equal(page.window.terminalContextConnectionId, 'a');
  });
});

describe('tab menu', () => {
  function item(page, action) {
    return page.document.querySelector(`#tabContextMenu .context-menu-item[data-action="${action}"]`);
  }

  // Session openers and a closeConnection that removes the record.
  function stubSessions(page, { failClose = [] } = {}) {
    const calls = [];
    const w = page.window;
    for (const name of ['openLocalTerminal', 'connectToSerialHost', 'connectToHost']) {
      w[name] = async (...args) => {
        calls.push([name, ...args]);
      };
    }
    w.closeConnection = async (id) => {
      calls.push(['closeConnection', id]);
      if (failClose.includes(id)) throw new Error('close failed');
      const list = w.state.connections;
      const at = list.findIndex((c) => c.id === id);
      if (at !== -1) list.splice(at, 1);
      // Closing reorders the rest, as activation redraws can.
      list.reverse();
    };
    return calls;
  }

  const serialHost = { id: 'serial:/dev/ttyUSB0', hostname: '/dev/ttyUSB0', serialBaud: 115200, isSerial: true };
  const sshHost = { id: 'h_1', name: 'web', hostname: 'web.example', username: 'root' };
  const kinds = [
    { kind: 'local PowerShell', fields: { isLocal: true, shell: 'powershell' }, open: ['openLocalTerminal', 'powershell'] },
    { kind: 'serial line', fields: { isSerial: true, host: serialHost }, open: ['connectToSerialHost', serialHost] },
    { kind: 'SSH session', fields: { host: sshHost, hostId: 'h_1' }, open: ['connectToHost', sshHost] },
  ];

  for (const k of kinds) {
    test(`Duplicate on a ${k.kind} opens another one like it`, async () => {
      const page = await bootPage();
      addSession(page, 't1', k.fields);
      const calls = stubSessions(page);
      page.window.showTabContextMenu(10, 10, 't1');
      click(page, item(page, 'duplicate'));
      await settle();
      assert.deepEqual(calls, [k.open]);
      assert.equal(byId(page, 'tabContextMenu').classList.contains('active'), false);
    });

    test(`Reconnect on a ${k.kind} closes it and opens it again 100 ms later`, async () => {
      const page = await bootPage();
      addSession(page, 't1', k.fields);
      const calls = stubSessions(page);
      page.window.showTabContextMenu(10, 10, 't1');
      click(page, item(page, 'reconnect'));
      await page.clock.advance(99);
      assert.deepEqual(calls, [['closeConnection', 't1']]);
      await page.clock.advance(1);
      assert.deepEqual(calls, [['closeConnection', 't1'], k.open]);
    });
  }

  test('Close Others closes every other tab in tab order, past a failing one', async () => {
    const page = await bootPage();
    for (const id of ['a', 'b', 'c', 'd', 'e']) addSession(page, id);
    const calls = stubSessions(page, { failClose: ['b'] });
    page.window.showTabContextMenu(10, 10, 'c');
    click(page, item(page, 'closeOthers'));
    await settle(10);
    assert.deepEqual(calls, [['closeConnection', 'a'], ['closeConnection', 'b'], ['closeConnection', 'd'], ['closeConnection', 'e']]);
    assert.ok(page.logged('error', 'Closing session b failed'));
  });

  test('Close Others on the only tab does nothing; Close closes it', async () => {
    const page = await bootPage();
    addSession(page, 'a');
    const calls = stubSessions(page);
    page.window.showTabContextMenu(10, 10, 'a');
    await page.window.handleTabContextAction('closeOthers');
    assert.deepEqual(calls, []);
    await page.window.handleTabContextAction('close');
    assert.deepEqual(calls, [['closeConnection', 'a']]);
  });

  test('an action for a tab that has gone does nothing', async () => {
    const page = await bootPage();
    addSession(page, 'a', { isLocal: true, shell: 'cmd' });
    const calls = stubSessions(page);
    page.window.showTabContextMenu(10, 10, 'a');
    page.window.state.connections.length = 0;
    for (const action of ['duplicate', 'reconnect', 'close']) await page.window.handleTabContextAction(action);
    await page.clock.advance(200);
    assert.deepEqual(calls, []);
  });

  const flips = [
    { title: 'near the bottom-right corner it opens up and to the left', at: [1000, 740], top: '590px', left: '800px' },
    { title: 'with room it stays at the pointer', at: [300, 200], top: '200px', left: '300px' },
    { title: 'it never goes past the 4 px margin', at: [900, 100], size: [1000, 700], top: '4px', left: '4px' },
  ];
  for (const f of flips) {
    test(f.title, async () => {
      const page = await bootPage();
      addSession(page, 'a');
      const menu = byId(page, 'tabContextMenu');
      const [width, height] = f.size || [200, 150];
      const [x, y] = f.at;
      fakeBox(menu, { left: x, top: y, width, height });
      page.window.innerWidth = 1024;
      page.window.innerHeight = 768;
      page.window.showTabContextMenu(x, y, 'a');
      await page.clock.advance(16);
      assert.deepEqual([menu.style.top, menu.style.left], [f.top, f.left]);
    });
  }
});

// With the session code of the page in place: what the user sees when two
// local shells share a workspace.
describe('together with the session code', () => {
  const ALL_FRAGMENTS = rendererFragments();
  const haveSessionCode = ALL_FRAGMENTS.includes('renderer.d/60-connections.js')
    && ALL_FRAGMENTS.includes('renderer.d/61-local-serial.js');

  // Emulators that record what they are given and type on request.
  function installFakeEmulators(window) {
    const made = [];
    window.Terminal = class {
      constructor(options) {
        this.options = options;
        this.cols = 80;
        this.rows = 24;
        this.modes = { bracketedPasteMode: false };
        this.handlers = [];
        this.written = [];
        made.push(this);
      }
      loadAddon() {}
      open(el) {
        this.element = el;
      }
      onData(fn) {
        this.handlers.push(fn);
        return { dispose() {} };
      }
      onResize() {
        return { dispose() {} };
      }
      attachCustomKeyEventHandler() {}
      write(text) {
        this.written.push(text);
      }
      focus() {}
      getSelection() {
        return '';
      }
      selectAll() {}
      clear() {}
      dispose() {}
      type(data) {
        for (const fn of this.handlers) fn(data);
      }
    };
    window.FitAddon = class { fit() {} };
    window.SearchAddon = class {};
    window.WebLinksAddon = undefined;
    window.WebglAddon = undefined;
    return made;
  }

  async function bootWhole() {
    const page = loadPage({
      html: INDEX_HTML,
      scripts: [],
      beforeScripts(window) {
        window.requestAnimationFrame = (fn) => window.setTimeout(fn, 16);
      },
    });
    await documentReady(page);
    page.emulators = installFakeEmulators(page.window);
    page.fake.on('local_terminal_spawn', () => ({ success: true }));
    for (const cmd of ['local_terminal_write', 'local_terminal_resize', 'local_terminal_kill']) {
      page.fake.on(cmd, () => null);
    }
    for (const file of ['shell-api.js', ...ALL_FRAGMENTS]) page.runScript(file);
    page.window.setupEventListeners();
    return page;
  }

  const writesTo = (page) => page.fake.callsOf('local_terminal_write').map((c) => [c.args.connectionId, c.args.data]);

  test('two shells side by side: typing is broadcast, the emulator\'s replies are not', { skip: !haveSessionCode }, async () => {
    const page = await bootWhole();
    const first = await page.window.openLocalTerminal('cmd');
    const second = await page.window.openLocalTerminal('powershell');
    await page.clock.advance(200);
    page.window.toggleBroadcastMode();
    page.window.handleSnapDrop('right', second);
    assert.deepEqual(slots(page), [first, second, null, null]);

    page.fake.calls.length = 0;
    const [one] = page.emulators;
    one.type('uptime\r');
    one.type('\x1b[?1;2c');
    await settle();
    assert.deepEqual(writesTo(page), [[first, 'uptime\r'], [second, 'uptime\r'], [first, '\x1b[?1;2c']]);
  });

  test('Duplicate, then Reconnect, on a PowerShell tab', { skip: !haveSessionCode }, async () => {
    const page = await bootWhole();
    const id = await page.window.openLocalTerminal('powershell');
    page.window.showTabContextMenu(5, 5, id);
    await page.window.handleTabContextAction('duplicate');
    const names = () => [...page.window.state.connections].map((c) => c.name);
    assert.deepEqual(names(), ['Local: PowerShell', 'Local: PowerShell']);

    page.window.showTabContextMenu(5, 5, id);
    const reconnecting = page.window.handleTabContextAction('reconnect');
    await page.clock.advance(100);
    await reconnecting;
    assert.deepEqual(names(), ['Local: PowerShell', 'Local: PowerShell']);
    assert.equal(page.window.state.connections.some((c) => c.id === id), false);
    assert.equal(tabs(page).length, 2);
  });

  test('closing one of two panes ends the workspace', { skip: !haveSessionCode }, async () => {
    const page = await bootWhole();
    const first = await page.window.openLocalTerminal('cmd');
    const second = await page.window.openLocalTerminal('cmd');
    page.window.handleSnapDrop('left', second);
    await page.window.closeConnection(first);
    assert.equal(split(page).enabled, false);
    assert.deepEqual(slots(page), [null, null, null, null]);
    assert.equal(page.document.querySelector('.workspace-badge'), null);
    assert.equal(byId(page, 'terminal-' + second).classList.contains('active'), true);
    assert.equal(statusText(page), 'Connected to Local: Shell');
  });
});
