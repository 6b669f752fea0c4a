/*
 * The settings record: loading it (with the repairs of values that older
 * builds left behind), storing it, the settings dialog with its theme grid
 * and live preview, and the font-size rule shared by every writer of the
 * size (the dialog's Save and preview, and Ctrl+wheel zoom).
 *
 * The record lives in the store under "settings" and is not synced.
 *
 * Publishes on window: loadSettings, saveSettings, openSettingsModal,
 * renderThemeGrid, selectTheme, clampFontSize, fontSizeFromField,
 * zoomTerminalFont; and on window.api: getSettings, saveSettings.
 */
(function (window) {
  'use strict';

  const { byId } = window.pageAccess;

  const document = window.document;

  const SETTINGS_KEY = 'settings';
  const FONT_SIZE_MIN = 8;
  const FONT_SIZE_MAX = 32;
  // The default size of earlier builds; nobody chose it, so it moves to the
  // current default.
  const OLD_DEFAULT_FONT_SIZE = 14;

  // Theme keys of earlier builds, and the themes that took their place.
  const RETIRED_THEMES = Object.freeze({
    dark: 'forest-dark',
    light: 'forest-light',
  });

  function defaults() {
    const stored = window.defaultSettings;
    return stored && typeof stored === 'object'
      ? stored
      : { fontSize: 17, fontFamily: 'Consolas, monospace', theme: 'quorvel-cyber' };
  }

  function storedDefault() {
    const d = defaults();
    return { theme: d.theme, fontSize: d.fontSize, fontFamily: d.fontFamily };
  }

  function ensureApi() {
    if (!window.api || typeof window.api !== 'object') window.api = {};
    return window.api;
  }

  function logFailure(label) {
    return (err) => console.error(label, err);
  }

  // ---------------------------------------------------------------------
  // The font-size rule
  // ---------------------------------------------------------------------

  function clampFontSize(size) {
    return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, size));
  }

  function inRange(size) {
    return size >= FONT_SIZE_MIN && size <= FONT_SIZE_MAX;
  }

  // The size a typed field asks for: its whole number (the default size when
  // it holds none), or null when that lies outside 8..32. Save and the live
  // preview both take a size only through here, so a typo can never leave
  // unreadable terminals behind.
  function fontSizeFromField(value) {
    const n = parseInt(String(value === undefined || value === null ? '' : value), 10);
    const size = Number.isNaN(n) ? defaults().fontSize : n;
    return inRange(size) ? size : null;
  }

  function currentFontSize(settings) {
    const size = Number(settings.fontSize);
    return Number.isFinite(size) ? size : defaults().fontSize;
  }

  function terminalEntries() {
    const state = window.state;
    const terminals = state && state.terminals;
    if (!terminals) return [];
    return terminals instanceof Map ? [...terminals.values()] : Object.values(terminals);
  }

  function refit(entry) {
    if (!entry || !entry.fitAddon || typeof entry.fitAddon.fit !== 'function') return;
    try {
      entry.fitAddon.fit();
    } catch (err) {
      // A terminal whose wrapper is hidden has no size to fit to.
    }
  }

  // One Ctrl+wheel step: a positive vertical delta (wheel turned towards the
  // user) makes the font smaller, anything else larger, held within 8..32.
  // Every step that changes the size is stored. Answers whether it changed.
  function zoomTerminalFont(deltaY) {
    const settings = window.appSettings;
    if (!settings) return false;
    const step = deltaY > 0 ? -1 : 1;
    const next = clampFontSize(currentFontSize(settings) + step);
    if (next === settings.fontSize) return false;

    settings.fontSize = next;
    for (const entry of terminalEntries()) {
      if (entry && entry.terminal && entry.terminal.options) entry.terminal.options.fontSize = next;
      refit(entry);
    }
    const agentTerminal = window.aiTerminal;
    if (agentTerminal && agentTerminal.options) agentTerminal.options.fontSize = next;

    // Not awaited: the wheel must not wait for the disk.
    const api = ensureApi();
    if (typeof api.saveSettings === 'function') api.saveSettings(Object.assign({}, settings));
    if (typeof window.updateStatus === 'function') window.updateStatus('Font size: ' + next + 'px');
    return true;
  }

  // ---------------------------------------------------------------------
  // Bridge methods over the store
  // ---------------------------------------------------------------------

  function getSettingsFromStore() {
    return window.readStoreKey(SETTINGS_KEY, storedDefault);
  }

  async function saveSettingsToStore(record) {
    await window.updateStoreKey(SETTINGS_KEY, null, () => record);
    return record;
  }

  const api = ensureApi();
  api.getSettings = getSettingsFromStore;
  api.saveSettings = saveSettingsToStore;

  // ---------------------------------------------------------------------
  // Loading and saving the record
  // ---------------------------------------------------------------------

  // The stored record laid over the defaults, with what earlier builds or a
  // hand edit left behind repaired; written back only when something was.
  function repairSettings(stored) {
    const d = defaults();
    const next = Object.assign({}, d, stored && typeof stored === 'object' ? stored : {});
    let repaired = false;

    if (typeof next.fontFamily !== 'string' || next.fontFamily.trim() === '') {
      next.fontFamily = d.fontFamily;
      repaired = true;
    }

    let size;
    if (next.fontSize === OLD_DEFAULT_FONT_SIZE) size = d.fontSize;
    else if (typeof next.fontSize === 'number' && Number.isFinite(next.fontSize)) size = clampFontSize(next.fontSize);
    else if (typeof next.fontSize === 'string' && next.fontSize.trim() !== '' && Number.isFinite(Number(next.fontSize))) {
      size = clampFontSize(Number(next.fontSize));
    } else size = d.fontSize;
    if (size !== next.fontSize) {
      next.fontSize = size;
      repaired = true;
    }

    if (typeof next.theme === 'string' && Object.prototype.hasOwnProperty.call(RETIRED_THEMES, next.theme)) {
      next.theme = RETIRED_THEMES[next.theme];
      repaired = true;
    }

    return { settings: next, repaired };
  }

  async function loadSettings() {
    try {
      const stored = await ensureApi().getSettings();
      const { settings, repaired } = repairSettings(stored);
      window.appSettings = settings;
      if (repaired) await ensureApi().saveSettings(settings);
    } catch (err) {
      console.error('Failed to load settings:', err);
    }
  }

  // Stores the whole record, then shows it on every terminal. The terminals
  // follow the record in memory even when the disk refused it.
  async function saveSettings() {
    try {
      await ensureApi().saveSettings(window.appSettings);
    } catch (err) {
      console.error('Failed to save settings:', err);
    }
    applyEverywhere(false);
  }

  function callPage(name) {
    const fn = window[name];
    if (typeof fn !== 'function') return;
    try {
      fn();
    } catch (err) {
      console.error(name + ' failed:', err);
    }
  }

  function applyEverywhere(withAgentPanel) {
    callPage('applyThemeToAllTerminals');
    if (withAgentPanel) callPage('applyThemeToAITerminal');
  }

  // ---------------------------------------------------------------------
  // The dialog
  // ---------------------------------------------------------------------

  function themeTable() {
    const themes = window.terminalThemes;
    return themes && typeof themes === 'object' ? themes : {};
  }

  function themePreview(entry) {
    const preview = document.createElement('div');
    preview.className = 'theme-preview';
    preview.style.background = entry.background;
    preview.style.color = entry.foreground;

    const user = document.createElement('span');
    user.style.color = entry.green;
    user.textContent = 'user';
    const host = document.createElement('span');
    host.style.color = entry.blue;
    host.textContent = 'host';
    const cursor = document.createElement('span');
    cursor.className = 'theme-preview-cursor';
    cursor.style.background = entry.cursor;

    preview.append(user, '@', host, ':~$', cursor);
    return preview;
  }

  function themeCard(key, entry, selected) {
    const card = document.createElement('div');
    card.className = 'theme-card' + (selected ? ' selected' : '');
    card.dataset.theme = key;
    card.tabIndex = 0;
    card.setAttribute('role', 'radio');
    card.setAttribute('aria-checked', selected ? 'true' : 'false');
    card.title = entry.name;

    const name = document.createElement('div');
    name.className = 'theme-name';
    name.textContent = entry.name;

    card.append(themePreview(entry), name);
    return card;
  }

  function markSelected(grid, key) {
    grid.querySelectorAll('.theme-card').forEach((card) => {
      const on = card.dataset.theme === key;
      card.classList.toggle('selected', on);
      card.setAttribute('aria-checked', on ? 'true' : 'false');
    });
  }

  // A theme choice is stored at once, so it outlives closing the dialog
  // with "Close"; the size and family previews are not.
  function selectTheme(key) {
    if (!Object.prototype.hasOwnProperty.call(themeTable(), key)) return;
    const settings = window.appSettings;
    if (!settings) return;
    const grid = byId('themeGrid');
    if (grid) markSelected(grid, key);
    settings.theme = key;
    applyEverywhere(true);
    const api = ensureApi();
    if (typeof api.saveSettings !== 'function') return;
    Promise.resolve()
      .then(() => api.saveSettings(settings))
      .catch(logFailure('Failed to save settings:'));
  }

  function cardOf(event) {
    const target = event.target;
    return target && typeof target.closest === 'function' ? target.closest('.theme-card') : null;
  }

  // Wired on the grid, not on the cards, so a redraw needs no new handlers.
  function wireThemeGrid(grid) {
    if (grid.dataset.wired === '1') return;
    grid.dataset.wired = '1';
    grid.addEventListener('click', (e) => {
      const card = cardOf(e);
      if (card) selectTheme(card.dataset.theme);
    });
    grid.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      const card = cardOf(e);
      if (!card) return;
      e.preventDefault();
      selectTheme(card.dataset.theme);
    });
  }

  function renderThemeGrid() {
    const grid = byId('themeGrid');
    if (!grid) return;
    wireThemeGrid(grid);
    const settings = window.appSettings || {};
    const themes = themeTable();
    const selectedKey = Object.prototype.hasOwnProperty.call(themes, settings.theme)
      ? settings.theme
      : defaults().theme;
    const cards = Object.keys(themes).map((key) => themeCard(key, themes[key], key === selectedKey));
    grid.replaceChildren(...cards);
  }

  function selectFamilyOption(select, family) {
    const options = Array.from(select.options);
    const match = options.find((option) => option.value === family)
      || options.find((option) => option.value === defaults().fontFamily);
    if (match) select.value = match.value;
  }

  function drawSyncBlock() {
    const draw = window.renderSyncSettings;
    if (typeof draw !== 'function') return;
    try {
      const drawing = draw();
      if (drawing && typeof drawing.then === 'function') drawing.then(null, logFailure('renderSyncSettings failed:'));
    } catch (err) {
      console.error('renderSyncSettings failed:', err);
    }
  }

  function openSettingsModal() {
    const settings = window.appSettings || defaults();
    const size = byId('settingsFontSize');
    if (size) size.value = String(settings.fontSize);
    const family = byId('settingsFontFamily');
    if (family) selectFamilyOption(family, settings.fontFamily);
    renderThemeGrid();
    drawSyncBlock();
    const cached = window.elements && window.elements.settingsModal;
    const modal = cached || byId('settingsModal');
    if (modal) modal.classList.add('active');
  }

  Object.assign(window, {
    loadSettings,
    saveSettings,
    openSettingsModal,
    renderThemeGrid,
    selectTheme,
    clampFontSize,
    fontSizeFromField,
    zoomTerminalFont,
  });
})(window);
