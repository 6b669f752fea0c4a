'use strict';

// The settings record (load with its repairs, store), the settings dialog
// with its theme grid and live preview, and the font-size rule shared by
// Save, the preview and Ctrl+wheel zoom.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, documentReady, settle, rendererFragments, INDEX_HTML } = require('./load-page.js');

const FRAGMENTS = rendererFragments();
const STORE_FILE = 'quorvel-data.json';
const DEFAULTS = { fontSize: 17, fontFamily: 'Consolas, monospace', theme: 'quorvel-cyber' };

const plain = (value) => JSON.parse(JSON.stringify(value));

// The page as the boot loader leaves it, with `store` as the store file;
// `wired` also runs the page's control wiring, as the start-up does.
async function bootPage({ store, wired = true } = {}) {
  const page = loadPage({ html: INDEX_HTML, scripts: [] });
  await documentReady(page);
  if (store) page.fake.writeFile(STORE_FILE, store);
  for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
  if (wired) page.window.setupEventListeners();
  page.stored = () => {
    const file = page.fake.readFile(STORE_FILE);
    return file ? file.settings : undefined;
  };
  page.byId = (id) => page.document.getElementById(id);
  return page;
}

// Loads the stored settings the way the start-up does.
async function loadedPage(stored) {
  const page = await bootPage({ store: stored === undefined ? {} : { settings: stored } });
  await page.window.loadSettings();
  return page;
}

function fakeTerminalEntry() {
  const entry = {
    fits: 0,
    terminal: { rows: 24, options: {}, refresh() {} },
    fitAddon: {
      fit() {
        entry.fits++;
      },
    },
  };
  return entry;
}

function type(page, id, value) {
  const field = page.byId(id);
  field.value = value;
  field.dispatchEvent(new page.window.Event('input', { bubbles: true }));
}

function wheel(page, deltaY, ctrlKey = true) {
  const event = new page.window.WheelEvent('wheel', { deltaY, ctrlKey, bubbles: true, cancelable: true });
  page.document.body.dispatchEvent(event);
  return event;
}

// ---------------------------------------------------------------------

describe('loadSettings', () => {
  const cases = [
    { name: 'no stored record', stored: undefined, loaded: DEFAULTS, written: false },
    {
      name: 'only the old default size 14',
      stored: { fontSize: 14 },
      loaded: { fontSize: 17, fontFamily: 'Consolas, monospace', theme: 'quorvel-cyber' },
      written: true,
    },
    { name: 'a size of 15 is a choice, not the old default', stored: { fontSize: 15 }, loaded: { ...DEFAULTS, fontSize: 15 }, written: false },
    { name: 'an empty family', stored: { fontFamily: '' }, loaded: DEFAULTS, written: true },
    { name: 'a blank family', stored: { fontSize: 20, fontFamily: '  \t' }, loaded: { ...DEFAULTS, fontSize: 20 }, written: true },
    { name: 'the retired dark theme', stored: { theme: 'dark' }, loaded: { ...DEFAULTS, theme: 'forest-dark' }, written: true },
    { name: 'the retired light theme', stored: { theme: 'light' }, loaded: { ...DEFAULTS, theme: 'forest-light' }, written: true },
    { name: 'a size above 32', stored: { fontSize: 40 }, loaded: { ...DEFAULTS, fontSize: 32 }, written: true },
    { name: 'a size below 8', stored: { fontSize: 3 }, loaded: { ...DEFAULTS, fontSize: 8 }, written: true },
    { name: 'the edges 8 and 32 stay', stored: { fontSize: 8 }, loaded: { ...DEFAULTS, fontSize: 8 }, written: false },
    { name: 'a size of 32 stays', stored: { fontSize: 32 }, loaded: { ...DEFAULTS, fontSize: 32 }, written: false },
    { name: 'a size that is no number', stored: { fontSize: 'huge' }, loaded: DEFAULTS, written: true },
    {
      name: 'an unknown theme, a chosen family and the panel width ride along untouched',
      stored: { theme: 'theme-of-a-newer-build', fontSize: 20, fontFamily: 'Fira Code', aiPanelWidth: 480 },
      loaded: { theme: 'theme-of-a-newer-build', fontSize: 20, fontFamily: 'Fira Code', aiPanelWidth: 480 },
      written: false,
    },
    {
      name: 'several repairs at once',
      stored: { theme: 'dark', fontSize: 14, fontFamily: ' ' },
      loaded: { theme: 'forest-dark', fontSize: 17, fontFamily: 'Consolas, monospace' },
      written: true,
    },
  ];

  for (const c of cases) {
    test(`${c.name}`, async () => {
      const page = await bootPage({ store: c.stored === undefined ? {} : { settings: c.stored } });
      const savesBefore = page.fake.saves;
      await page.window.loadSettings();
      assert.deepEqual(plain(page.window.appSettings), c.loaded);
      if (c.written) {
        assert.deepEqual(page.stored(), c.loaded, 'the repaired record is written back');
      } else {
        assert.equal(page.fake.saves, savesBefore, 'nothing is written');
        assert.deepEqual(page.stored(), c.stored);
      }
    });
  }

  test('a store that cannot be read leaves the settings as they were and says so', async () => {
    const page = await bootPage({ store: { settings: { fontSize: 20 } } });
    page.window.appSettings.fontSize = 23;
    page.fake.failStoreOpOnce('get', 'disk on fire');
    await page.window.loadSettings();
    assert.equal(page.window.appSettings.fontSize, 23);
    assert.ok(page.logged('error', 'Failed to load settings:'));
  });
});

describe('the bridge methods', () => {
  test('getSettings answers the default record when none is stored, and saveSettings stores the whole record', async () => {
    const page = await bootPage({ store: {} });
    assert.deepEqual(plain(await page.window.api.getSettings()), DEFAULTS);
    const record = { theme: 'nord', fontSize: 12, fontFamily: 'monospace', aiPanelWidth: 500 };
    const answer = await page.window.api.saveSettings(record);
    assert.deepEqual(plain(answer), record);
    assert.deepEqual(page.stored(), record);
    assert.deepEqual(plain(await page.window.api.getSettings()), record);
  });

  test('a store failure rejects saveSettings', async () => {
    const page = await bootPage({ store: {} });
    page.fake.failStoreOpOnce('save', 'read-only file system');
    await assert.rejects(page.window.api.saveSettings({ ...DEFAULTS }), (err) => String(err).includes('read-only'));
  });

  test('saveSettings() stores the settings in use and restyles the terminals; a failure is only logged', async () => {
    const page = await loadedPage({ theme: 'nord' });
    const entry = fakeTerminalEntry();
    page.window.state.terminals.set('c1', entry);
    page.window.appSettings.theme = 'dracula';
    await page.window.saveSettings();
    assert.equal(page.stored().theme, 'dracula');
    assert.equal(entry.terminal.options.theme.background, '#282a36');

    page.fake.failStoreOpOnce('save', 'no space left');
    page.window.appSettings.theme = 'monokai';
    await page.window.saveSettings();
    assert.ok(page.logged('error', 'Failed to save settings:'));
    assert.equal(entry.terminal.options.theme.background, '#272822');
  });
});

describe('the settings dialog', () => {
  test('opening fills the fields, draws every theme in table order with the current one selected, and shows the dialog', async () => {
    const page = await loadedPage({ theme: 'nord', fontSize: 19, fontFamily: "'Courier New', monospace" });
    let syncBlockDrawn = 0;
    page.window.renderSyncSettings = () => {
      syncBlockDrawn++;
    };
    page.window.openSettingsModal();

    assert.ok(page.byId('settingsModal').classList.contains('active'));
    assert.equal(page.byId('settingsFontSize').value, '19');
    assert.equal(page.byId('settingsFontFamily').value, "'Courier New', monospace");
    assert.equal(syncBlockDrawn, 1);
    const cards = [...page.byId('themeGrid').querySelectorAll('.theme-card')];
    assert.deepEqual(cards.map((c) => c.dataset.theme), Object.keys(page.window.terminalThemes));
    assert.deepEqual(cards.filter((c) => c.classList.contains('selected')).map((c) => c.dataset.theme), ['nord']);
    const names = cards.map((c) => c.querySelector('.theme-name').textContent);
    assert.equal(names[names.length - 1], 'Palenight');

    page.window.openSettingsModal();
    assert.equal(page.byId('themeGrid').querySelectorAll('.theme-card').length, 42, 'a second opening redraws, not appends');
  });

  test("a card's sample prompt shows user in the theme's green and host in its blue on its own background", async () => {
    const page = await loadedPage();
    page.window.openSettingsModal();
    const preview = page.byId('themeGrid').querySelector('[data-theme="dracula"] .theme-preview');
    assert.equal(preview.textContent, 'user@host:~$');
    const [user, host] = preview.querySelectorAll('span');
    const colour = (hex) => {
      const probe = page.document.createElement('span');
      probe.style.color = hex;
      return probe.style.color;
    };
    assert.equal(user.style.color, colour('#50fa7b'));
    assert.equal(host.style.color, colour('#bd93f9'));
    assert.equal(preview.style.backgroundColor, colour('#282a36'));
    assert.equal(preview.style.color, colour('#f8f8f2'));
  });

  test('a stored family that no option matches shows Consolas, and Save then stores the default family', async () => {
    const page = await loadedPage({ fontFamily: 'Comic Mono', fontSize: 20 });
    page.window.openSettingsModal();
    assert.equal(page.byId('settingsFontFamily').value, 'Consolas, monospace');
    page.byId('btnSaveSettings').click();
    await page.settle();
    assert.equal(page.stored().fontFamily, 'Consolas, monospace');
    assert.equal(page.stored().fontSize, 20);
    assert.equal(page.byId('settingsModal').classList.contains('active'), false);
  });

  test('a theme click selects only that card, restyles the terminals and the agent font, and is stored at once', async () => {
    const page = await loadedPage({ theme: 'nord', fontSize: 20 });
    const entry = fakeTerminalEntry();
    page.window.state.terminals.set('c1', entry);
    const agent = fakeTerminalEntry();
    page.window.aiTerminal = agent.terminal;
    page.window.openSettingsModal();

    page.byId('themeGrid').querySelector('[data-theme="tokyo-night"] .theme-name').click();
    await page.settle();

    const selected = [...page.document.querySelectorAll('#themeGrid .theme-card.selected')].map((c) => c.dataset.theme);
    assert.deepEqual(selected, ['tokyo-night']);
    assert.equal(page.window.appSettings.theme, 'tokyo-night');
    assert.equal(entry.terminal.options.theme.background, '#1a1b26');
    assert.equal(agent.terminal.options.fontSize, 20);
    assert.equal(agent.terminal.options.theme, undefined, 'the agent panel keeps its own palette');
    assert.equal(page.stored().theme, 'tokyo-night');
  });

  test('a keyboard user picks a theme with Enter', async () => {
    const page = await loadedPage();
    page.window.openSettingsModal();
    const card = page.byId('themeGrid').querySelector('[data-theme="nord"]');
    card.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await page.settle();
    assert.equal(page.stored().theme, 'nord');
  });

  test('Close keeps a chosen theme stored, but not a previewed size or family', async () => {
    const page = await loadedPage({ theme: 'nord', fontSize: 20, fontFamily: 'Consolas, monospace' });
    page.window.openSettingsModal();
    page.byId('themeGrid').querySelector('[data-theme="dracula"]').click();
    await page.settle();
    type(page, 'settingsFontSize', '26');
    type(page, 'settingsFontFamily', 'monospace');
    page.byId('btnCancelSettings').click();
    await page.settle();

    assert.equal(page.byId('settingsModal').classList.contains('active'), false);
    assert.deepEqual(page.stored(), { theme: 'dracula', fontSize: 20, fontFamily: 'Consolas, monospace' });
    assert.equal(page.window.appSettings.fontSize, 26, 'the preview stays for the rest of the run');
    assert.equal(page.window.appSettings.fontFamily, 'monospace');
  });

  test('the size preview takes 8 to 32 only and restyles the terminals with it', async () => {
    const page = await loadedPage({ fontSize: 20 });
    const entry = fakeTerminalEntry();
    page.window.state.terminals.set('c1', entry);
    page.window.openSettingsModal();
    const savesBefore = page.fake.saves;

    type(page, 'settingsFontSize', '40');
    assert.equal(page.window.appSettings.fontSize, 20);
    assert.equal(entry.terminal.options.fontSize, undefined, 'nothing changes on screen');

    type(page, 'settingsFontSize', '9');
    assert.equal(page.window.appSettings.fontSize, 9);
    assert.equal(entry.terminal.options.fontSize, 9);
    await page.settle();
    assert.equal(page.fake.saves, savesBefore, 'a preview stores nothing');
  });
});

describe('Save takes a size from 8 to 32 only', () => {
  // What is typed into the size field, and the size Save stores when the
  // previous size was 20.
  const saves = [
    { typed: '9', stored: 9 },
    { typed: '8', stored: 8 },
    { typed: '32', stored: 32 },
    { typed: '24', stored: 24 },
    { typed: '40', stored: 20 },
    { typed: '7', stored: 20 },
    { typed: '-12', stored: 20 },
    { typed: '', stored: 17 },
    { typed: 'big', stored: 17 },
    { typed: '18.9', stored: 18 },
  ];
  for (const s of saves) {
    test(`typing ${JSON.stringify(s.typed)} at 20 px and pressing Save stores ${s.stored}`, async () => {
      const page = await loadedPage({ theme: 'nord', fontSize: 20, fontFamily: 'monospace' });
      const entry = fakeTerminalEntry();
      page.window.state.terminals.set('c1', entry);
      page.window.openSettingsModal();
      type(page, 'settingsFontSize', s.typed);
      page.byId('btnSaveSettings').click();
      await page.settle();

      assert.deepEqual(page.stored(), { theme: 'nord', fontSize: s.stored, fontFamily: 'monospace' });
      assert.equal(page.window.appSettings.fontSize, s.stored);
      assert.equal(entry.terminal.options.fontSize, s.stored);
      assert.equal(page.byId('settingsModal').classList.contains('active'), false);
    });
  }

  test('the rule itself: a whole number in range, the default for no number, null outside', async () => {
    const page = await bootPage({ wired: false });
    const rule = page.window.fontSizeFromField;
    assert.deepEqual(['8', '32', ' 12 ', 'x', '', '33', '0'].map(rule), [8, 32, 12, 17, 17, null, null]);
  });
});

describe('font zoom with Ctrl+wheel', () => {
  test('every step is stored and held within 8 to 32, and terminals follow it', async () => {
    const page = await loadedPage({ theme: 'nord', fontSize: 30 });
    const entry = fakeTerminalEntry();
    page.window.state.terminals.set('c1', entry);
    const agent = fakeTerminalEntry();
    page.window.aiTerminal = agent.terminal;

    const seen = [];
    for (let i = 0; i < 4; i++) {
      const event = wheel(page, -120);
      assert.equal(event.defaultPrevented, true, 'the web view never zooms the page');
      await page.settle();
      seen.push([page.window.appSettings.fontSize, page.stored().fontSize, entry.terminal.options.fontSize]);
    }
    assert.deepEqual(seen, [[31, 31, 31], [32, 32, 32], [32, 32, 32], [32, 32, 32]]);
    assert.equal(agent.terminal.options.fontSize, 32);
    assert.equal(entry.fits, 2, 'refitted on each change only');
    assert.equal(page.byId('connectionStatus').textContent, 'Font size: 32px');
    assert.equal(page.stored().theme, 'nord', 'the rest of the record is stored with it');
  });

  test('Ctrl+wheel down at 8 px changes and stores nothing', async () => {
    const page = await loadedPage({ fontSize: 8 });
    const savesBefore = page.fake.saves;
    const status = page.byId('connectionStatus');
    status.textContent = 'Ready';
    wheel(page, 100);
    await page.settle();
    assert.equal(page.window.appSettings.fontSize, 8);
    assert.equal(page.fake.saves, savesBefore);
    assert.equal(status.textContent, 'Ready');
  });

  test('a previewed size is stored with the next zoom step', async () => {
    const page = await loadedPage({ fontSize: 20 });
    page.window.openSettingsModal();
    type(page, 'settingsFontSize', '12');
    wheel(page, 100);
    await page.settle();
    assert.equal(page.stored().fontSize, 11);
  });

  test('the wheel without Ctrl scrolls as usual', async () => {
    const page = await loadedPage({ fontSize: 20 });
    const event = wheel(page, -100, false);
    assert.equal(event.defaultPrevented, false);
    assert.equal(page.window.appSettings.fontSize, 20);
  });
});
