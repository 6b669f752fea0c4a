'use strict';

// The document key map, the terminal copy/paste keys and the font zoom.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, documentReady, settle, RENDERER_DIR, rendererFragments } = require('./load-page.js');

const FALLBACK_HTML = `<!DOCTYPE html><html><body>
  <div id="app">
    <div id="mainContent"><div id="hostsView" class="view active"></div><div id="terminalView" class="view">
      <div id="terminalsContainer"></div></div></div>
    <div id="aiAssistantPanel"></div>
    <span id="connectionStatus">Ready</span>
  </div>
  <div id="hostModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content"></div></div>
  <div id="settingsModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content">
    <input id="settingsFontSize"><select id="settingsFontFamily"><option value="Consolas, monospace">Consolas</option>
    <option value="'Courier New', monospace">Courier New</option><option value="monospace">Monospace</option></select>
    <button id="btnSaveSettings"></button></div></div>
  <div id="confirmModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content">
    <h2 id="confirmModalTitle"></h2><button id="btnCloseConfirm"></button><p id="confirmMessage"></p>
    <button id="btnCancelConfirm"></button><button id="btnConfirmConfirm"></button></div></div>
  <div id="contextMenu" class="context-menu"></div><div id="terminalContextMenu" class="context-menu"></div>
  <div id="tabContextMenu" class="context-menu"></div><div id="sftpContextMenu" class="context-menu"></div>
</body></html>`;

function pageHtml() {
  const file = path.join(RENDERER_DIR, 'index.html');
  const html = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  return html.includes('id="terminalsContainer"') ? html : FALLBACK_HTML;
}

const FRAGMENTS = rendererFragments();

// The renderer arrives after the document is parsed, as the boot loader
// brings it in; its fragments then run in name order after the bridge.
async function bootPage(options = {}) {
  const page = loadPage({ html: pageHtml(), scripts: [], ...options });
  await documentReady(page);
  for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
  page.window.setupEventListeners();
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

function press(page, init, target) {
  const event = new page.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  (target || page.document.body).dispatchEvent(event);
  return event;
}

function connection(id, fields) {
  return { id, connected: false, connecting: false, ...fields };
}

// c3 is neither connected nor connecting, so the tab keys skip it.
function withSessions(page, activeId) {
  const state = page.window.state;
  state.connections.push(
    connection('c1', { connected: true }),
    connection('c2', { connecting: true }),
    connection('c3'),
    connection('c4', { connected: true }),
  );
  state.activeConnectionId = activeId;
}

const SESSION_FUNCTIONS = [
  'activateConnection',
  'openQuickConnectModal',
  'openLocalTerminal',
  'closeConnection',
  'toggleBroadcastMode',
  'openSettingsModal',
];

describe('key map', () => {
  const cases = [
    { name: 'Ctrl+1 takes the first live tab', key: { key: '1', code: 'Digit1', ctrlKey: true }, calls: [['activateConnection', 'c1']] },
    { name: 'Ctrl+3 skips the session that is neither connected nor connecting', key: { key: '3', code: 'Digit3', ctrlKey: true }, calls: [['activateConnection', 'c4']] },
    { name: 'Ctrl with a number-pad digit', key: { key: '2', code: 'Numpad2', ctrlKey: true }, calls: [['activateConnection', 'c2']] },
    { name: 'Ctrl+4 beyond the live tabs', key: { key: '4', code: 'Digit4', ctrlKey: true }, calls: [] },
    { name: 'Ctrl+Shift+1 is not a tab key', key: { key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true }, calls: [], prevented: false },
    { name: 'Ctrl+T opens quick connect', key: { key: 't', code: 'KeyT', ctrlKey: true }, calls: [['openQuickConnectModal']] },
    { name: 'Ctrl+L opens a local shell of the default kind', key: { key: 'l', code: 'KeyL', ctrlKey: true }, calls: [['openLocalTerminal']] },
    { name: 'Ctrl+, opens the settings, as the main menu says', key: { key: ',', code: 'Comma', ctrlKey: true }, calls: [['openSettingsModal']] },
    { name: 'Ctrl+Alt+T is not quick connect', key: { key: 't', code: 'KeyT', ctrlKey: true, altKey: true }, calls: [], prevented: false },
    { name: 'Ctrl+Shift+W closes the active session', key: { key: 'W', code: 'KeyW', ctrlKey: true, shiftKey: true }, calls: [['closeConnection', 'c2']] },
    { name: 'Alt+Right takes the next live tab', key: { key: 'ArrowRight', altKey: true }, calls: [['activateConnection', 'c4']] },
    { name: 'Alt+Left takes the previous live tab', key: { key: 'ArrowLeft', altKey: true }, calls: [['activateConnection', 'c1']] },
    { name: 'Ctrl+Alt+B toggles broadcast typing', key: { key: 'b', code: 'KeyB', ctrlKey: true, altKey: true }, calls: [['toggleBroadcastMode']] },
    { name: 'a plain letter is left alone', key: { key: 't', code: 'KeyT' }, calls: [], prevented: false },
    { name: 'Ctrl+Alt+arrow outside split view does nothing', key: { key: 'ArrowLeft', ctrlKey: true, altKey: true }, calls: [] },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const page = await bootPage();
      withSessions(page, 'c2');
      const calls = spy(page, SESSION_FUNCTIONS);
      const event = press(page, c.key);
      assert.deepEqual(calls, c.calls);
      assert.equal(event.defaultPrevented, c.prevented !== undefined ? c.prevented : true);
    });
  }

  const wraps = [
    { active: 'c4', key: 'ArrowRight', expected: 'c1' },
    { active: 'c1', key: 'ArrowLeft', expected: 'c4' },
    { active: null, key: 'ArrowRight', expected: 'c1' },
    { active: null, key: 'ArrowLeft', expected: 'c4' },
    { active: 'c3', key: 'ArrowRight', expected: 'c1' },
  ];
  for (const w of wraps) {
    test(`Alt+${w.key} from ${w.active} wraps to ${w.expected}`, async () => {
      const page = await bootPage();
      withSessions(page, w.active);
      const calls = spy(page, SESSION_FUNCTIONS);
      press(page, { key: w.key, altKey: true });
      assert.deepEqual(calls, [['activateConnection', w.expected]]);
    });
  }

  test('Ctrl+2 with a single live session does nothing', async () => {
    const page = await bootPage();
    page.window.state.connections.push(connection('only', { connected: true }), connection('dead'));
    const calls = spy(page, SESSION_FUNCTIONS);
    press(page, { key: '2', code: 'Digit2', ctrlKey: true });
    assert.deepEqual(calls, []);
  });

  test('the session keys do nothing without sessions', async () => {
    const page = await bootPage();
    const calls = spy(page, SESSION_FUNCTIONS);
    press(page, { key: 'W', ctrlKey: true, shiftKey: true });
    press(page, { key: 'ArrowRight', altKey: true });
    press(page, { key: '1', code: 'Digit1', ctrlKey: true });
    assert.deepEqual(calls, []);
  });

  test('Escape closes every open modal and context menu', async () => {
    const page = await bootPage();
    const doc = page.document;
    for (const id of ['hostModal', 'settingsModal']) doc.getElementById(id).classList.add('active');
    const menus = ['contextMenu', 'terminalContextMenu', 'tabContextMenu', 'sftpContextMenu'];
    for (const id of menus) doc.getElementById(id).classList.add('active');

    const event = press(page, { key: 'Escape', shiftKey: true });

    assert.equal(doc.querySelectorAll('.modal.active').length, 0);
    for (const id of menus) assert.equal(doc.getElementById(id).classList.contains('active'), false, id);
    assert.equal(event.defaultPrevented, false);
  });

  test('Escape settles an open confirm dialog as cancelled', async () => {
    const page = await bootPage();
    const answer = page.window.showConfirm('Delete it?');
    await page.clock.advance(60);
    press(page, { key: 'Escape' });
    assert.equal(await answer, false);
    assert.equal(page.document.getElementById('confirmModal').classList.contains('active'), false);
  });

  describe('Ctrl+Shift+F', () => {
    function withSearch(page, answer) {
      const found = [];
      const asked = [];
      page.window.state.connections.push(connection('c1', { connected: true }));
      page.window.state.activeConnectionId = 'c1';
      page.window.state.terminals.set('c1', { terminal: {}, searchAddon: { findNext: (text) => found.push(text) } });
      page.window.prompt = (text) => {
        asked.push(text);
        return answer;
      };
      return { found, asked };
    }

    test('finds the answer forward in the active terminal', async () => {
      const page = await bootPage();
      const { found, asked } = withSearch(page, 'needle');
      press(page, { key: 'F', code: 'KeyF', ctrlKey: true, shiftKey: true });
      assert.deepEqual(asked, ['Search terminal:']);
      assert.deepEqual(found, ['needle']);
    });

    test('an empty answer searches nothing', async () => {
      const page = await bootPage();
      const { found } = withSearch(page, '');
      press(page, { key: 'F', ctrlKey: true, shiftKey: true });
      assert.deepEqual(found, []);
    });

    test('no question without a search add-on', async () => {
      const page = await bootPage();
      const { asked } = withSearch(page, 'x');
      page.window.state.terminals.set('c1', { terminal: {} });
      const event = press(page, { key: 'F', ctrlKey: true, shiftKey: true });
      assert.deepEqual(asked, []);
      assert.equal(event.defaultPrevented, true);
    });
  });
});

describe('pane movement with Ctrl+Alt+arrows', () => {
  const SLOTS = ['a', 'b', 'c', 'd'];
  const cases = [
    { mode: 'split-4', active: 'b', key: 'ArrowRight', target: null },
    { mode: 'split-4', active: 'b', key: 'ArrowLeft', target: 'a' },
    { mode: 'split-4', active: 'b', key: 'ArrowDown', target: 'd' },
    { mode: 'split-4', active: 'b', key: 'ArrowUp', target: null },
    { mode: 'split-4', active: 'c', key: 'ArrowUp', target: 'a' },
    { mode: 'split-4', active: 'c', key: 'ArrowRight', target: 'd' },
    { mode: 'split-4', active: 'c', key: 'ArrowLeft', target: null },
    { mode: 'split-3', active: 'c', key: 'ArrowRight', target: null, slots: ['a', 'b', 'c', null] },
    { mode: 'split-3', active: 'c', key: 'ArrowUp', target: 'b', slots: ['a', 'b', 'c', null] },
    { mode: 'split-2h', active: 'a', key: 'ArrowLeft', target: null, slots: ['a', 'b', null, null] },
    { mode: 'split-2v', active: 'a', key: 'ArrowDown', target: 'b', slots: ['a', 'b', null, null] },
  ];

  for (const c of cases) {
    test(`${c.mode}: ${c.key} from ${c.active} → ${c.target || 'stays'}`, async () => {
      const page = await bootPage();
      const state = page.window.state;
      const slots = c.slots || SLOTS;
      Object.assign(state.splitView, { enabled: true, mode: c.mode, slots: [...slots] });
      state.activeConnectionId = c.active;
      const focused = [];
      for (const id of slots.filter(Boolean)) {
        state.terminals.set(id, { terminal: { focus: () => focused.push(id) } });
      }
      const calls = spy(page, ['activateConnection']);

      press(page, { key: c.key, ctrlKey: true, altKey: true });

      assert.deepEqual(calls, c.target ? [['activateConnection', c.target]] : []);
      assert.deepEqual(focused, c.target ? [c.target] : []);
    });
  }

  test('the agent panel keeps the focus while panes change', async () => {
    const page = await bootPage();
    const state = page.window.state;
    Object.assign(state.splitView, { enabled: true, mode: 'split-4', slots: ['a', 'b', null, null] });
    state.activeConnectionId = 'a';
    const focused = [];
    state.terminals.set('b', { terminal: { focus: () => focused.push('b') } });
    const calls = spy(page, ['activateConnection']);
    page.window.isAiInputFocused = () => true;

    press(page, { key: 'ArrowRight', ctrlKey: true, altKey: true });

    assert.deepEqual(calls, [['activateConnection', 'b']]);
    assert.deepEqual(focused, []);
  });
});

describe('terminal copy and paste keys', () => {
  async function terminalPage(kind) {
    const page = await bootPage();
    const doc = page.document;
    const wrapper = doc.createElement('div');
    wrapper.className = 'terminal-wrapper';
    wrapper.innerHTML = '<div class="xterm"><textarea class="xterm-helper-textarea"></textarea></div>';
    doc.getElementById('terminalsContainer').appendChild(wrapper);
    const state = page.window.state;
    state.connections.push(connection('c1', { connected: true, isLocal: kind === 'local' }));
    state.activeConnectionId = 'c1';
    state.terminals.set('c1', { terminal: { getSelection: () => 'selected text' } });
    const writes = [];
    page.window.api.sshWriteFast = (id, data) => writes.push(['ssh', id, data.length]);
    page.window.api.localTerminalWriteFast = (id, data) => writes.push(['local', id, data.length]);
    // Would see any key that the listener failed to take over.
    const leaked = [];
    doc.addEventListener('keydown', (e) => leaked.push(e.key));
    return { page, input: wrapper.querySelector('textarea'), writes, leaked };
  }

  test('Ctrl+Shift+C copies the terminal selection and hides the key', async () => {
    const { page, input, leaked } = await terminalPage('ssh');
    const event = press(page, { key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true }, input);
    await page.settle();
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(page.fake.clipboard.writes, ['selected text']);
    assert.deepEqual(leaked, []);
  });

  const pastes = [
    { kind: 'ssh', length: 5000, writes: [['ssh', 'c1', 4096], ['ssh', 'c1', 904]] },
    { kind: 'local', length: 10, writes: [['local', 'c1', 10]] },
    { kind: 'ssh', length: 0, writes: [] },
  ];
  for (const p of pastes) {
    test(`Ctrl+Shift+V pastes ${p.length} characters into a ${p.kind} session`, async () => {
      const { page, input, writes } = await terminalPage(p.kind);
      page.fake.clipboard.text = 'x'.repeat(p.length);
      const event = press(page, { key: 'V', code: 'KeyV', ctrlKey: true, shiftKey: true }, input);
      await page.clock.advance(50);
      assert.equal(event.defaultPrevented, true);
      assert.deepEqual(writes, p.writes);
    });
  }

  test('the keys are left alone outside the terminals and in the agent panel', async () => {
    const { page, writes, leaked } = await terminalPage('ssh');
    const panel = page.document.getElementById('aiAssistantPanel');
    panel.innerHTML = '<div class="xterm"><textarea></textarea></div>';
    page.fake.clipboard.text = 'data';

    const outside = press(page, { key: 'V', ctrlKey: true, shiftKey: true }, page.document.body);
    const inPanel = press(page, { key: 'C', ctrlKey: true, shiftKey: true }, panel.querySelector('textarea'));
    await page.clock.advance(50);

    assert.equal(outside.defaultPrevented, false);
    assert.equal(inPanel.defaultPrevented, false);
    assert.deepEqual(writes, []);
    assert.deepEqual(page.fake.clipboard.writes, []);
    assert.deepEqual(leaked, ['V', 'C']);
  });

  test('the keys are left alone without an active session', async () => {
    const { page, input, leaked } = await terminalPage('ssh');
    page.window.state.activeConnectionId = null;
    const event = press(page, { key: 'C', ctrlKey: true, shiftKey: true }, input);
    assert.equal(event.defaultPrevented, false);
    assert.deepEqual(leaked, ['C']);
  });
});

describe('font zoom with Ctrl+wheel', () => {
  function wheel(page, deltaY, ctrlKey = true) {
    const event = new page.window.WheelEvent('wheel', { deltaY, ctrlKey, bubbles: true, cancelable: true });
    page.document.body.dispatchEvent(event);
    return event;
  }

  const cases = [
    { from: 17, deltaY: -100, to: 18 },
    { from: 17, deltaY: 100, to: 16 },
    { from: 31, deltaY: -100, to: 32 },
    { from: 32, deltaY: -100, to: null },
    { from: 8, deltaY: 100, to: null },
    // A size stored out of range by an older version comes back in range.
    { from: 40, deltaY: 100, to: 32 },
    { from: 40, deltaY: -100, to: 32 },
    { from: 3, deltaY: 100, to: 8 },
  ];

  for (const c of cases) {
    test(`size ${c.from}, wheel ${c.deltaY > 0 ? 'towards' : 'away from'} the user → ${c.to || 'unchanged'}`, async () => {
      const page = await bootPage();
      const w = page.window;
      w.appSettings.fontSize = c.from;
      const saved = [];
      w.api.saveSettings = async (record) => {
        saved.push(record.fontSize);
        return record;
      };
      const fits = [];
      const terminal = { options: { fontSize: c.from } };
      w.state.terminals.set('c1', { terminal, fitAddon: { fit: () => fits.push('c1') } });
      w.aiTerminal = { options: { fontSize: c.from } };
      const status = page.document.getElementById('connectionStatus');
      status.textContent = 'Ready';

      const event = wheel(page, c.deltaY);

      assert.equal(event.defaultPrevented, true);
      if (c.to === null) {
        assert.equal(w.appSettings.fontSize, c.from);
        assert.deepEqual(saved, []);
        assert.equal(status.textContent, 'Ready');
        return;
      }
      assert.equal(w.appSettings.fontSize, c.to);
      assert.equal(terminal.options.fontSize, c.to);
      assert.equal(w.aiTerminal.options.fontSize, c.to);
      assert.deepEqual(fits, ['c1']);
      assert.deepEqual(saved, [c.to]);
      assert.equal(status.textContent, `Font size: ${c.to}px`);
    });
  }

  test('the wheel without Ctrl scrolls as usual', async () => {
    const page = await bootPage();
    page.window.appSettings.fontSize = 17;
    const event = wheel(page, -100, false);
    assert.equal(event.defaultPrevented, false);
    assert.equal(page.window.appSettings.fontSize, 17);
  });
});

describe('settings font fields', () => {
  async function settingsPage() {
    const page = await bootPage();
    const calls = spy(page, ['applyThemeToAllTerminals', 'applyThemeToAITerminal']);
    page.window.saveSettings = async () => calls.push(['saveSettings', page.window.appSettings.fontSize, page.window.appSettings.fontFamily]);
    page.document.getElementById('settingsModal').classList.add('active');
    return { page, calls };
  }

  function type(page, id, value) {
    const field = page.document.getElementById(id);
    field.value = value;
    field.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  }

  const saves = [
    { size: '20', family: "'Courier New', monospace", stored: [20, "'Courier New', monospace"] },
    { size: '', family: '', stored: [17, 'Consolas, monospace'] },
    { size: 'big', family: 'monospace', stored: [17, 'monospace'] },
    // Outside 8 to 32 Save keeps the previous size.
    { size: '40', family: 'monospace', stored: [17, 'monospace'] },
    { size: '2', family: 'monospace', stored: [17, 'monospace'] },
  ];
  for (const s of saves) {
    test(`Save with size "${s.size}" and family "${s.family}" stores ${s.stored.join(', ')}`, async () => {
      const { page, calls } = await settingsPage();
      page.document.getElementById('settingsFontSize').value = s.size;
      page.document.getElementById('settingsFontFamily').value = s.family;
      page.document.getElementById('btnSaveSettings').click();
      await page.settle();
      assert.deepEqual(calls, [['saveSettings', ...s.stored]]);
      assert.equal(page.document.getElementById('settingsModal').classList.contains('active'), false);
    });
  }

  test('a size outside 8 to 32 is not previewed; one inside is', async () => {
    const { page, calls } = await settingsPage();
    page.window.appSettings.fontSize = 17;
    type(page, 'settingsFontSize', '40');
    assert.equal(page.window.appSettings.fontSize, 17);
    assert.deepEqual(calls, []);
    type(page, 'settingsFontSize', '22');
    assert.equal(page.window.appSettings.fontSize, 22);
    assert.deepEqual(calls, [['applyThemeToAllTerminals'], ['applyThemeToAITerminal']]);
  });

  test('an emptied family previews the default family', async () => {
    const { page } = await settingsPage();
    page.window.appSettings.fontFamily = 'monospace';
    type(page, 'settingsFontFamily', '');
    assert.equal(page.window.appSettings.fontFamily, 'Consolas, monospace');
  });
});
