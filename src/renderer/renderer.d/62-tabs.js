/*
 * The session tab strip of the top bar: one tab per open session in tab
 * order, its overflow arrows and the "All sessions" picker, and the status
 * bar's session text and size label.
 *
 * Publishes on window: renderConnectionTabs, updateTabScrollArrows,
 * scrollTabs, toggleTabPickerPopover, closeTabPickerPopover,
 * refreshConnectionStatus, updateTerminalSize; and activateConnection
 * when the session code has not brought its own.
 */
(function (window) {
  'use strict';

  const { byId, pageState, connections, findRecord, terminalEntry, tryCallPage: callPage } = window.pageAccess;

  const document = window.document;

  const OVERFLOW_SLACK = 4;
  const EDGE_SLACK = 2;
  const ARROW_SETTLE_MS = 250;
  const PICKER_GAP = 4;
  const PICKER_RIGHT_ROOM = 350;

  const DEFAULT_TAB_ICON = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" '
    + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">'
    + '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/></svg>';

  let picker = null; // {element, dismissers} while the picker is open

  // ---------------------------------------------------------------------
  // Shared state and elements
  // ---------------------------------------------------------------------

  function cached(name) {
    const els = window.elements;
    return (els && els[name]) || byId(name);
  }

  function splitView() {
    const s = pageState();
    return s && s.splitView && Array.isArray(s.splitView.slots) ? s.splitView : null;
  }

  // Slotted sessions in pane order, while the workspace exists.
  function workspaceIds() {
    const split = splitView();
    if (!split || !split.enabled) return [];
    return split.slots.filter((id) => id && findRecord(id));
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // ---------------------------------------------------------------------
  // Status bar
  // ---------------------------------------------------------------------

  function sessionLabel(record) {
    if (!record) return '';
    const host = record.host || {};
    return text(record.name || host.name || host.hostname || 'session');
  }

  function refreshConnectionStatus() {
    const connected = connections().filter((c) => c && c.connected);
    const s = pageState();
    const label = sessionLabel(s ? findRecord(s.activeConnectionId) : null);
    let message;
    if (connected.length === 0) message = 'Ready';
    else if (connected.length === 1) message = 'Connected to ' + label;
    else message = connected.length + ' sessions · active: ' + label;
    callPage('updateStatus', message);
  }

  function updateTerminalSize(cols, rows) {
    const label = cached('terminalSize');
    if (label) label.textContent = text(cols) + '×' + text(rows);
  }

  // ---------------------------------------------------------------------
  // The strip
  // ---------------------------------------------------------------------

  function osIconMarkup(hostId) {
    if (typeof window.getOSIcon === 'function') {
      try {
        // Built by the icon code from closed sets of names, not from records.
        return window.getOSIcon(hostId);
      } catch (err) {
        console.warn('getOSIcon failed:', err);
      }
    }
    return DEFAULT_TAB_ICON;
  }

  function buildTab(record, index, marks) {
    const tab = document.createElement('div');
    tab.className = 'connection-tab';
    tab.dataset.connectionId = record.id;
    tab.dataset.index = String(index);
    if (marks.active) tab.classList.add('active');
    if (marks.workspace) tab.classList.add('in-workspace');
    if (marks.first) tab.classList.add('ws-first');
    if (marks.last) tab.classList.add('ws-last');

    const dot = document.createElement('span');
    dot.className = 'status-dot';
    if (record.connecting) dot.classList.add('connecting');
    else if (!record.connected) dot.classList.add('disconnected');
    tab.appendChild(dot);

    if (record.hostId) {
      const icon = document.createElement('span');
      icon.className = 'tab-os-icon';
      icon.innerHTML = osIconMarkup(record.hostId);
      tab.appendChild(icon);
    }

    const name = document.createElement('span');
    name.className = 'tab-name';
    name.textContent = text(record.name);
    tab.title = text(record.name);
    tab.appendChild(name);

    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'close-btn';
    close.title = 'Close session';
    close.setAttribute('aria-label', 'Close session');
    close.textContent = '×';
    tab.appendChild(close);

    wireTab(tab, record.id);
    return tab;
  }

  function wireTab(tab, id) {
    tab.addEventListener('click', (e) => {
      const target = e.target;
      if (target && typeof target.closest === 'function' && target.closest('.close-btn')) {
        e.stopPropagation();
        const closing = callPage('closeConnection', id);
        if (closing && typeof closing.catch === 'function') {
          closing.catch((err) => console.error('Closing the session failed:', err));
        }
        return;
      }
      callPage('switchToView', 'terminal');
      callPage('activateConnection', id);
    });
    tab.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      callPage('showTabContextMenu', e.clientX, e.clientY, id);
    });
    tab.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      callPage('beginTabDrag', e, id, tab);
    });
  }

  function renderConnectionTabs() {
    const strip = cached('connectionTabs');
    if (strip) {
      const scrolled = strip.scrollLeft;
      const s = pageState();
      const active = s && s.currentView === 'terminal' ? s.activeConnectionId : null;
      const workspace = workspaceIds();
      const fresh = document.createDocumentFragment();
      connections().forEach((record, index) => {
        if (!record) return;
        const place = workspace.indexOf(record.id);
        fresh.appendChild(buildTab(record, index, {
          active: !!active && record.id === active,
          workspace: place !== -1,
          first: place === 0,
          last: place !== -1 && place === workspace.length - 1,
        }));
      });
      strip.textContent = '';
      strip.appendChild(fresh);
      // A redraw must not move the strip: put it back where it was at once,
      // not with the strip's smooth scrolling.
      if (strip.scrollLeft !== scrolled) {
        const behavior = strip.style.scrollBehavior;
        strip.style.scrollBehavior = 'auto';
        strip.scrollLeft = scrolled;
        strip.style.scrollBehavior = behavior;
      }
    }
    refreshConnectionStatus();
    window.setTimeout(updateTabScrollArrows, 0);
  }

  // ---------------------------------------------------------------------
  // Overflow
  // ---------------------------------------------------------------------

  function setHidden(el, hidden) {
    if (el) el.classList.toggle('hidden', hidden);
  }

  function updateTabScrollArrows() {
    const strip = cached('connectionTabs');
    const left = byId('btnTabScrollLeft');
    const right = byId('btnTabScrollRight');
    const pickerButton = byId('btnTabPicker');
    if (!strip) return;
    const hiddenWidth = strip.scrollWidth - strip.clientWidth;
    if (!(hiddenWidth > OVERFLOW_SLACK)) {
      setHidden(left, true);
      setHidden(right, true);
      setHidden(pickerButton, true);
      closeTabPickerPopover();
      return;
    }
    setHidden(pickerButton, false);
    setHidden(left, strip.scrollLeft <= EDGE_SLACK);
    setHidden(right, strip.scrollLeft >= hiddenWidth - EDGE_SLACK);
  }

  function scrollTabs(delta) {
    const strip = cached('connectionTabs');
    if (!strip) return;
    const by = Number(delta) || 0;
    if (typeof strip.scrollBy === 'function') strip.scrollBy({ left: by, behavior: 'smooth' });
    else strip.scrollLeft += by;
    window.setTimeout(updateTabScrollArrows, ARROW_SETTLE_MS);
  }

  function scrollTabIntoView(id) {
    const strip = cached('connectionTabs');
    if (!strip) return;
    const tab = Array.from(strip.querySelectorAll('.connection-tab')).find((t) => t.dataset.connectionId === id);
    if (!tab) return;
    const stripBox = strip.getBoundingClientRect();
    const tabBox = tab.getBoundingClientRect();
    const left = strip.scrollLeft + (tabBox.left - stripBox.left) - (strip.clientWidth - tabBox.width) / 2;
    if (typeof strip.scrollTo === 'function') strip.scrollTo({ left: Math.max(0, left), behavior: 'smooth' });
    else strip.scrollLeft = Math.max(0, left);
  }

  // ---------------------------------------------------------------------
  // Session picker
  // ---------------------------------------------------------------------

  function pickerName(record) {
    const host = record.host || {};
    if (record.name) return text(record.name);
    if (host.name) return text(host.name);
    if (host.hostname) return text(host.hostname);
    if (record.isLocal) return text(record.shell || 'Local');
    return 'Session';
  }

  function pickerHost(record) {
    if (record.isLocal) return text(record.shell || 'local');
    if (record.host) return text(record.host.username) + '@' + text(record.host.hostname);
    return '';
  }

  function pickerStatus(record) {
    if (record.connected) return 'connected';
    if (record.connecting) return 'connecting';
    return 'closed';
  }

  function buildPickerRow(record, activeId) {
    const row = document.createElement('div');
    row.className = 'tp-item';
    if (record.id === activeId) row.classList.add('active');
    row.dataset.connectionId = record.id;

    const dot = document.createElement('span');
    dot.className = 'tp-status ' + pickerStatus(record);
    const name = document.createElement('span');
    name.className = 'tp-name';
    name.textContent = pickerName(record);
    const host = document.createElement('span');
    host.className = 'tp-host';
    host.textContent = pickerHost(record);
    row.appendChild(dot);
    row.appendChild(name);
    row.appendChild(host);

    row.addEventListener('click', () => pickSession(record.id));
    return row;
  }

  function pickSession(id) {
    callPage('switchToView', 'terminal');
    callPage('activateConnection', id);
    renderConnectionTabs();
    scrollTabIntoView(id);
    closeTabPickerPopover();
  }

  function placePicker(popover, button) {
    const box = button ? button.getBoundingClientRect() : { left: 0, bottom: 0 };
    const left = Math.min(box.left, window.innerWidth - PICKER_RIGHT_ROOM);
    popover.style.left = Math.max(0, left) + 'px';
    popover.style.top = (box.bottom + PICKER_GAP) + 'px';
  }

  function openTabPickerPopover() {
    const button = byId('btnTabPicker');
    const popover = document.createElement('div');
    popover.id = 'tabPickerPopover';
    popover.className = 'tab-picker-popover';

    const list = connections().filter(Boolean);
    const s = pageState();
    const activeId = s ? s.activeConnectionId : null;
    if (list.length === 0) {
      const empty = document.createElement('div');
      empty.className = 'tp-empty';
      empty.textContent = 'No sessions open';
      popover.appendChild(empty);
    }
    for (const record of list) popover.appendChild(buildPickerRow(record, activeId));

    placePicker(popover, button);
    document.body.appendChild(popover);

    const state = { element: popover, dismissers: null };
    picker = state;

    // After the press that opened it has finished travelling, or that very
    // press would close it again.
    window.setTimeout(() => {
      if (picker !== state) return;
      const onPress = (e) => {
        const target = e.target;
        if (popover.contains(target) || (button && button.contains(target))) return;
        closeTabPickerPopover();
      };
      const onKey = (e) => {
        if (e.key === 'Escape') closeTabPickerPopover();
      };
      document.addEventListener('mousedown', onPress, true);
      document.addEventListener('keydown', onKey, true);
      state.dismissers = () => {
        document.removeEventListener('mousedown', onPress, true);
        document.removeEventListener('keydown', onKey, true);
      };
    }, 0);
  }

  function closeTabPickerPopover() {
    const open = picker;
    picker = null;
    if (open) {
      if (open.dismissers) open.dismissers();
      open.element.remove();
    }
    // One left behind by an earlier page life of this script.
    document.querySelectorAll('.tab-picker-popover').forEach((el) => el.remove());
  }

  function toggleTabPickerPopover() {
    if (picker) closeTabPickerPopover();
    else openTabPickerPopover();
  }

  // ---------------------------------------------------------------------
  // Activation, when the session code does not bring its own
  // ---------------------------------------------------------------------

  const FIT_SOON_MS = 30;
  const FIT_LATER_MS = 150;
  const GRID_REFIT_MS = 80;

  function fitTerminal(id) {
    const entry = terminalEntry(id);
    if (!entry || !entry.fitAddon || typeof entry.fitAddon.fit !== 'function') return;
    try {
      entry.fitAddon.fit();
    } catch (err) {
      // Hidden or disposed: nothing to fit.
    }
  }

  function activateConnectionHere(connectionId) {
    const s = pageState();
    if (!s) return;
    s.activeConnectionId = connectionId;
    refreshConnectionStatus();

    let slotted = false;
    if (typeof window.showConnectionPanes === 'function') {
      slotted = !!window.showConnectionPanes(connectionId);
    } else {
      const box = cached('terminalsContainer');
      if (box) {
        box.querySelectorAll('.terminal-wrapper').forEach((w) => {
          w.classList.toggle('active', w.id === 'terminal-' + connectionId);
        });
      }
    }

    window.setTimeout(() => {
      fitTerminal(connectionId);
      const aiFocused = typeof window.isAiInputFocused === 'function' && window.isAiInputFocused();
      const entry = terminalEntry(connectionId);
      if (!aiFocused && entry && entry.terminal && typeof entry.terminal.focus === 'function') {
        try {
          entry.terminal.focus();
        } catch (err) {
          // A disposed emulator cannot take the focus.
        }
      }
    }, FIT_SOON_MS);
    window.setTimeout(() => fitTerminal(connectionId), FIT_LATER_MS);
    if (slotted) window.setTimeout(() => callPage('refitAllTerminals'), GRID_REFIT_MS);

    renderConnectionTabs();
  }

  // ---------------------------------------------------------------------
  // Installation
  // ---------------------------------------------------------------------

  Object.assign(window, {
    renderConnectionTabs,
    updateTabScrollArrows,
    scrollTabs,
    toggleTabPickerPopover,
    closeTabPickerPopover,
    refreshConnectionStatus,
    updateTerminalSize,
  });
  if (typeof window.activateConnection !== 'function') window.activateConnection = activateConnectionHere;
})(window);
