'use strict';

// The terminal colour themes and how a theme and the font settings reach the
// page's terminal emulators.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, documentReady, rendererFragments, INDEX_HTML } = require('./load-page.js');

const FRAGMENTS = rendererFragments();

async function bootPage() {
  const page = loadPage({ html: INDEX_HTML, scripts: [] });
  await documentReady(page);
  for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
  return page;
}

const plain = (value) => JSON.parse(JSON.stringify(value));

// A stand-in for an xterm.js terminal and its fit add-on that records what
// the page does to it.
function fakeTerminalEntry({ rows = 24, failOn = null } = {}) {
  const sets = [];
  const values = {};
  const options = new Proxy(values, {
    set(target, key, value) {
      if (key === failOn) throw new Error(`cannot set ${key}`);
      sets.push(key);
      target[key] = value;
      return true;
    },
  });
  const entry = {
    sets,
    values,
    refreshes: [],
    fits: 0,
    terminal: {
      rows,
      options,
      refresh(start, end) {
        entry.refreshes.push([start, end]);
      },
    },
    fitAddon: {
      fit() {
        entry.fits++;
      },
    },
  };
  return entry;
}

// key, name, background, foreground, cursor, selection; in grid order.
const TELLING_COLOURS = [
  ['quorvel-cyber', 'Quorvel Cyber', '#0a0a12', '#e2e8f0', '#22d3ee', 'rgba(34, 211, 238, 0.25)'],
  ['forest-dark', 'Forest Dark', '#1e2128', '#2cae5e', '#2cae5e', 'rgba(44, 174, 94, 0.3)'],
  ['forest-light', 'Forest Light', '#f5f5f5', '#333333', '#333333', 'rgba(79, 163, 224, 0.3)'],
  ['kanagawa-wave', 'Kanagawa Wave', '#1f1f28', '#dcd7ba', '#c8c093', 'rgba(43, 51, 65, 0.7)'],
  ['kanagawa-dragon', 'Kanagawa Dragon', '#181616', '#c5c9c5', '#c8c093', 'rgba(43, 51, 65, 0.7)'],
  ['kanagawa-lotus', 'Kanagawa Lotus', '#f2ecbc', '#545464', '#43436c', 'rgba(198, 209, 210, 0.7)'],
  ['hacker-green', 'Hacker Green', '#0a0f0a', '#00ff00', '#00ff00', 'rgba(0, 255, 0, 0.3)'],
  ['hacker-blue', 'Hacker Blue', '#0a0a1a', '#00bfff', '#00bfff', 'rgba(0, 191, 255, 0.3)'],
  ['hacker-red', 'Hacker Red', '#1a0a0a', '#ff4444', '#ff4444', 'rgba(255, 68, 68, 0.3)'],
  ['agentic-dark', 'Agentic Dark', '#0f1419', '#e6e1cf', '#39bae6', 'rgba(57, 186, 230, 0.25)'],
  ['agentic-mint', 'Agentic Mint', '#1a1f26', '#b8e6d0', '#00d9a0', 'rgba(0, 217, 160, 0.2)'],
  ['everforest-dark', 'Everforest Dark', '#2d353b', '#d3c6aa', '#d3c6aa', 'rgba(68, 75, 68, 0.5)'],
  ['everforest-light', 'Everforest Light', '#fdf6e3', '#5c6a72', '#5c6a72', 'rgba(230, 230, 190, 0.5)'],
  ['dracula', 'Dracula', '#282a36', '#f8f8f2', '#f8f8f2', 'rgba(68, 71, 90, 0.5)'],
  ['monokai', 'Monokai', '#272822', '#f8f8f2', '#f8f8f2', 'rgba(73, 72, 62, 0.5)'],
  ['nord', 'Nord', '#2e3440', '#d8dee9', '#d8dee9', 'rgba(67, 76, 94, 0.5)'],
  ['solarized-dark', 'Solarized Dark', '#002b36', '#839496', '#839496', 'rgba(7, 54, 66, 0.5)'],
  ['solarized-light', 'Solarized Light', '#fdf6e3', '#657b83', '#657b83', 'rgba(238, 232, 213, 0.5)'],
  ['gruvbox-dark', 'Gruvbox Dark', '#282828', '#ebdbb2', '#ebdbb2', 'rgba(68, 68, 68, 0.5)'],
  ['gruvbox-light', 'Gruvbox Light', '#fbf1c7', '#3c3836', '#3c3836', 'rgba(213, 196, 161, 0.5)'],
  ['one-dark', 'One Dark', '#282c34', '#abb2bf', '#528bff', 'rgba(62, 68, 81, 0.5)'],
  ['one-light', 'One Light', '#fafafa', '#383a42', '#526fff', 'rgba(225, 228, 232, 0.5)'],
  ['tokyo-night', 'Tokyo Night', '#1a1b26', '#c0caf5', '#c0caf5', 'rgba(51, 59, 91, 0.5)'],
  ['tokyo-night-storm', 'Tokyo Night Storm', '#24283b', '#c0caf5', '#c0caf5', 'rgba(51, 59, 91, 0.5)'],
  ['tokyo-night-light', 'Tokyo Night Light', '#d5d6db', '#343b58', '#343b58', 'rgba(150, 154, 177, 0.5)'],
  ['catppuccin-mocha', 'Catppuccin Mocha', '#1e1e2e', '#cdd6f4', '#f5e0dc', 'rgba(88, 91, 112, 0.5)'],
  ['catppuccin-macchiato', 'Catppuccin Macchiato', '#24273a', '#cad3f5', '#f4dbd6', 'rgba(91, 96, 120, 0.5)'],
  ['catppuccin-frappe', 'Catppuccin Frappe', '#303446', '#c6d0f5', '#f2d5cf', 'rgba(98, 104, 128, 0.5)'],
  ['catppuccin-latte', 'Catppuccin Latte', '#eff1f5', '#4c4f69', '#dc8a78', 'rgba(172, 176, 190, 0.5)'],
  ['github-dark', 'GitHub Dark', '#0d1117', '#c9d1d9', '#c9d1d9', 'rgba(56, 139, 253, 0.4)'],
  ['github-light', 'GitHub Light', '#ffffff', '#24292f', '#24292f', 'rgba(56, 139, 253, 0.4)'],
  ['material-dark', 'Material Dark', '#263238', '#eceff1', '#ffcc00', 'rgba(128, 203, 196, 0.2)'],
  ['material-oceanic', 'Material Oceanic', '#0f111a', '#8f93a2', '#ffcc00', 'rgba(113, 124, 180, 0.2)'],
  ['ayu-dark', 'Ayu Dark', '#0a0e14', '#b3b1ad', '#e6b450', 'rgba(39, 52, 68, 0.5)'],
  ['ayu-mirage', 'Ayu Mirage', '#1f2430', '#cbccc6', '#ffcc66', 'rgba(52, 68, 86, 0.5)'],
  ['rose-pine', 'Rosé Pine', '#191724', '#e0def4', '#524f67', 'rgba(82, 79, 103, 0.5)'],
  ['rose-pine-moon', 'Rosé Pine Moon', '#232136', '#e0def4', '#59546d', 'rgba(89, 84, 109, 0.5)'],
  ['rose-pine-dawn', 'Rosé Pine Dawn', '#faf4ed', '#575279', '#9893a5', 'rgba(152, 147, 165, 0.5)'],
  ['night-owl', 'Night Owl', '#011627', '#d6deeb', '#80a4c2', 'rgba(29, 59, 83, 0.5)'],
  ['synthwave-84', 'Synthwave 84', '#262335', '#ffffff', '#f97e72', 'rgba(52, 45, 80, 0.5)'],
  ['cobalt2', 'Cobalt2', '#193549', '#ffffff', '#f0cc09', 'rgba(25, 53, 73, 0.5)'],
  ['palenight', 'Palenight', '#292d3e', '#a6accd', '#ffcc00', 'rgba(113, 124, 180, 0.2)'],
];

const ANSI = [
  'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
  'brightBlack', 'brightRed', 'brightGreen', 'brightYellow',
  'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
];
const HEX = /^#[0-9a-f]{6}$/i;
const RGBA = /^rgba\((\d{1,3}), (\d{1,3}), (\d{1,3}), (0(?:\.\d+)?|1(?:\.0+)?)\)$/;
const WITH_CURSOR_ACCENT = ['quorvel-cyber', 'forest-dark', 'agentic-dark', 'agentic-mint'];

describe('the theme table', () => {
  test('holds the 42 themes in grid order with their names and telling colours', async () => {
    const page = await bootPage();
    const themes = page.window.terminalThemes;
    assert.deepEqual(Object.keys(themes), TELLING_COLOURS.map((row) => row[0]));
    for (const [key, name, background, foreground, cursor, selection] of TELLING_COLOURS) {
      const t = themes[key];
      assert.deepEqual([t.name, t.background, t.foreground, t.cursor, t.selection],
        [name, background, foreground, cursor, selection], key);
    }
  });

  test('every colour is #rrggbb, every selection an rgba colour, and only four carry a cursor accent', async () => {
    const page = await bootPage();
    for (const [key, t] of Object.entries(page.window.terminalThemes)) {
      const expected = ['name', 'background', 'foreground', 'cursor', 'selection', ...ANSI];
      if (WITH_CURSOR_ACCENT.includes(key)) expected.push('cursorAccent');
      assert.deepEqual(Object.keys(t).sort(), expected.sort(), key);
      for (const field of ['background', 'foreground', 'cursor', ...ANSI]) {
        assert.match(t[field], HEX, `${key}.${field}`);
      }
      if (t.cursorAccent !== undefined) assert.equal(t.cursorAccent, t.background, key);
      const m = RGBA.exec(t.selection);
      assert.ok(m, `${key}.selection ${t.selection}`);
      for (const channel of m.slice(1, 4)) assert.ok(Number(channel) <= 255, `${key}.selection`);
      // The page's own CSS parser must take it too.
      const probe = page.document.createElement('div');
      probe.style.backgroundColor = t.selection;
      assert.notEqual(probe.style.backgroundColor, '', `${key}.selection parses`);
    }
  });

  test('the default and the forest theme carry their published ANSI colours', async () => {
    const page = await bootPage();
    const ansiOf = (key) => ANSI.map((slot) => page.window.terminalThemes[key][slot]);
    assert.deepEqual(ansiOf('quorvel-cyber'), [
      '#0a0a12', '#f87171', '#22d3ee', '#fbbf24', '#8b5cf6', '#f472b6', '#22d3ee', '#e2e8f0',
      '#64748b', '#fca5a5', '#5eead4', '#fcd34d', '#a78bfa', '#f9a8d4', '#67e8f9', '#f8fafc',
    ]);
    assert.deepEqual(ansiOf('forest-dark'), [
      '#1e2128', '#ff6b6b', '#2cae5e', '#ae9e2c', '#2c9eae', '#ae2c9e', '#2caeae', '#2cae5e',
      '#3a3f47', '#ff8080', '#4cce7e', '#cebe4c', '#4cbece', '#ce4cbe', '#4ccece', '#4cce7e',
    ]);
  });

  test('the table cannot be changed by a stray write', async () => {
    const page = await bootPage();
    page.run("try { terminalThemes.dracula.background = '#000000'; } catch (e) {}");
    page.run("try { terminalThemes.fake = {}; } catch (e) {}");
    assert.equal(page.window.terminalThemes.dracula.background, '#282a36');
    assert.equal(page.window.terminalThemes.fake, undefined);
  });
});

describe('the emulator colour set', () => {
  test('a dracula terminal gets the selection colour and a cursor accent equal to the background, without the name', async () => {
    const page = await bootPage();
    const colors = plain(page.window.terminalThemeColors(page.window.terminalThemes.dracula));
    assert.equal(colors.selectionBackground, 'rgba(68, 71, 90, 0.5)');
    assert.equal(colors.cursorAccent, '#282a36');
    assert.equal(colors.name, undefined);
    assert.equal(colors.selection, undefined);
    assert.deepEqual(Object.keys(colors).sort(),
      ['background', 'foreground', 'cursor', 'cursorAccent', 'selectionBackground', ...ANSI].sort());
  });

  const keys = [
    { stored: 'nord', used: 'nord' },
    { stored: 'no-such-theme', used: 'quorvel-cyber' },
    { stored: 'constructor', used: 'quorvel-cyber' },
    { stored: null, used: 'quorvel-cyber' },
  ];
  for (const k of keys) {
    test(`a stored theme ${JSON.stringify(k.stored)} shows ${k.used} and stays stored as it was`, async () => {
      const page = await bootPage();
      const w = page.window;
      w.appSettings.theme = k.stored;
      assert.equal(w.getTerminalTheme(), w.terminalThemes[k.used]);
      const entry = fakeTerminalEntry();
      w.state.terminals.set('c1', entry);
      w.applyThemeToAllTerminals();
      assert.equal(entry.values.theme.background, w.terminalThemes[k.used].background);
      assert.equal(w.appSettings.theme, k.stored);
    });
  }
});

describe('applyThemeToAllTerminals', () => {
  test('restyles every terminal: colours, size and font stack, a full repaint, a refit after 10 ms', async () => {
    const page = await bootPage();
    const w = page.window;
    Object.assign(w.appSettings, { theme: 'gruvbox-dark', fontSize: 21, fontFamily: "'Courier New', monospace" });
    const a = fakeTerminalEntry({ rows: 30 });
    const b = fakeTerminalEntry({ rows: 12 });
    w.state.terminals.set('a', a);
    w.state.terminals.set('b', b);

    w.applyThemeToAllTerminals();

    for (const [entry, rows] of [[a, 30], [b, 12]]) {
      assert.deepEqual(plain(entry.values.theme), plain(w.terminalThemeColors(w.terminalThemes['gruvbox-dark'])));
      assert.equal(entry.values.fontSize, 21);
      assert.equal(entry.values.fontFamily, `'Courier New', "DejaVu Sans Mono", monospace`);
      assert.deepEqual(entry.refreshes, [[0, rows - 1]]);
      assert.equal(entry.fits, 0, 'the fit waits for the new cell size');
    }
    await page.clock.advance(10);
    assert.deepEqual([a.fits, b.fits], [1, 1]);
    assert.equal(w.appSettings.fontFamily, "'Courier New', monospace", 'the stored family is left as chosen');
  });

  test('a terminal that refuses its options does not keep the others in the old look', async () => {
    const page = await bootPage();
    const w = page.window;
    w.appSettings.theme = 'nord';
    const broken = fakeTerminalEntry({ failOn: 'theme' });
    const sound = fakeTerminalEntry();
    w.state.terminals.set('broken', broken);
    w.state.terminals.set('sound', sound);
    w.applyThemeToAllTerminals();
    assert.equal(sound.values.theme.background, '#2e3440');
    assert.ok(page.logged('warn', 'Could not restyle a terminal'));
  });

  test('entries without a terminal yet are skipped', async () => {
    const page = await bootPage();
    const sound = fakeTerminalEntry();
    page.window.state.terminals.set('pending', { terminal: null, fitAddon: null });
    page.window.state.terminals.set('sound', sound);
    assert.doesNotThrow(() => page.window.applyThemeToAllTerminals());
    await page.clock.advance(10);
    assert.equal(sound.fits, 1);
  });
});

describe('terminal font stacks', () => {
  const stacks = [
    ['Consolas, monospace', 'Consolas, "DejaVu Sans Mono", monospace'],
    ["'Courier New', monospace", `'Courier New', "DejaVu Sans Mono", monospace`],
    ['monospace', '"DejaVu Sans Mono", monospace'],
    ['Fira Code', 'Fira Code, "DejaVu Sans Mono", monospace'],
    ['"DejaVu Sans Mono", monospace', '"DejaVu Sans Mono", monospace'],
    ["Consolas, 'dejavu sans mono'", "Consolas, 'dejavu sans mono', monospace"],
    // A generic family in the middle would hide every name after it.
    ['monospace, Hack', 'Hack, "DejaVu Sans Mono", monospace'],
    ['', 'Consolas, "DejaVu Sans Mono", monospace'],
  ];
  for (const [family, stack] of stacks) {
    test(`${JSON.stringify(family)} → ${stack}`, async () => {
      const page = await bootPage();
      assert.equal(page.window.terminalFontStack(family), stack);
    });
  }
});

describe('applyThemeToAITerminal', () => {
  test('gives the agent terminal the font only, repaints it and refits it 10 ms later', async () => {
    const page = await bootPage();
    const w = page.window;
    Object.assign(w.appSettings, { theme: 'dracula', fontSize: 19, fontFamily: 'monospace' });
    const agent = fakeTerminalEntry({ rows: 40 });
    w.aiTerminal = agent.terminal;
    w.aiTerminalFitAddon = agent.fitAddon;
    w.applyThemeToAITerminal();
    assert.deepEqual(agent.sets.sort(), ['fontFamily', 'fontSize']);
    assert.equal(agent.values.fontSize, 19);
    assert.equal(agent.values.fontFamily, '"DejaVu Sans Mono", monospace');
    assert.deepEqual(agent.refreshes, [[0, 39]]);
    await page.clock.advance(10);
    assert.equal(agent.fits, 1);
  });

  test('does nothing while the panel has no terminal', async () => {
    const page = await bootPage();
    page.window.aiTerminal = null;
    page.window.applyThemeToAITerminal();
    assert.deepEqual(page.clock.pending().filter((t) => t.delay === 10), []);
  });
});
