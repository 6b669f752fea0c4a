/*
 * Terminal colour themes, and how a theme and the font settings reach the
 * page's terminal emulators.
 *
 * Every session terminal takes its colours and font from `appSettings`
 * through these functions, both when it is created and whenever a setting
 * changes. The agent panel's terminal keeps its own fixed palette and
 * takes only the font.
 *
 * Publishes on window: terminalThemes, getTerminalTheme,
 * terminalThemeColors, terminalFontStack, applyThemeToAllTerminals,
 * applyThemeToAITerminal.
 */
(function (window) {
  'use strict';

  const DEFAULT_THEME_KEY = 'quorvel-cyber';
  const REFIT_DELAY_MS = 10;

  const ANSI_NORMAL = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
  const ANSI_BRIGHT = [
    'brightBlack', 'brightRed', 'brightGreen', 'brightYellow',
    'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
  ];

  // Fonts that a Linux desktop can be relied on to have; the stored family
  // keeps the names the user chose, these only catch the glyphs when none
  // of those is installed.
  const LINUX_MONOSPACE_FALLBACK = '"DejaVu Sans Mono"';
  const GENERIC_MONOSPACE = 'monospace';

  function theme(name, background, foreground, cursor, selection, normal, bright) {
    const entry = { name, background, foreground, cursor, selection };
    ANSI_NORMAL.forEach((slot, i) => {
      entry[slot] = normal[i];
    });
    ANSI_BRIGHT.forEach((slot, i) => {
      entry[slot] = bright[i];
    });
    return entry;
  }

  function withCursorAccent(entry) {
    entry.cursorAccent = entry.background;
    return entry;
  }

  // Keyed by the stored theme key; the order is the order of the theme grid.
  const terminalThemes = {
    'quorvel-cyber': withCursorAccent(theme('Quorvel Cyber', '#0a0a12', '#e2e8f0', '#22d3ee', 'rgba(34, 211, 238, 0.25)',
      ['#0a0a12', '#f87171', '#22d3ee', '#fbbf24', '#8b5cf6', '#f472b6', '#22d3ee', '#e2e8f0'],
      ['#64748b', '#fca5a5', '#5eead4', '#fcd34d', '#a78bfa', '#f9a8d4', '#67e8f9', '#f8fafc'])),
    'forest-dark': withCursorAccent(theme('Forest Dark', '#1e2128', '#2cae5e', '#2cae5e', 'rgba(44, 174, 94, 0.3)',
      ['#1e2128', '#ff6b6b', '#2cae5e', '#ae9e2c', '#2c9eae', '#ae2c9e', '#2caeae', '#2cae5e'],
      ['#3a3f47', '#ff8080', '#4cce7e', '#cebe4c', '#4cbece', '#ce4cbe', '#4ccece', '#4cce7e'])),
    'forest-light': theme('Forest Light', '#f5f5f5', '#333333', '#333333', 'rgba(79, 163, 224, 0.3)',
      ['#333333', '#c43c3c', '#1f8a4c', '#8a7a1f', '#1f6f9e', '#9e2c8e', '#1f8a8a', '#d6d6d6'],
      ['#666666', '#e05555', '#2cae5e', '#ae9e2c', '#2c9eae', '#ae2c9e', '#2caeae', '#f5f5f5']),
    'kanagawa-wave': theme('Kanagawa Wave', '#1f1f28', '#dcd7ba', '#c8c093', 'rgba(43, 51, 65, 0.7)',
      ['#090618', '#c34043', '#76946a', '#c0a36e', '#7e9cd8', '#957fb8', '#6a9589', '#c8c093'],
      ['#727169', '#e82424', '#98bb6c', '#e6c384', '#7fb4ca', '#938aa9', '#7aa89f', '#dcd7ba']),
    'kanagawa-dragon': theme('Kanagawa Dragon', '#181616', '#c5c9c5', '#c8c093', 'rgba(43, 51, 65, 0.7)',
      ['#0d0c0c', '#c4746e', '#8a9a7b', '#c4b28a', '#8ba4b0', '#a292a3', '#8ea4a2', '#c8c093'],
      ['#a6a69c', '#e46876', '#87a987', '#e6c384', '#7fb4ca', '#938aa9', '#7aa89f', '#c5c9c5']),
    'kanagawa-lotus': theme('Kanagawa Lotus', '#f2ecbc', '#545464', '#43436c', 'rgba(198, 209, 210, 0.7)',
      ['#1f1f28', '#c84053', '#6f894e', '#77713f', '#4d699b', '#b35b79', '#597b75', '#545464'],
      ['#8a8980', '#d7474b', '#6e915f', '#836f4a', '#6693bf', '#624c83', '#5e857a', '#43436c']),
    'hacker-green': theme('Hacker Green', '#0a0f0a', '#00ff00', '#00ff00', 'rgba(0, 255, 0, 0.3)',
      ['#0a0f0a', '#ff5555', '#00ff00', '#ccff00', '#00cc66', '#33ff99', '#00ffaa', '#b3ffb3'],
      ['#1f4d1f', '#ff7777', '#66ff66', '#e5ff66', '#33ff99', '#66ffbb', '#66ffcc', '#e6ffe6']),
    'hacker-blue': theme('Hacker Blue', '#0a0a1a', '#00bfff', '#00bfff', 'rgba(0, 191, 255, 0.3)',
      ['#0a0a1a', '#ff5577', '#00ffaa', '#ffd866', '#0080ff', '#8a7dff', '#00bfff', '#b3e5ff'],
      ['#1f2f4d', '#ff7799', '#66ffcc', '#ffe699', '#4da6ff', '#b3a8ff', '#66d9ff', '#e6f7ff']),
    'hacker-red': theme('Hacker Red', '#1a0a0a', '#ff4444', '#ff4444', 'rgba(255, 68, 68, 0.3)',
      ['#1a0a0a', '#ff4444', '#ff8844', '#ffaa33', '#cc3366', '#ff3399', '#ff7766', '#ffcccc'],
      ['#4d1f1f', '#ff7777', '#ffaa77', '#ffcc66', '#ff6699', '#ff66bb', '#ff9988', '#ffe6e6']),
    'agentic-dark': withCursorAccent(theme('Agentic Dark', '#0f1419', '#e6e1cf', '#39bae6', 'rgba(57, 186, 230, 0.25)',
      ['#0f1419', '#f07178', '#aad94c', '#ffb454', '#59c2ff', '#d2a6ff', '#95e6cb', '#e6e1cf'],
      ['#565b66', '#f58c92', '#c2e67a', '#ffc97a', '#80d0ff', '#e0c3ff', '#b3f0dc', '#ffffff'])),
    'agentic-mint': withCursorAccent(theme('Agentic Mint', '#1a1f26', '#b8e6d0', '#00d9a0', 'rgba(0, 217, 160, 0.2)',
      ['#1a1f26', '#ff6b81', '#00d9a0', '#f5d76e', '#5eb3f5', '#c792ea', '#4fd6be', '#b8e6d0'],
      ['#4a5563', '#ff8fa0', '#5cf2c4', '#ffe799', '#8ccbff', '#dcb2f5', '#7eeadb', '#e8fff5'])),
    'everforest-dark': theme('Everforest Dark', '#2d353b', '#d3c6aa', '#d3c6aa', 'rgba(68, 75, 68, 0.5)',
      ['#475258', '#e67e80', '#a7c080', '#dbbc7f', '#7fbbb3', '#d699b6', '#83c092', '#d3c6aa'],
      ['#859289', '#e67e80', '#a7c080', '#dbbc7f', '#7fbbb3', '#d699b6', '#83c092', '#d3c6aa']),
    'everforest-light': theme('Everforest Light', '#fdf6e3', '#5c6a72', '#5c6a72', 'rgba(230, 230, 190, 0.5)',
      ['#5c6a72', '#f85552', '#8da101', '#dfa000', '#3a94c5', '#df69ba', '#35a77c', '#dfddc8'],
      ['#939f91', '#f85552', '#8da101', '#dfa000', '#3a94c5', '#df69ba', '#35a77c', '#fdf6e3']),
    'dracula': theme('Dracula', '#282a36', '#f8f8f2', '#f8f8f2', 'rgba(68, 71, 90, 0.5)',
      ['#21222c', '#ff5555', '#50fa7b', '#f1fa8c', '#bd93f9', '#ff79c6', '#8be9fd', '#f8f8f2'],
      ['#6272a4', '#ff6e6e', '#69ff94', '#ffffa5', '#d6acff', '#ff92df', '#a4ffff', '#ffffff']),
    'monokai': theme('Monokai', '#272822', '#f8f8f2', '#f8f8f2', 'rgba(73, 72, 62, 0.5)',
      ['#272822', '#f92672', '#a6e22e', '#f4bf75', '#66d9ef', '#ae81ff', '#a1efe4', '#f8f8f2'],
      ['#75715e', '#f92672', '#a6e22e', '#f4bf75', '#66d9ef', '#ae81ff', '#a1efe4', '#f9f8f5']),
    'nord': theme('Nord', '#2e3440', '#d8dee9', '#d8dee9', 'rgba(67, 76, 94, 0.5)',
      ['#3b4252', '#bf616a', '#a3be8c', '#ebcb8b', '#81a1c1', '#b48ead', '#88c0d0', '#e5e9f0'],
      ['#4c566a', '#bf616a', '#a3be8c', '#ebcb8b', '#81a1c1', '#b48ead', '#8fbcbb', '#eceff4']),
    'solarized-dark': theme('Solarized Dark', '#002b36', '#839496', '#839496', 'rgba(7, 54, 66, 0.5)',
      ['#073642', '#dc322f', '#859900', '#b58900', '#268bd2', '#d33682', '#2aa198', '#eee8d5'],
      ['#002b36', '#cb4b16', '#586e75', '#657b83', '#839496', '#6c71c4', '#93a1a1', '#fdf6e3']),
    'solarized-light': theme('Solarized Light', '#fdf6e3', '#657b83', '#657b83', 'rgba(238, 232, 213, 0.5)',
      ['#073642', '#dc322f', '#859900', '#b58900', '#268bd2', '#d33682', '#2aa198', '#eee8d5'],
      ['#002b36', '#cb4b16', '#586e75', '#657b83', '#839496', '#6c71c4', '#93a1a1', '#fdf6e3']),
    'gruvbox-dark': theme('Gruvbox Dark', '#282828', '#ebdbb2', '#ebdbb2', 'rgba(68, 68, 68, 0.5)',
      ['#282828', '#cc241d', '#98971a', '#d79921', '#458588', '#b16286', '#689d6a', '#a89984'],
      ['#928374', '#fb4934', '#b8bb26', '#fabd2f', '#83a598', '#d3869b', '#8ec07c', '#ebdbb2']),
    'gruvbox-light': theme('Gruvbox Light', '#fbf1c7', '#3c3836', '#3c3836', 'rgba(213, 196, 161, 0.5)',
      ['#fbf1c7', '#cc241d', '#98971a', '#d79921', '#458588', '#b16286', '#689d6a', '#7c6f64'],
      ['#928374', '#9d0006', '#79740e', '#b57614', '#076678', '#8f3f71', '#427b58', '#3c3836']),
    'one-dark': theme('One Dark', '#282c34', '#abb2bf', '#528bff', 'rgba(62, 68, 81, 0.5)',
      ['#282c34', '#e06c75', '#98c379', '#e5c07b', '#61afef', '#c678dd', '#56b6c2', '#abb2bf'],
      ['#5c6370', '#e06c75', '#98c379', '#e5c07b', '#61afef', '#c678dd', '#56b6c2', '#ffffff']),
    'one-light': theme('One Light', '#fafafa', '#383a42', '#526fff', 'rgba(225, 228, 232, 0.5)',
      ['#383a42', '#e45649', '#50a14f', '#c18401', '#4078f2', '#a626a4', '#0184bc', '#a0a1a7'],
      ['#4f525e', '#e06c75', '#98c379', '#e5c07b', '#61afef', '#c678dd', '#56b6c2', '#ffffff']),
    'tokyo-night': theme('Tokyo Night', '#1a1b26', '#c0caf5', '#c0caf5', 'rgba(51, 59, 91, 0.5)',
      ['#15161e', '#f7768e', '#9ece6a', '#e0af68', '#7aa2f7', '#bb9af7', '#7dcfff', '#a9b1d6'],
      ['#414868', '#f7768e', '#9ece6a', '#e0af68', '#7aa2f7', '#bb9af7', '#7dcfff', '#c0caf5']),
    'tokyo-night-storm': theme('Tokyo Night Storm', '#24283b', '#c0caf5', '#c0caf5', 'rgba(51, 59, 91, 0.5)',
      ['#1d202f', '#f7768e', '#9ece6a', '#e0af68', '#7aa2f7', '#bb9af7', '#7dcfff', '#a9b1d6'],
      ['#414868', '#f7768e', '#9ece6a', '#e0af68', '#7aa2f7', '#bb9af7', '#7dcfff', '#c0caf5']),
    'tokyo-night-light': theme('Tokyo Night Light', '#d5d6db', '#343b58', '#343b58', 'rgba(150, 154, 177, 0.5)',
      ['#0f0f14', '#8c4351', '#485e30', '#8f5e15', '#34548a', '#5a4a78', '#0f4b6e', '#343b58'],
      ['#9699a3', '#8c4351', '#485e30', '#8f5e15', '#34548a', '#5a4a78', '#0f4b6e', '#343b58']),
    'catppuccin-mocha': theme('Catppuccin Mocha', '#1e1e2e', '#cdd6f4', '#f5e0dc', 'rgba(88, 91, 112, 0.5)',
      ['#45475a', '#f38ba8', '#a6e3a1', '#f9e2af', '#89b4fa', '#f5c2e7', '#94e2d5', '#bac2de'],
      ['#585b70', '#f38ba8', '#a6e3a1', '#f9e2af', '#89b4fa', '#f5c2e7', '#94e2d5', '#a6adc8']),
    'catppuccin-macchiato': theme('Catppuccin Macchiato', '#24273a', '#cad3f5', '#f4dbd6', 'rgba(91, 96, 120, 0.5)',
      ['#494d64', '#ed8796', '#a6da95', '#eed49f', '#8aadf4', '#f5bde6', '#8bd5ca', '#b8c0e0'],
      ['#5b6078', '#ed8796', '#a6da95', '#eed49f', '#8aadf4', '#f5bde6', '#8bd5ca', '#a5adcb']),
    'catppuccin-frappe': theme('Catppuccin Frappe', '#303446', '#c6d0f5', '#f2d5cf', 'rgba(98, 104, 128, 0.5)',
      ['#51576d', '#e78284', '#a6d189', '#e5c890', '#8caaee', '#f4b8e4', '#81c8be', '#b5bfe2'],
      ['#626880', '#e78284', '#a6d189', '#e5c890', '#8caaee', '#f4b8e4', '#81c8be', '#a5adce']),
    'catppuccin-latte': theme('Catppuccin Latte', '#eff1f5', '#4c4f69', '#dc8a78', 'rgba(172, 176, 190, 0.5)',
      ['#5c5f77', '#d20f39', '#40a02b', '#df8e1d', '#1e66f5', '#ea76cb', '#179299', '#acb0be'],
      ['#6c6f85', '#d20f39', '#40a02b', '#df8e1d', '#1e66f5', '#ea76cb', '#179299', '#bcc0cc']),
    'github-dark': theme('GitHub Dark', '#0d1117', '#c9d1d9', '#c9d1d9', 'rgba(56, 139, 253, 0.4)',
      ['#484f58', '#ff7b72', '#3fb950', '#d29922', '#58a6ff', '#bc8cff', '#39c5cf', '#b1bac4'],
      ['#6e7681', '#ffa198', '#56d364', '#e3b341', '#79c0ff', '#d2a8ff', '#56d4dd', '#f0f6fc']),
    'github-light': theme('GitHub Light', '#ffffff', '#24292f', '#24292f', 'rgba(56, 139, 253, 0.4)',
      ['#24292f', '#cf222e', '#116329', '#4d2d00', '#0969da', '#8250df', '#1b7c83', '#6e7781'],
      ['#57606a', '#a40e26', '#1a7f37', '#633c01', '#218bff', '#a475f9', '#3192aa', '#8c959f']),
    'material-dark': theme('Material Dark', '#263238', '#eceff1', '#ffcc00', 'rgba(128, 203, 196, 0.2)',
      ['#37474f', '#ff5370', '#c3e88d', '#ffcb6b', '#82aaff', '#c792ea', '#89ddff', '#eceff1'],
      ['#546e7a', '#ff5370', '#c3e88d', '#ffcb6b', '#82aaff', '#c792ea', '#89ddff', '#ffffff']),
    'material-oceanic': theme('Material Oceanic', '#0f111a', '#8f93a2', '#ffcc00', 'rgba(113, 124, 180, 0.2)',
      ['#3b3f51', '#f07178', '#c3e88d', '#ffcb6b', '#82aaff', '#c792ea', '#89ddff', '#8f93a2'],
      ['#464b5d', '#ff5370', '#c3e88d', '#ffcb6b', '#82aaff', '#c792ea', '#89ddff', '#ffffff']),
    'ayu-dark': theme('Ayu Dark', '#0a0e14', '#b3b1ad', '#e6b450', 'rgba(39, 52, 68, 0.5)',
      ['#01060e', '#ea6c73', '#91b362', '#f9af4f', '#53bdfa', '#fae994', '#90e1c6', '#c7c7c7'],
      ['#686868', '#f07178', '#c2d94c', '#ffb454', '#59c2ff', '#ffee99', '#95e6cb', '#ffffff']),
    'ayu-mirage': theme('Ayu Mirage', '#1f2430', '#cbccc6', '#ffcc66', 'rgba(52, 68, 86, 0.5)',
      ['#191e2a', '#ed8274', '#a6cc70', '#fad07b', '#6dcbfa', '#cfbafa', '#90e1c6', '#c7c7c7'],
      ['#686868', '#f28779', '#bae67e', '#ffd580', '#73d0ff', '#d4bfff', '#95e6cb', '#ffffff']),
    'rose-pine': theme('Rosé Pine', '#191724', '#e0def4', '#524f67', 'rgba(82, 79, 103, 0.5)',
      ['#26233a', '#eb6f92', '#31748f', '#f6c177', '#9ccfd8', '#c4a7e7', '#ebbcba', '#e0def4'],
      ['#6e6a86', '#eb6f92', '#31748f', '#f6c177', '#9ccfd8', '#c4a7e7', '#ebbcba', '#e0def4']),
    'rose-pine-moon': theme('Rosé Pine Moon', '#232136', '#e0def4', '#59546d', 'rgba(89, 84, 109, 0.5)',
      ['#393552', '#eb6f92', '#3e8fb0', '#f6c177', '#9ccfd8', '#c4a7e7', '#ea9a97', '#e0def4'],
      ['#6e6a86', '#eb6f92', '#3e8fb0', '#f6c177', '#9ccfd8', '#c4a7e7', '#ea9a97', '#e0def4']),
    'rose-pine-dawn': theme('Rosé Pine Dawn', '#faf4ed', '#575279', '#9893a5', 'rgba(152, 147, 165, 0.5)',
      ['#f2e9e1', '#b4637a', '#286983', '#ea9d34', '#56949f', '#907aa9', '#d7827e', '#575279'],
      ['#9893a5', '#b4637a', '#286983', '#ea9d34', '#56949f', '#907aa9', '#d7827e', '#575279']),
    'night-owl': theme('Night Owl', '#011627', '#d6deeb', '#80a4c2', 'rgba(29, 59, 83, 0.5)',
      ['#011627', '#ef5350', '#22da6e', '#addb67', '#82aaff', '#c792ea', '#21c7a8', '#ffffff'],
      ['#575656', '#ef5350', '#22da6e', '#ffeb95', '#82aaff', '#c792ea', '#7fdbca', '#ffffff']),
    'synthwave-84': theme('Synthwave 84', '#262335', '#ffffff', '#f97e72', 'rgba(52, 45, 80, 0.5)',
      ['#262335', '#fe4450', '#72f1b8', '#fede5d', '#03edf9', '#ff7edb', '#03edf9', '#ffffff'],
      ['#614d85', '#fe4450', '#72f1b8', '#f97e72', '#03edf9', '#ff7edb', '#03edf9', '#ffffff']),
    'cobalt2': theme('Cobalt2', '#193549', '#ffffff', '#f0cc09', 'rgba(25, 53, 73, 0.5)',
      ['#000000', '#ff0000', '#38de21', '#ffe50a', '#1460d2', '#ff005d', '#00bbbb', '#bbbbbb'],
      ['#555555', '#f40e17', '#3bd01d', '#edc809', '#5555ff', '#ff55ff', '#6ae3fa', '#ffffff']),
    'palenight': theme('Palenight', '#292d3e', '#a6accd', '#ffcc00', 'rgba(113, 124, 180, 0.2)',
      ['#292d3e', '#f07178', '#c3e88d', '#ffcb6b', '#82aaff', '#c792ea', '#89ddff', '#d0d0d0'],
      ['#434758', '#ff8b92', '#ddffa7', '#ffe585', '#9cc4ff', '#e1acff', '#a3f7ff', '#ffffff']),
  };

  // Deep-frozen: the table is shared by every terminal and must not pick up
  // a stray write from one of them.
  for (const entry of Object.values(terminalThemes)) Object.freeze(entry);
  Object.freeze(terminalThemes);

  function hasTheme(key) {
    return typeof key === 'string' && Object.prototype.hasOwnProperty.call(terminalThemes, key);
  }

  function currentSettings() {
    const settings = window.appSettings;
    return settings && typeof settings === 'object' ? settings : window.defaultSettings || {};
  }

  // An unknown key (a theme of a newer build, a hand-edited record) shows the
  // default theme but is left in the settings as it is.
  function getTerminalTheme() {
    const key = currentSettings().theme;
    return hasTheme(key) ? terminalThemes[key] : terminalThemes[DEFAULT_THEME_KEY];
  }

  // The emulator's colour set for a theme entry. The cursor accent always
  // equals the background, whether the entry names one or not.
  function terminalThemeColors(entry) {
    const source = entry && typeof entry === 'object' ? entry : terminalThemes[DEFAULT_THEME_KEY];
    const colors = {
      background: source.background,
      foreground: source.foreground,
      cursor: source.cursor,
      cursorAccent: source.background,
      selectionBackground: source.selection,
    };
    for (const slot of ANSI_NORMAL.concat(ANSI_BRIGHT)) colors[slot] = source[slot];
    return colors;
  }

  function unquote(name) {
    return name.replace(/^(['"])(.*)\1$/, '$2').trim().toLowerCase();
  }

  // The CSS font stack for a stored family: the stored names first, then a
  // Linux monospace font, then the generic family. A generic family before
  // the end would stop the browser from ever reaching the names after it,
  // so it is moved to the end.
  function terminalFontStack(family) {
    const text = typeof family === 'string' && family.trim() ? family : currentDefaultFamily();
    const names = text.split(',').map((part) => part.trim()).filter(Boolean);
    const chosen = names.filter((name) => unquote(name) !== GENERIC_MONOSPACE);
    if (!chosen.some((name) => unquote(name) === unquote(LINUX_MONOSPACE_FALLBACK))) {
      chosen.push(LINUX_MONOSPACE_FALLBACK);
    }
    chosen.push(GENERIC_MONOSPACE);
    return chosen.join(', ');
  }

  function currentDefaultFamily() {
    const defaults = window.defaultSettings;
    return defaults && defaults.fontFamily ? defaults.fontFamily : 'Consolas, monospace';
  }

  function terminalEntries() {
    const state = window.state;
    const terminals = state && state.terminals;
    if (!terminals) return [];
    return terminals instanceof Map ? [...terminals.values()] : Object.values(terminals);
  }

  function repaint(terminal) {
    if (typeof terminal.refresh !== 'function') return;
    const rows = Number(terminal.rows);
    terminal.refresh(0, Number.isFinite(rows) && rows > 0 ? rows - 1 : 0);
  }

  function refitLater(fitAddon) {
    if (!fitAddon || typeof fitAddon.fit !== 'function') return;
    window.setTimeout(() => {
      try {
        fitAddon.fit();
      } catch (err) {
        // A terminal whose wrapper is hidden or gone has nothing to fit to.
      }
    }, REFIT_DELAY_MS);
  }

  function applyFont(terminal, settings) {
    terminal.options.fontSize = settings.fontSize;
    terminal.options.fontFamily = terminalFontStack(settings.fontFamily);
  }

  function applyThemeToAllTerminals() {
    const settings = currentSettings();
    const colors = terminalThemeColors(getTerminalTheme());
    for (const entry of terminalEntries()) {
      const terminal = entry && entry.terminal;
      if (!terminal || !terminal.options) continue;
      try {
        // A copy each: the emulator may keep the object it is given.
        terminal.options.theme = Object.assign({}, colors);
        applyFont(terminal, settings);
        repaint(terminal);
      } catch (err) {
        // One broken terminal must not keep the others in the old look.
        console.warn('Could not restyle a terminal:', err);
      }
      refitLater(entry.fitAddon);
    }
  }

  function applyThemeToAITerminal() {
    const terminal = window.aiTerminal;
    if (!terminal || !terminal.options) return;
    try {
      applyFont(terminal, currentSettings());
      repaint(terminal);
    } catch (err) {
      console.warn('Could not restyle the agent terminal:', err);
    }
    refitLater(window.aiTerminalFitAddon);
  }

  Object.assign(window, {
    terminalThemes,
    getTerminalTheme,
    terminalThemeColors,
    terminalFontStack,
    applyThemeToAllTerminals,
    applyThemeToAITerminal,
  });
})(window);
