/*
 * Window chrome: the page draws its own title bar, so it owns the window
 * buttons, the drag strips, the maximised look, the main menu, the About
 * dialog, the version labels, opening addresses in the user's browser, the
 * right-click policy with its small edit menu for text fields, the block of
 * the web view's developer and reload keys, and the best-effort ending of
 * native sessions when the page goes away.
 *
 * Publishes on window: isQuorvelShell, refreshMaximizedState,
 * wireWindowControls, showInputContextMenu, toggleHamburgerMenu,
 * closeHamburgerMenu, closeHamburgerOnClickOutside, openAboutModal,
 * readCurrentVersion, syncVersionLabels; and on window.api (unless already
 * there): shellOpen, windowMinimize, windowToggleMaximize, windowClose.
 */
(function (window) {
  'use strict';

  const { byId } = window.pageAccess;

  const document = window.document;

  const WINDOW_BUTTONS = [
    ['winMinimize', 'minimize'],
    ['winMaximize', 'maximize'],
    ['winClose', 'close'],
    ['winMinimizeLogin', 'minimize'],
    ['winMaximizeLogin', 'maximize'],
    ['winCloseLogin', 'close'],
  ];

  // Parts of a drag strip that keep their own mouse handling.
  const NO_DRAG = [
    'button',
    'a',
    'input',
    'select',
    'textarea',
    'label',
    '[contenteditable]:not([contenteditable="false"])',
    '[role="button"]',
    '.app-tab',
    '.connection-tab',
    '.hamburger-dropdown',
    '.agent-status-chip',
    '.window-controls',
    '.user-account-section',
    '#userAccountSection',
    '.no-drag',
  ].join(', ');

  const DRAG_STRIPS = '.login-drag-region, .top-bar';

  const EDIT_MENU_CLASS = 'cx-input-ctxmenu';

  // Right-clicks in these regions open the region's own menu.
  const OWN_MENU_REGIONS = '.host-card, .terminal-wrapper, .sftp-file';

  const VERSION_PATTERN = /(\d+)\.(\d+)\.(\d+)/;
  const UNKNOWN_VERSION = '0.0.0';

  let hamburgerMenuOpen = false;
  let maximizedQuery = 0;
  let followingMaximized = false;
  let unloadCleanupDone = false;

  function pageApi() {
    const injected = window.__QUORVEL__;
    return injected && typeof injected === 'object' ? injected : {};
  }

  function currentWindow() {
    const service = pageApi().window;
    if (!service || typeof service.getCurrentWindow !== 'function') return null;
    try {
      return service.getCurrentWindow() || null;
    } catch (err) {
      return null;
    }
  }

  function ensureApi() {
    if (!window.api || typeof window.api !== 'object') window.api = {};
    return window.api;
  }

  // ---------------------------------------------------------------------
  // In-shell flag
  // ---------------------------------------------------------------------

  window.isQuorvelShell = true;
  function markShellBody() {
    if (document.body) document.body.classList.add('quorvel-shell');
  }

  // ---------------------------------------------------------------------
  // Opening addresses and the window operations on window.api
  // ---------------------------------------------------------------------

  function openInWebView(url) {
    try {
      window.open(url, '_blank');
    } catch (err) {
      // Nothing else is left to try.
    }
  }

  async function shellOpen(url) {
    try {
      const shell = pageApi().shell;
      if (shell && typeof shell.open === 'function') {
        await shell.open(url);
        return;
      }
      window.open(url, '_blank');
    } catch (err) {
      openInWebView(url);
    }
  }

  function windowOperation(label, operation) {
    return async function () {
      const win = currentWindow();
      if (!win || typeof win[operation] !== 'function') return;
      try {
        await win[operation]();
      } catch (err) {
        console.error(label + ' failed', err);
      }
    };
  }

  const windowMethods = {
    shellOpen,
    windowMinimize: windowOperation('windowMinimize', 'minimize'),
    windowToggleMaximize: windowOperation('windowToggleMaximize', 'toggleMaximize'),
    windowClose: windowOperation('windowClose', 'close'),
  };
  const bridge = ensureApi();
  for (const [name, method] of Object.entries(windowMethods)) {
    if (typeof bridge[name] !== 'function') bridge[name] = method;
  }

  // ---------------------------------------------------------------------
  // Window buttons and the maximised look
  // ---------------------------------------------------------------------

  async function refreshMaximizedState() {
    const win = currentWindow();
    if (!win || typeof win.isMaximized !== 'function') return;
    // Answers can cross when the state is asked for in quick succession;
    // only the latest question may set the look.
    const query = ++maximizedQuery;
    try {
      const maximized = await win.isMaximized();
      if (query !== maximizedQuery || !document.body) return;
      document.body.classList.toggle('window-maximized', !!maximized);
    } catch (err) {
      // Keep the last known look.
    }
  }

  async function toggleMaximizeAndRefresh() {
    await ensureApi().windowToggleMaximize();
    window.setTimeout(refreshMaximizedState, 50);
  }

  function followMaximizedState() {
    if (followingMaximized) return;
    followingMaximized = true;
    window.addEventListener('resize', refreshMaximizedState);
    const win = currentWindow();
    if (win && typeof win.onResized === 'function') {
      try {
        Promise.resolve(win.onResized(refreshMaximizedState)).catch(() => {});
      } catch (err) {
        // Without the notification the browser's own resize event remains.
      }
    }
  }

  function wireWindowControls() {
    for (const [id, kind] of WINDOW_BUTTONS) {
      const button = byId(id);
      if (!button || button.dataset.wired) continue;
      button.dataset.wired = '1';
      button.addEventListener('click', () => {
        if (kind === 'minimize') ensureApi().windowMinimize();
        else if (kind === 'close') ensureApi().windowClose();
        else toggleMaximizeAndRefresh();
      });
    }
    refreshMaximizedState();
    followMaximizedState();
  }

  // ---------------------------------------------------------------------
  // Drag strips
  // ---------------------------------------------------------------------

  // WebKitGTK ignores -webkit-app-region, so the strips hand a primary
  // press to the window manager themselves.
  function handleDragStripPress(e) {
    if (e.button !== 0) return;
    const target = e.target;
    if (!target || typeof target.closest !== 'function') return;
    if (!target.closest(DRAG_STRIPS) || target.closest(NO_DRAG)) return;
    if (e.detail === 2) {
      // The second press of a double-click: the classic title-bar gesture.
      toggleMaximizeAndRefresh();
      return;
    }
    if (e.detail > 2) return;
    const win = currentWindow();
    if (!win || typeof win.startDragging !== 'function') return;
    e.preventDefault();
    try {
      Promise.resolve(win.startDragging()).catch(() => {});
    } catch (err) {
      // A strip that cannot move the window is still a harmless strip.
    }
  }

  // ---------------------------------------------------------------------
  // Right-click policy and the edit menu of text fields
  // ---------------------------------------------------------------------

  const ICONS = {
    cut: '<circle cx="6" cy="6" r="3"/><circle cx="6" cy="18" r="3"/><line x1="20" y1="4" x2="8.12" y2="15.88"/><line x1="14.47" y1="14.48" x2="20" y2="20"/><line x1="8.12" y1="8.12" x2="12" y2="12"/>',
    copy: '<rect x="9" y="9" width="13" height="13" rx="2"/><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"/>',
    paste: '<path d="M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2"/><rect x="8" y="2" width="8" height="4" rx="1"/>',
    selectAll: '<rect x="3" y="3" width="18" height="18" rx="2" stroke-dasharray="3 3"/><path d="M8 12h8"/>',
  };

  function svgIcon(paths) {
    return '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" '
      + 'stroke-width="2" stroke-linecap="round" stroke-linejoin="round" style="opacity:0.85;flex:none">'
      + paths + '</svg>';
  }

  function isTextField(target) {
    if (!target) return false;
    return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || !!target.isContentEditable;
  }

  function handleContextMenu(e) {
    const target = e.target;
    if (target && typeof target.closest === 'function' && target.closest(OWN_MENU_REGIONS)) return;
    e.preventDefault();
    e.stopPropagation();
    if (isTextField(target)) showInputContextMenu(e.clientX, e.clientY, target);
  }

  async function readClipboardForPaste() {
    // The shell's clipboard first: the web view's asynchronous clipboard
    // asks the user again on this platform.
    const bridgeApi = window.api || {};
    if (typeof bridgeApi.clipboardReadText === 'function') {
      const text = await bridgeApi.clipboardReadText();
      if (typeof text === 'string' && text) return text;
    }
    const clipboard = window.navigator && window.navigator.clipboard;
    if (clipboard && typeof clipboard.readText === 'function') return clipboard.readText();
    throw new Error('no clipboard');
  }

  async function pasteInto(target) {
    try {
      const text = await readClipboardForPaste();
      if (typeof target.setRangeText !== 'function' || typeof text !== 'string' || !text) {
        throw new Error('cannot replace');
      }
      const start = target.selectionStart || 0;
      const end = target.selectionEnd || 0;
      target.setRangeText(text, start, end, 'end');
      target.dispatchEvent(new window.Event('input', { bubbles: true }));
    } catch (err) {
      document.execCommand('paste');
    }
  }

  function removeEditMenus() {
    document.querySelectorAll('.' + EDIT_MENU_CLASS).forEach((menu) => menu.remove());
  }

  function styleEditMenu(menu) {
    Object.assign(menu.style, {
      position: 'fixed',
      zIndex: '100000',
      minWidth: '160px',
      background: 'rgba(20,22,30,0.96)',
      border: '1px solid rgba(34,211,238,0.32)',
      borderRadius: '8px',
      padding: '4px',
      boxShadow: '0 12px 32px rgba(0,0,0,0.55), 0 0 0 1px rgba(0,0,0,0.5)',
      backdropFilter: 'blur(10px)',
      webkitBackdropFilter: 'blur(10px)',
      fontSize: '12.5px',
      fontFamily: "'Segoe UI', -apple-system, BlinkMacSystemFont, 'DejaVu Sans', sans-serif",
      color: 'var(--text-primary)',
    });
  }

  function editMenuItem(label, icon, enabled, action, menu, target) {
    const item = document.createElement('button');
    item.type = 'button';
    item.innerHTML = svgIcon(icon);
    const text = document.createElement('span');
    text.textContent = label;
    item.appendChild(text);
    Object.assign(item.style, {
      display: 'flex',
      alignItems: 'center',
      gap: '10px',
      width: '100%',
      textAlign: 'left',
      justifyContent: 'flex-start',
      padding: '7px 10px',
      border: 'none',
      borderRadius: '5px',
      background: 'transparent',
      fontSize: '12.5px',
      fontFamily: 'inherit',
      color: enabled ? 'var(--text-primary)' : 'var(--text-muted)',
      cursor: enabled ? 'pointer' : 'default',
    });
    if (!enabled) {
      item.disabled = true;
      return item;
    }
    item.addEventListener('mouseenter', () => {
      item.style.background = 'rgba(34,211,238,0.12)';
    });
    item.addEventListener('mouseleave', () => {
      item.style.background = 'transparent';
    });
    // Keep the focus (and with it the selection) in the field.
    item.addEventListener('mousedown', (e) => e.preventDefault());
    item.addEventListener('click', () => {
      menu.remove();
      try {
        if (typeof target.focus === 'function') target.focus();
        const done = action();
        if (done && typeof done.catch === 'function') done.catch(() => {});
      } catch (err) {
        // A failing edit command leaves the field as it was.
      }
    });
    return item;
  }

  function showInputContextMenu(x, y, target) {
    removeEditMenus();
    const start = target.selectionStart;
    const end = target.selectionEnd;
    const hasSelection = start !== undefined && start !== null && end !== undefined && end !== null && start !== end;
    const readOnly = !!(target.readOnly || target.disabled);

    const menu = document.createElement('div');
    menu.className = EDIT_MENU_CLASS;
    styleEditMenu(menu);

    const items = [
      ['Cut', ICONS.cut, hasSelection && !readOnly, () => document.execCommand('cut')],
      ['Copy', ICONS.copy, hasSelection, () => document.execCommand('copy')],
      ['Paste', ICONS.paste, !readOnly, () => pasteInto(target)],
      ['Select All', ICONS.selectAll, typeof target.select === 'function', () => {
        try {
          target.select();
        } catch (err) {
          // Nothing to select.
        }
      }],
    ];
    for (const [label, icon, enabled, action] of items) {
      menu.appendChild(editMenuItem(label, icon, enabled, action, menu, target));
    }

    menu.style.left = Math.min(x, window.innerWidth - 180) + 'px';
    menu.style.top = Math.min(y, window.innerHeight - 200) + 'px';
    document.body.appendChild(menu);

    // Attached after this event is over, so the press that opened the menu
    // cannot close it.
    window.setTimeout(() => {
      function dismiss() {
        menu.remove();
        document.removeEventListener('mousedown', onPress, true);
        document.removeEventListener('keydown', onKey, true);
      }
      function onPress(e) {
        if (!menu.contains(e.target)) dismiss();
      }
      function onKey(e) {
        if (e.key === 'Escape') dismiss();
      }
      document.addEventListener('mousedown', onPress, true);
      document.addEventListener('keydown', onKey, true);
    }, 0);
  }

  // ---------------------------------------------------------------------
  // Developer-tools and reload keys
  // ---------------------------------------------------------------------

  function isBlockedKey(e) {
    const key = typeof e.key === 'string' ? e.key : '';
    const lower = key.toLowerCase();
    if (key === 'F12' || key === 'F5') return 'always';
    if (e.ctrlKey && e.shiftKey && (lower === 'i' || lower === 'j')) return 'always';
    // Ctrl+R is reverse history search inside a shell; a terminal that has
    // the focus turns it into input and never reloads the page with it.
    if (e.ctrlKey && !e.altKey && lower === 'r') return 'outsideTerminals';
    return null;
  }

  function blockDeveloperKeys(e) {
    const kind = isBlockedKey(e);
    if (!kind) return;
    if (kind === 'outsideTerminals' && e.target && typeof e.target.closest === 'function'
        && e.target.closest('.xterm, .terminal-wrapper')) {
      return;
    }
    e.preventDefault();
    e.stopImmediatePropagation();
  }

  // ---------------------------------------------------------------------
  // Links
  // ---------------------------------------------------------------------

  // The window holds the whole application: a link must never navigate it
  // away, it goes to the user's browser instead.
  function handleLinkClick(e) {
    if (e.defaultPrevented || e.button !== 0) return;
    const link = e.target && typeof e.target.closest === 'function' ? e.target.closest('a[href]') : null;
    if (!link) return;
    const href = link.getAttribute('href') || '';
    if (!/^(https?:|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    ensureApi().shellOpen(href);
  }

  // ---------------------------------------------------------------------
  // Unload clean-up
  // ---------------------------------------------------------------------

  function closeCommandFor(record) {
    if (record.isSerial) return 'serial_disconnect';
    if (record.isLocal) return 'local_terminal_kill';
    return 'ssh_disconnect';
  }

  function endSessionsOnUnload() {
    try {
      if (unloadCleanupDone) return;
      const pageState = typeof state !== 'undefined' ? state : undefined;
      if (!pageState || !Array.isArray(pageState.connections)) return;
      if (typeof window.invoke !== 'function') return;
      unloadCleanupDone = true;
      for (const record of pageState.connections) {
        if (!record) continue;
        // Not awaited: the page may be gone before the answers come.
        Promise.resolve(window.invoke(closeCommandFor(record), { connectionId: record.id })).catch(() => {});
      }
    } catch (err) {
      // Leaving must never be held up.
    }
  }

  // ---------------------------------------------------------------------
  // Main menu
  // ---------------------------------------------------------------------

  function closeHamburgerOnClickOutside(e) {
    const dropdown = byId('hamburgerDropdown');
    const button = byId('hamburgerMenu');
    if (!dropdown || !button) return;
    if (dropdown.contains(e.target) || button.contains(e.target)) return;
    dropdown.classList.add('hidden');
    hamburgerMenuOpen = false;
    document.removeEventListener('click', closeHamburgerOnClickOutside);
  }

  function toggleHamburgerMenu() {
    const dropdown = byId('hamburgerDropdown');
    if (!dropdown) return;
    hamburgerMenuOpen = !hamburgerMenuOpen;
    if (hamburgerMenuOpen) {
      dropdown.classList.remove('hidden');
      // After the opening click has finished travelling.
      window.setTimeout(() => {
        if (hamburgerMenuOpen) document.addEventListener('click', closeHamburgerOnClickOutside);
      }, 0);
    } else {
      dropdown.classList.add('hidden');
      document.removeEventListener('click', closeHamburgerOnClickOutside);
    }
  }

  function closeHamburgerMenu() {
    const dropdown = byId('hamburgerDropdown');
    if (dropdown) dropdown.classList.add('hidden');
    hamburgerMenuOpen = false;
    document.removeEventListener('click', closeHamburgerOnClickOutside);
  }

  // ---------------------------------------------------------------------
  // About dialog and version labels
  // ---------------------------------------------------------------------

  function openAboutLink(e) {
    e.preventDefault();
    const url = e.currentTarget.getAttribute('data-url') || '';
    if (!url) return;
    const bridgeApi = window.api;
    if (bridgeApi && typeof bridgeApi.shellOpen === 'function') {
      Promise.resolve()
        .then(() => bridgeApi.shellOpen(url))
        .catch(() => openInWebView(url));
      return;
    }
    shellOpen(url);
  }

  function openAboutModal() {
    const modal = byId('aboutModal');
    if (!modal) return;
    modal.classList.add('active');
    modal.querySelectorAll('.about-link').forEach((link) => {
      if (link.dataset.wired) return;
      link.dataset.wired = '1';
      link.addEventListener('click', openAboutLink);
    });
    const close = byId('btnCloseAbout');
    if (close && !close.dataset.wired) {
      close.dataset.wired = '1';
      close.addEventListener('click', () => modal.classList.remove('active'));
    }
  }

  function usableVersion(value) {
    return typeof value === 'string' && value.trim() ? value.trim() : '';
  }

  async function readCurrentVersion() {
    try {
      const app = pageApi().app;
      if (app && typeof app.getVersion === 'function') {
        const version = usableVersion(await app.getVersion());
        if (version) return version;
      }
    } catch (err) {
      // Try the command itself, then the label.
    }
    try {
      if (typeof window.invoke === 'function') {
        const version = usableVersion(await window.invoke('plugin:app|version'));
        if (version) return version;
      }
    } catch (err) {
      // Fall back to the label.
    }
    const label = byId('aboutVersion');
    const match = label ? VERSION_PATTERN.exec(label.textContent || '') : null;
    return match ? match[0] : UNKNOWN_VERSION;
  }

  // The start-up runs this about 800 ms after the renderer is evaluated.
  async function syncVersionLabels() {
    try {
      const version = await readCurrentVersion();
      if (!version || version === UNKNOWN_VERSION) return;
      const about = byId('aboutVersion');
      if (about) about.textContent = 'Version ' + version;
      const current = byId('updateCurrent');
      if (current) current.textContent = version;
    } catch (err) {
      // The labels keep what they show.
    }
  }

  // ---------------------------------------------------------------------
  // Installation
  // ---------------------------------------------------------------------

  Object.assign(window, {
    refreshMaximizedState,
    wireWindowControls,
    showInputContextMenu,
    toggleHamburgerMenu,
    closeHamburgerMenu,
    closeHamburgerOnClickOutside,
    openAboutModal,
    readCurrentVersion,
    syncVersionLabels,
  });

  // The key block must run before anything else sees the key.
  window.addEventListener('keydown', blockDeveloperKeys, true);
  document.addEventListener('contextmenu', handleContextMenu);
  document.addEventListener('mousedown', handleDragStripPress);
  document.addEventListener('click', handleLinkClick);
  window.addEventListener('beforeunload', endSessionsOnUnload);

  function whenParsed() {
    markShellBody();
    wireWindowControls();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', whenParsed, { once: true });
  else whenParsed();
})(window);
