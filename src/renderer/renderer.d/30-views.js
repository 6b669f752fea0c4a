/*
 * View switching, the wiring of the page's fixed controls, the keyboard map,
 * the terminal copy/paste keys and the font zoom.
 *
 * Publishes on window: switchToView, setupEventListeners.
 *
 * Functions of features that arrive later are looked up when a control is
 * used, never when it is wired, so a feature that replaces its placeholder
 * after start-up is still the one that runs.
 */
(function (window) {
  'use strict';

  const { byId, api } = window.pageAccess;

  const document = window.document;

  // A click on the backdrop of these closes nothing: losing a half-typed
  // host or an install/sign-in in progress by a stray click costs too much.
  const STICKY_MODALS = ['hostModal', 'claudeSetupModal', 'githubDeviceModal'];

  const CONTEXT_MENU_IDS = ['contextMenu', 'terminalContextMenu', 'tabContextMenu', 'sftpContextMenu'];

  const GROUPS_COLLAPSED_KEY = 'groupsCollapsed';

  const FONT_FAMILY_FALLBACK = 'Consolas, monospace';

  // view name -> what switchToView shows for it
  const VIEWS = {
    hosts: { element: 'hostsView', tab: 'hosts', nav: 'hosts' },
    terminal: { element: 'terminalView' },
    sftp: { element: 'sftpView', tab: 'sftp', nav: 'sftp' },
    history: { element: 'historyView', nav: 'history', render: 'renderHistory' },
    sessionReplay: { element: 'sessionReplayView' },
    portforwards: { element: 'portForwardsView', nav: 'portforwards', render: 'renderPortForwards' },
    keychain: { element: 'keychainView', nav: 'keychain', render: 'renderKeychain' },
  };

  const NAV_VIEWS = ['hosts', 'sftp', 'history', 'keychain', 'portforwards'];

  let eventListenersSetup = false;

  // ---------------------------------------------------------------------
  // Access to the page's shared globals
  // ---------------------------------------------------------------------

  function pageState() {
    return typeof state !== 'undefined' && state ? state : null;
  }

  function settings() {
    if (typeof appSettings !== 'undefined' && appSettings) return appSettings;
    return window.appSettings || null;
  }

  function defaultFontFamily() {
    if (typeof defaultSettings !== 'undefined' && defaultSettings && defaultSettings.fontFamily) {
      return defaultSettings.fontFamily;
    }
    return FONT_FAMILY_FALLBACK;
  }

  // A feature function by name, or null while the feature is absent.
  function pageFunction(name) {
    const fn = window[name];
    return typeof fn === 'function' ? fn : null;
  }

  function callPage(name, ...args) {
    const fn = pageFunction(name);
    return fn ? fn.apply(window, args) : undefined;
  }

  // state.terminals is keyed by connection id; accept a Map or a record.
  function terminalEntry(id) {
    const s = pageState();
    if (!s || !s.terminals || id === null || id === undefined) return null;
    const entry = s.terminals instanceof Map ? s.terminals.get(id) : s.terminals[id];
    return entry || null;
  }

  function terminalEntries() {
    const s = pageState();
    if (!s || !s.terminals) return [];
    return s.terminals instanceof Map ? [...s.terminals.values()] : Object.values(s.terminals);
  }

  function connections() {
    const s = pageState();
    return s && Array.isArray(s.connections) ? s.connections : [];
  }

  function activeConnectionId() {
    const s = pageState();
    return s ? s.activeConnectionId : null;
  }

  // The sessions that keyboard tab switching walks through.
  function tabList() {
    return connections().filter((c) => c && (c.connected || c.connecting));
  }

  function refit(entry) {
    if (!entry || !entry.fitAddon || typeof entry.fitAddon.fit !== 'function') return;
    try {
      entry.fitAddon.fit();
    } catch (err) {
      // A terminal whose wrapper is hidden has no size to fit to.
    }
  }

  function closeContextMenus() {
    for (const id of CONTEXT_MENU_IDS) {
      const menu = byId(id);
      if (menu) menu.classList.remove('active');
    }
  }

  function closeModalElement(modal) {
    if (!modal) return;
    if (typeof closeModal === 'function') closeModal(modal);
    else modal.classList.remove('active');
  }

  // The settings feature owns the font-size rule; null means "take nothing".
  function fontSizeFromField(value) {
    const rule = pageFunction('fontSizeFromField');
    return rule ? rule(value) : null;
  }

  function restyleTerminals() {
    callPage('applyThemeToAllTerminals');
    callPage('applyThemeToAITerminal');
  }

  // ---------------------------------------------------------------------
  // View switching
  // ---------------------------------------------------------------------

  function switchToView(viewName) {
    const s = pageState();
    if (s) s.currentView = viewName;

    document.querySelectorAll('.view, .app-tab, .nav-item').forEach((el) => el.classList.remove('active'));

    document.body.classList.toggle('terminal-fullscreen', viewName === 'terminal');

    if (viewName !== 'terminal') {
      if (s) s.activeConnectionId = null;
      document.querySelectorAll('.connection-tab').forEach((el) => el.classList.remove('active'));
    }

    const view = Object.prototype.hasOwnProperty.call(VIEWS, viewName) ? VIEWS[viewName] : null;
    if (!view) return;

    const element = byId(view.element);
    if (element) element.classList.add('active');
    if (view.tab) {
      const tab = document.querySelector(`.app-tab[data-view="${view.tab}"]`);
      if (tab) tab.classList.add('active');
    }
    if (view.nav) {
      const nav = document.querySelector(`.nav-item[data-section="${view.nav}"]`);
      if (nav) nav.classList.add('active');
    }
    if (view.render) {
      const drawn = callPage(view.render);
      if (drawn && typeof drawn.catch === 'function') {
        drawn.catch((err) => console.error(`${view.render} failed:`, err));
      }
    }
  }

  // ---------------------------------------------------------------------
  // Keyboard map
  // ---------------------------------------------------------------------

  function digitOf(e) {
    const match = /^(?:Digit|Numpad)([1-9])$/.exec(e.code || '');
    if (match) return Number(match[1]);
    if (/^[1-9]$/.test(e.key || '')) return Number(e.key);
    return 0;
  }

  function keyIs(e, letter) {
    return typeof e.key === 'string' && e.key.toLowerCase() === letter;
  }

  function activateAt(entry) {
    if (entry) callPage('activateConnection', entry.id);
  }

  function stepTab(direction) {
    const list = tabList();
    if (list.length === 0) return;
    const index = list.findIndex((c) => c.id === activeConnectionId());
    let next;
    if (direction > 0) next = index === -1 || index === list.length - 1 ? 0 : index + 1;
    else next = index <= 0 ? list.length - 1 : index - 1;
    activateAt(list[next]);
  }

  function searchActiveTerminal() {
    const entry = terminalEntry(activeConnectionId());
    if (!entry || !entry.searchAddon) return;
    const text = window.prompt('Search terminal:');
    if (text) entry.searchAddon.findNext(text);
  }

  // Position of the pane that a Ctrl+Alt+arrow leads to from `current`.
  function paneTarget(mode, current, arrow) {
    if (mode === 'split-4') {
      if (arrow === 'ArrowRight' && current % 2 === 0) return current + 1;
      if (arrow === 'ArrowLeft' && current % 2 === 1) return current - 1;
      if (arrow === 'ArrowDown' && current < 2) return current + 2;
      if (arrow === 'ArrowUp' && current >= 2) return current - 2;
      return current;
    }
    if (arrow === 'ArrowRight' || arrow === 'ArrowDown') return Math.min(current + 1, 3);
    return Math.max(current - 1, 0);
  }

  function movePane(arrow) {
    const s = pageState();
    const split = s && s.splitView;
    if (!split || !split.enabled || !Array.isArray(split.slots)) return;
    const current = split.slots.indexOf(s.activeConnectionId);
    const target = paneTarget(split.mode, current, arrow);
    if (target === current) return;
    const id = split.slots[target];
    if (!id) return;
    callPage('activateConnection', id);
    const aiFocused = typeof isAiInputFocused === 'function' && isAiInputFocused();
    const entry = terminalEntry(id);
    if (!aiFocused && entry && entry.terminal && typeof entry.terminal.focus === 'function') {
      entry.terminal.focus();
    }
  }

  const ARROWS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];

  function handleKeyMap(e) {
    const ctrl = e.ctrlKey;
    const shift = e.shiftKey;
    const alt = e.altKey;

    if (e.key === 'Escape') {
      if (typeof closeAllModals === 'function') closeAllModals();
      closeContextMenus();
      return;
    }

    if (ctrl && !shift && !alt) {
      const digit = digitOf(e);
      if (digit) {
        e.preventDefault();
        activateAt(tabList()[digit - 1]);
        return;
      }
      if (keyIs(e, 't')) {
        e.preventDefault();
        callPage('openQuickConnectModal');
        return;
      }
      if (keyIs(e, 'l')) {
        e.preventDefault();
        callPage('openLocalTerminal');
        return;
      }
      // The main menu shows this key beside Settings, so it has to work.
      if (e.key === ',') {
        e.preventDefault();
        callPage('openSettingsModal');
        return;
      }
    }

    if (ctrl && shift && !alt && keyIs(e, 'w')) {
      e.preventDefault();
      const id = activeConnectionId();
      if (id) callPage('closeConnection', id);
      return;
    }

    if (alt && !ctrl && (e.key === 'ArrowRight' || e.key === 'ArrowLeft')) {
      e.preventDefault();
      stepTab(e.key === 'ArrowRight' ? 1 : -1);
      return;
    }

    if (ctrl && alt && keyIs(e, 'b')) {
      e.preventDefault();
      callPage('toggleBroadcastMode');
      return;
    }

    if (ctrl && shift && keyIs(e, 'f')) {
      e.preventDefault();
      searchActiveTerminal();
      return;
    }

    if (ctrl && alt && ARROWS.includes(e.key)) {
      e.preventDefault();
      movePane(e.key);
    }
  }

  // ---------------------------------------------------------------------
  // Terminal copy and paste keys
  // ---------------------------------------------------------------------

  function copyPasteKind(e) {
    if (!e.ctrlKey || !e.shiftKey || e.altKey) return null;
    if (e.key === 'C' || e.key === 'c' || e.code === 'KeyC') return 'copy';
    if (e.key === 'V' || e.key === 'v' || e.code === 'KeyV') return 'paste';
    return null;
  }

  function insideElement(target, selector) {
    return !!(target && typeof target.closest === 'function' && target.closest(selector));
  }

  function handleCopyPasteKeys(e) {
    const kind = copyPasteKind(e);
    if (!kind) return;
    const target = e.target;
    const panel = byId('aiAssistantPanel');
    if (panel && target && panel.contains(target)) return;
    if (!insideElement(target, '.xterm, .terminal-wrapper')) return;
    const id = activeConnectionId();
    if (!id) return;
    const entry = terminalEntry(id);
    if (!entry || !entry.terminal) return;

    e.preventDefault();
    e.stopImmediatePropagation();

    if (kind === 'copy') {
      copySelection(entry);
      return;
    }
    pasteInto(id, entry);
  }

  function copySelection(entry) {
    let text = '';
    if (typeof entry.terminal.getSelection === 'function') text = entry.terminal.getSelection() || '';
    if (!text && typeof window.getSelection === 'function') {
      const selection = window.getSelection();
      text = selection ? String(selection) : '';
    }
    if (!text || typeof api().clipboardWriteText !== 'function') return;
    Promise.resolve()
      .then(() => api().clipboardWriteText(text))
      .catch((err) => console.warn('[copy] write failed', err));
  }

  async function pasteInto(id, entry) {
    const bridge = api();
    if (typeof bridge.clipboardReadText !== 'function') return;
    const text = await bridge.clipboardReadText();
    if (!text) return;
    // One paste route for every session kind: bracketed paste and broadcast.
    if (typeof window.pasteIntoSession === 'function') return window.pasteIntoSession(id, text, { broadcast: true });
    const record = connections().find((c) => c && c.id === id);
    const local = (record && record.isLocal) || entry.isLocal;
    const method = local ? 'localTerminalWriteFast' : 'sshWriteFast';
    if (typeof bridge[method] !== 'function') return;
    const write = (data) => bridge[method](id, data);
    if (typeof chunkedPaste === 'function') await chunkedPaste(write, text);
    else write(text);
  }

  // ---------------------------------------------------------------------
  // Font zoom
  // ---------------------------------------------------------------------

  function handleFontZoom(e) {
    if (!e.ctrlKey) return;
    e.preventDefault();
    callPage('zoomTerminalFont', e.deltaY);
  }

  // ---------------------------------------------------------------------
  // Wiring
  // ---------------------------------------------------------------------

  function on(id, type, handler) {
    const el = byId(id);
    if (el) el.addEventListener(type, handler);
    return el;
  }

  // For controls that a second wiring must leave alone.
  function onOnce(id, type, handler) {
    const el = byId(id);
    if (!el || el.dataset.wired === '1') return;
    el.dataset.wired = '1';
    el.addEventListener(type, handler);
  }

  function wireViewControls() {
    document.querySelectorAll('.app-tab').forEach((tab) => {
      tab.addEventListener('click', () => {
        const view = tab.dataset.view;
        if (view === 'hosts' || view === 'sftp') switchToView(view);
      });
    });

    document.querySelectorAll('.nav-item').forEach((item) => {
      item.addEventListener('click', (e) => {
        e.preventDefault();
        document.querySelectorAll('.nav-item').forEach((el) => el.classList.remove('active'));
        item.classList.add('active');
        const section = item.dataset.section;
        if (NAV_VIEWS.includes(section)) {
          switchToView(section);
          return;
        }
        if (section === 'run-script') {
          // A dialog over the current view, not a view: keep the highlight
          // where the user still is.
          item.classList.remove('active');
          const s = pageState();
          const current = (s && s.currentView) || 'hosts';
          const currentItem = document.querySelector(`.nav-item[data-section="${current}"]`);
          if (currentItem) currentItem.classList.add('active');
          const open = pageFunction('openRunScriptMultiModal');
          if (open) open();
        }
      });
    });
  }

  function wireTopBar() {
    on('hamburgerMenu', 'click', (e) => {
      e.stopPropagation();
      callPage('toggleHamburgerMenu');
    });
    on('btnAddTab', 'click', () => callPage('openQuickConnectModal'));
    on('btnTabScrollLeft', 'click', () => callPage('scrollTabs', -180));
    on('btnTabScrollRight', 'click', () => callPage('scrollTabs', 180));
    on('connectionTabs', 'scroll', () => callPage('updateTabScrollArrows'));
    window.addEventListener('resize', () => callPage('updateTabScrollArrows'));
    window.setTimeout(() => callPage('updateTabScrollArrows'), 100);
    on('btnTabPicker', 'click', () => callPage('toggleTabPickerPopover'));
    on('btnBroadcast', 'click', () => callPage('toggleBroadcastMode'));
    on('btnSettings', 'click', () => callPage('openSettingsModal'));
  }

  function wireHostsView() {
    on('searchHosts', 'input', (e) => callPage('filterHosts', e.target.value));
    on('btnQuickConnect', 'click', () => {
      const search = byId('searchHosts');
      const text = search ? search.value : '';
      if (text.includes('@')) callPage('quickConnectFromSearch', text);
      else callPage('openQuickConnectModal');
    });

    on('btnNew', 'click', (e) => {
      e.stopPropagation();
      const terminalMenu = byId('terminalDropdown');
      if (terminalMenu) terminalMenu.classList.remove('active');
      const newMenu = byId('newDropdown');
      if (newMenu) newMenu.classList.toggle('active');
    });
    on('btnNewHost', 'click', () => {
      const newMenu = byId('newDropdown');
      if (newMenu) newMenu.classList.remove('active');
      callPage('openHostModal');
    });
    on('btnNewGroup', 'click', () => {
      const newMenu = byId('newDropdown');
      if (newMenu) newMenu.classList.remove('active');
      callPage('openGroupModal');
    });
    on('btnTerminal', 'click', (e) => {
      e.stopPropagation();
      const newMenu = byId('newDropdown');
      if (newMenu) newMenu.classList.remove('active');
      const terminalMenu = byId('terminalDropdown');
      if (terminalMenu) terminalMenu.classList.toggle('active');
    });
    document.querySelectorAll('#terminalDropdown .dropdown-item').forEach((item) => {
      item.addEventListener('click', () => {
        const terminalMenu = byId('terminalDropdown');
        if (terminalMenu) terminalMenu.classList.remove('active');
        const shell = item.dataset.shell;
        if (shell === 'ssh') callPage('openQuickConnectModal');
        else if (shell === 'serial') callPage('openSerialModal');
        else callPage('openLocalTerminal', shell);
      });
    });
    document.addEventListener('click', (e) => {
      closeDropdownOutside(e.target, 'btnTerminal', 'terminalDropdown');
      closeDropdownOutside(e.target, 'btnNew', 'newDropdown');
    });

    on('btnAddGroup', 'click', () => callPage('openGroupModal'));
    on('groupsToggle', 'click', () => {
      const section = byId('groupsSection');
      if (!section) return;
      const collapsed = section.classList.toggle('collapsed');
      const toggle = byId('groupsToggle');
      if (toggle) toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
      try {
        window.localStorage.setItem(GROUPS_COLLAPSED_KEY, collapsed ? '1' : '0');
      } catch (err) {
        // Only the remembered layout is lost.
      }
    });
  }

  function closeDropdownOutside(target, buttonId, menuId) {
    const menu = byId(menuId);
    if (!menu) return;
    const button = byId(buttonId);
    if (button && button.contains(target)) return;
    if (menu.contains(target)) return;
    menu.classList.remove('active');
  }

  function wireModals() {
    const closers = [
      [['btnCloseHostModal', 'btnCancelHost'], 'hostModal'],
      [['btnCloseQuickConnect', 'btnCancelQuickConnect'], 'quickConnectModal'],
      [['btnCloseSettings', 'btnCancelSettings'], 'settingsModal'],
      [['btnCloseSftpHostSelect'], 'sftpHostSelectModal'],
    ];
    for (const [buttons, modalId] of closers) {
      for (const id of buttons) on(id, 'click', () => closeModalElement(byId(modalId)));
    }
    const sftpBackdrop = document.querySelector('#sftpHostSelectModal .modal-backdrop');
    if (sftpBackdrop) sftpBackdrop.addEventListener('click', () => closeModalElement(byId('sftpHostSelectModal')));

    for (const id of ['btnCloseGroup', 'btnCancelGroup']) on(id, 'click', () => callPage('closeGroupModal'));
    const groupBackdrop = document.querySelector('#groupModal .modal-backdrop');
    if (groupBackdrop) groupBackdrop.addEventListener('click', () => callPage('closeGroupModal'));

    on('hostForm', 'submit', (e) => {
      // The page must never navigate: a submission nobody handles would
      // reload it and drop every session.
      const handler = pageFunction('handleHostFormSubmit');
      if (handler) handler(e);
      else e.preventDefault();
    });
    on('quickConnectForm', 'submit', (e) => {
      const handler = pageFunction('handleQuickConnect');
      if (handler) handler(e);
      else e.preventDefault();
    });
    on('groupForm', 'submit', (e) => {
      e.preventDefault();
      callPage('saveGroup');
    });

    document.querySelectorAll('.form-tab').forEach((tab) => {
      tab.addEventListener('click', () => {
        if (typeof switchFormTab === 'function') switchFormTab(tab.dataset.tab);
      });
    });
    document.querySelectorAll('input[name="authMethod"]').forEach((radio) => {
      radio.addEventListener('change', () => {
        if (typeof toggleAuthMethod === 'function') toggleAuthMethod();
      });
    });
    on('btnSelectKey', 'click', () => {
      if (typeof selectPrivateKey === 'function') selectPrivateKey();
    });
  }

  function wireSettings() {
    on('btnSaveSettings', 'click', async () => {
      const current = settings();
      if (!current) return;
      const sizeField = byId('settingsFontSize');
      const familyField = byId('settingsFontFamily');
      // A size outside what the zoom and the preview accept keeps the
      // previous one, so a typo cannot leave unreadable terminals behind.
      const size = fontSizeFromField(sizeField ? sizeField.value : '');
      if (size !== null) current.fontSize = size;
      const family = familyField ? String(familyField.value || '').trim() : '';
      current.fontFamily = family || defaultFontFamily();
      const save = pageFunction('saveSettings');
      if (save) await save();
      closeModalElement(byId('settingsModal'));
    });

    on('settingsFontSize', 'input', (e) => {
      const current = settings();
      const size = fontSizeFromField(e.target.value);
      if (!current || size === null) return;
      current.fontSize = size;
      restyleTerminals();
    });
    on('settingsFontFamily', 'input', (e) => {
      const current = settings();
      if (!current) return;
      current.fontFamily = String(e.target.value || '').trim() || defaultFontFamily();
      restyleTerminals();
    });
  }

  function wireSftp() {
    const sides = [
      ['left', 'Left'],
      ['right', 'Right'],
    ];
    const pane = (side) => {
      const s = pageState();
      return s && s.sftp ? s.sftp[side] || {} : {};
    };
    for (const [side, suffix] of sides) {
      on(`btnConnect${suffix}`, 'click', () => callPage('openSftpHostSelect', side));
      on(`btnDisconnect${suffix}`, 'click', () => callPage('disconnectSftpPanel', side));
      on(`btnSftpBack${suffix}`, 'click', () => callPage('sftpGoBack', side));
      on(`btnSftpHome${suffix}`, 'click', async () => {
        let home = '/';
        if (pane(side).isLocal) {
          const bridge = api();
          home = typeof bridge.localGetHome === 'function' ? await bridge.localGetHome() : '';
        }
        callPage('sftpNavigate', side, home);
      });
      on(`btnSftpRefresh${suffix}`, 'click', () => callPage('sftpNavigate', side, pane(side).currentPath));
      on(`btnUpload${suffix}`, 'click', () => callPage('sftpUpload', side));
      on(`btnNewFolder${suffix}`, 'click', () => callPage('sftpNewFolder', side));
      on(`sftpPathInput${suffix}`, 'keydown', (e) => {
        if (e.key === 'Enter') callPage('sftpNavigate', side, e.target.value);
      });
    }
    on('btnTransferRight', 'click', () => callPage('sftpTransfer', 'left', 'right'));
    on('btnTransferLeft', 'click', () => callPage('sftpTransfer', 'right', 'left'));
  }

  function wireContextMenus() {
    const handlers = {
      contextMenu: 'handleContextMenuAction',
      terminalContextMenu: 'handleTerminalContextActionWrapper',
      tabContextMenu: 'handleTabContextAction',
      sftpContextMenu: 'handleSftpContextAction',
    };
    for (const [menuId, handlerName] of Object.entries(handlers)) {
      document.querySelectorAll(`#${menuId} .context-menu-item`).forEach((item) => {
        item.addEventListener('click', () => callPage(handlerName, item.dataset.action));
      });
    }
  }

  function wireHistoryFilters() {
    const filters = [
      ['historyFilterDate', 'change', 'date'],
      ['historyFilterHost', 'change', 'host'],
      ['historyFilterUser', 'change', 'user'],
      ['historyFilterSearch', 'input', 'search'],
    ];
    for (const [id, type, key] of filters) {
      onOnce(id, type, (e) => {
        const record = typeof historyFilters !== 'undefined' && historyFilters ? historyFilters : null;
        if (record) record[key] = e.target.value;
        callPage('renderHistory');
      });
    }
    onOnce('btnBackToHistory', 'click', () => switchToView('history'));
  }

  function wirePageListeners() {
    document.addEventListener('click', (e) => {
      for (const id of CONTEXT_MENU_IDS) {
        const menu = byId(id);
        if (menu && !menu.contains(e.target)) menu.classList.remove('active');
      }
    });

    document.querySelectorAll('.modal-backdrop').forEach((backdrop) => {
      backdrop.addEventListener('click', () => {
        const modal = backdrop.closest('.modal');
        if (!modal || STICKY_MODALS.includes(modal.id)) return;
        closeModalElement(modal);
      });
    });

    window.addEventListener('resize', () => {
      for (const entry of terminalEntries()) refit(entry);
    });

    window.addEventListener('keydown', handleCopyPasteKeys, true);
    document.addEventListener('keydown', handleKeyMap);
    document.addEventListener('wheel', handleFontZoom, { passive: false });
  }

  function restoreGroupsCollapsed() {
    let collapsed = false;
    try {
      collapsed = window.localStorage.getItem(GROUPS_COLLAPSED_KEY) === '1';
    } catch (err) {
      return;
    }
    if (!collapsed) return;
    const section = byId('groupsSection');
    if (section) section.classList.add('collapsed');
    const toggle = byId('groupsToggle');
    if (toggle) toggle.setAttribute('aria-expanded', 'false');
  }

  function setupEventListeners() {
    if (eventListenersSetup) {
      console.log('Event listeners already setup, skipping');
      return;
    }
    eventListenersSetup = true;
    try {
      wireViewControls();
      wireTopBar();
      wireHostsView();
      wireModals();
      wireSettings();
      on('btnClearHistory', 'click', () => callPage('clearSessionHistory'));
      wireSftp();
      wireContextMenus();
      wireHistoryFilters();
      wirePageListeners();
      restoreGroupsCollapsed();
      console.log('Event listeners setup complete');
    } catch (err) {
      console.error('Error setting up event listeners:', err);
    }
  }

  window.switchToView = switchToView;
  window.setupEventListeners = setupEventListeners;
})(window);
