/*
 * The workspace: up to four sessions side by side in the terminal area,
 * built by dragging session tabs onto the snap overlay, and broadcast typing
 * into every pane of it.
 *
 * Publishes on window: handleSnapDrop, updateSplitViewTerminals,
 * toggleSplitView, toggleBroadcastMode, broadcastToSplitTerminals,
 * refitAllTerminals, snapPositionFromPoint, beginTabDrag,
 * showConnectionPanes (how activating a session shows it: in its grid or
 * alone), removeFromSplitView (compacting the grid when a session closes)
 * and isTerminalReport.
 *
 * Pane visibility is carried by classes and the slot attribute only (the
 * sheet decides what shows), never by inline display values, so whichever
 * code activates a session next finds no stale inline state to undo.
 */
(function (window) {
  'use strict';

  const { byId, pageState, connections, findRecord, terminalEntry, tryCallPage: callPage } = window.pageAccess;

  const document = window.document;

  const MODES = ['split-2h', 'split-2v', 'split-3', 'split-4'];
  const PANE_COUNT = { 'split-2h': 2, 'split-2v': 2, 'split-3': 3, 'split-4': 4 };

  // Where a two-pane drop puts the dragged session and its partner.
  const SNAP_PLACEMENT = {
    left: { mode: 'split-2h', dropped: 0, partner: 1 },
    right: { mode: 'split-2h', dropped: 1, partner: 0 },
    top: { mode: 'split-2v', dropped: 0, partner: 1 },
    bottom: { mode: 'split-2v', dropped: 1, partner: 0 },
  };

  const SNAP_HINTS = {
    '': 'Drop on a side to split',
    left: 'Split left ←',
    right: 'Split right →',
    top: 'Split top ↑',
    bottom: 'Split bottom ↓',
  };

  const DRAG_START_DISTANCE = 12;
  const GHOST_OFFSET = 12;
  const SETTLE_REFITS = [50, 200, 500];
  const LAYOUT_REFIT = 50;

  const WORKSPACE_FULL = 'Workspace is full (max 4 sessions). Close one first.';
  const SPLIT_HINT = 'Drag a session tab onto the terminal area to start a workspace';

  const BROADCAST_ON_TITLE = 'Broadcast ON (typing synced to all terminals)';
  const BROADCAST_OFF_TITLE = 'Broadcast OFF';
  const BROADCAST_ON_TOAST = 'Broadcast mode ON - typing synced to all terminals';
  const BROADCAST_OFF_TOAST = 'Broadcast mode OFF';

  const CHAIN_ICON = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" '
    + 'stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">'
    + '<path d="M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7"/>'
    + '<path d="M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7"/></svg>';
  const UNSPLIT_ICON = '<svg width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" '
    + 'stroke-width="2.2" stroke-linecap="round" aria-hidden="true"><path d="M18 6L6 18M6 6l12 12"/></svg>';

  // ---------------------------------------------------------------------
  // Shared state and elements
  // ---------------------------------------------------------------------

  // The split record, repaired in place when something left it malformed:
  // the layout code indexes the four slots without further checks.
  function splitState() {
    const s = pageState();
    if (!s) return { enabled: false, mode: 'split-4', slots: [null, null, null, null], broadcastMode: false };
    if (!s.splitView || typeof s.splitView !== 'object') {
      s.splitView = { enabled: false, mode: 'split-4', slots: [null, null, null, null], broadcastMode: false };
    }
    const split = s.splitView;
    if (!Array.isArray(split.slots)) split.slots = [null, null, null, null];
    while (split.slots.length < 4) split.slots.push(null);
    if (!MODES.includes(split.mode)) split.mode = 'split-4';
    return split;
  }

  function activeId() {
    const s = pageState();
    return s ? s.activeConnectionId : null;
  }

  function terminalEntries() {
    const s = pageState();
    if (!s || !s.terminals) return [];
    return s.terminals instanceof Map ? Array.from(s.terminals.values()) : Object.values(s.terminals);
  }

  function container() {
    const cached = window.elements && window.elements.terminalsContainer;
    return cached || byId('terminalsContainer');
  }

  // Badge and chain float over the grid, so they live beside it, not in it.
  function decorationHost() {
    const box = container();
    return byId('terminalView') || (box && box.parentNode) || null;
  }

  function wrappers() {
    const box = container();
    return box ? Array.from(box.querySelectorAll('.terminal-wrapper')) : [];
  }

  function wrapperOf(id) {
    return byId(`terminal-${id}`);
  }

  function idOfWrapper(wrapper) {
    const id = wrapper && wrapper.id ? wrapper.id : '';
    return id.indexOf('terminal-') === 0 ? id.slice('terminal-'.length) : '';
  }

  function aiHasFocus() {
    return typeof window.isAiInputFocused === 'function' && window.isAiInputFocused();
  }

  function focusTerminal(id) {
    if (aiHasFocus()) return;
    const entry = terminalEntry(id);
    if (entry && entry.terminal && typeof entry.terminal.focus === 'function') {
      try {
        entry.terminal.focus();
      } catch (err) {
        // A disposed emulator cannot take the focus; nothing to do.
      }
    }
  }

  function filledSlots(split) {
    return split.slots.filter(Boolean);
  }

  // ---------------------------------------------------------------------
  // Fitting
  // ---------------------------------------------------------------------

  function refitAllTerminals() {
    for (const entry of terminalEntries()) {
      if (!entry || !entry.fitAddon || typeof entry.fitAddon.fit !== 'function') continue;
      try {
        entry.fitAddon.fit();
      } catch (err) {
        // A hidden wrapper has no size to fit to.
      }
    }
  }

  // Grid changes animate and settle over a few frames; fitting once is not
  // enough to catch the final pane sizes.
  function refitWhileSettling() {
    for (const delay of SETTLE_REFITS) window.setTimeout(refitAllTerminals, delay);
  }

  // ---------------------------------------------------------------------
  // Grid layout
  // ---------------------------------------------------------------------

  function setGridClasses(mode) {
    const box = container();
    if (!box) return;
    box.classList.remove(...MODES);
    box.classList.add('split-view', mode);
  }

  function clearGridClasses() {
    const box = container();
    if (!box) return;
    box.classList.remove('split-view', ...MODES);
  }

  function removeDecorations() {
    const host = decorationHost();
    const box = container();
    for (const root of [host, box]) {
      if (!root) continue;
      root.querySelectorAll('.workspace-badge, .split-chain, .split-placeholder').forEach((el) => el.remove());
    }
  }

  function setDecorationsHidden(hidden) {
    const host = decorationHost();
    if (!host) return;
    host.querySelectorAll('.workspace-badge, .split-chain').forEach((el) => el.classList.toggle('hidden', hidden));
  }

  function clearPaneMarks(wrapper) {
    wrapper.removeAttribute('data-slot-index');
    wrapper.style.order = '';
    wrapper.style.removeProperty('display');
    wrapper.classList.remove('active');
    wrapper.querySelectorAll(':scope > .split-label').forEach((el) => el.remove());
  }

  function addBadge(count) {
    const host = decorationHost();
    if (!host) return;
    const badge = document.createElement('div');
    badge.className = 'workspace-badge';
    const text = document.createElement('span');
    text.className = 'workspace-badge-text';
    text.textContent = 'Workspace · ' + count + ' sessions joined';
    const unsplit = document.createElement('button');
    unsplit.type = 'button';
    unsplit.className = 'workspace-unsplit';
    unsplit.title = 'Unsplit';
    unsplit.setAttribute('aria-label', 'Unsplit');
    unsplit.innerHTML = UNSPLIT_ICON;
    unsplit.addEventListener('click', (e) => {
      e.stopPropagation();
      toggleSplitView();
    });
    badge.appendChild(text);
    badge.appendChild(unsplit);
    host.appendChild(badge);
  }

  function addChain(mode) {
    const host = decorationHost();
    if (!host) return;
    const chain = document.createElement('div');
    chain.className = mode === 'split-2v' ? 'split-chain split-chain-vertical' : 'split-chain';
    chain.innerHTML = CHAIN_ICON;
    host.appendChild(chain);
  }

  function addLabel(wrapper, id, slot) {
    const record = findRecord(id);
    const label = document.createElement('div');
    label.className = 'split-label';
    label.textContent = record && record.name ? String(record.name) : 'Terminal ' + (slot + 1);
    wrapper.appendChild(label);
  }

  // Keeps an empty pane's cell in the grid so the others keep their places.
  function addPlaceholder(slot) {
    const box = container();
    if (!box) return;
    const empty = document.createElement('div');
    empty.className = 'split-placeholder';
    empty.dataset.slotIndex = String(slot);
    empty.style.order = String(slot);
    box.appendChild(empty);
  }

  // Bound once per wrapper; the checks run at event time, so the handlers
  // stay right however often the grid is laid out again.
  function bindPane(wrapper) {
    if (wrapper.dataset.splitBound === '1') return;
    wrapper.dataset.splitBound = '1';
    wrapper.addEventListener('click', (e) => {
      if (e.target && typeof e.target.closest === 'function' && e.target.closest('.split-label')) return;
      activatePane(wrapper, true);
    });
    wrapper.addEventListener('focusin', () => activatePane(wrapper, false));
  }

  function activatePane(wrapper, focus) {
    const split = splitState();
    if (!split.enabled || !wrapper.hasAttribute('data-slot-index')) return;
    const id = idOfWrapper(wrapper);
    if (!id || id === activeId()) return;
    callPage('activateConnection', id);
    callPage('renderConnectionTabs');
    if (focus) focusTerminal(id);
  }

  function updateSplitViewTerminals() {
    const split = splitState();
    if (!split.enabled) return;
    removeDecorations();
    for (const wrapper of wrappers()) clearPaneMarks(wrapper);

    addBadge(filledSlots(split).length);
    if (split.mode === 'split-2h' || split.mode === 'split-2v') addChain(split.mode);

    const active = activeId();
    const panes = PANE_COUNT[split.mode] || 2;
    for (let slot = 0; slot < panes; slot++) {
      const id = split.slots[slot];
      const wrapper = id ? wrapperOf(id) : null;
      if (!wrapper) {
        addPlaceholder(slot);
        continue;
      }
      wrapper.setAttribute('data-slot-index', String(slot));
      wrapper.style.order = String(slot);
      if (id === active) wrapper.classList.add('active');
      addLabel(wrapper, id, slot);
      bindPane(wrapper);
    }
    window.setTimeout(refitAllTerminals, LAYOUT_REFIT);
  }

  // What activating a session shows: its grid when it sits in one (the
  // grid comes back unchanged), else the session alone, keeping the grid
  // for later. Answers whether the session is slotted.
  function showConnectionPanes(connectionId) {
    const split = splitState();
    const slotted = split.enabled && !!connectionId && split.slots.includes(connectionId);
    if (slotted) {
      setGridClasses(split.mode);
      updateSplitViewTerminals();
      return true;
    }
    if (split.enabled) {
      clearGridClasses();
      setDecorationsHidden(true);
      const box = container();
      if (box) box.querySelectorAll('.split-placeholder').forEach((el) => el.remove());
    }
    for (const wrapper of wrappers()) {
      wrapper.style.removeProperty('display');
      wrapper.classList.toggle('active', idOfWrapper(wrapper) === connectionId);
    }
    return false;
  }

  function toggleSplitView() {
    const split = splitState();
    if (!split.enabled) {
      callPage('updateStatus', SPLIT_HINT);
      return;
    }
    split.enabled = false;
    clearGridClasses();
    removeDecorations();
    for (let i = 0; i < split.slots.length; i++) split.slots[i] = null;

    const s = pageState();
    let shown = activeId();
    if (!shown || !findRecord(shown)) {
      const first = connections().find((c) => c && c.connected);
      shown = first ? first.id : null;
      if (s) s.activeConnectionId = shown;
    }
    for (const wrapper of wrappers()) {
      clearPaneMarks(wrapper);
      if (shown && idOfWrapper(wrapper) === shown) wrapper.classList.add('active');
    }
    callPage('renderConnectionTabs');
    refitWhileSettling();
  }

  // For closing a session: drop it from the grid and close the gap; with
  // one pane or none left the workspace ends.
  function removeFromSplitView(connectionId) {
    const split = splitState();
    const rest = split.slots.filter((id) => id && id !== connectionId);
    for (let i = 0; i < split.slots.length; i++) split.slots[i] = rest[i] || null;
    if (!split.enabled) return;
    if (rest.length <= 1) {
      toggleSplitView();
      return;
    }
    if (rest.length === 2) split.mode = split.mode === 'split-2v' ? 'split-2v' : 'split-2h';
    else split.mode = rest.length === 3 ? 'split-3' : 'split-4';
    const active = activeId();
    // A grid kept in the background while another session shows alone is
    // laid out when one of its sessions is activated again.
    if (active && active !== connectionId && !split.slots.includes(active) && findRecord(active)) return;
    setGridClasses(split.mode);
    updateSplitViewTerminals();
  }

  // ---------------------------------------------------------------------
  // Dropping a session onto the snap overlay
  // ---------------------------------------------------------------------

  function partnerFor(draggedId) {
    const active = activeId();
    if (active && active !== draggedId && findRecord(active)) return active;
    const other = connections().find((c) => c && c.id !== draggedId && c.connected);
    return other ? other.id : null;
  }

  function handleSnapDrop(position, connectionId) {
    const placement = SNAP_PLACEMENT[position];
    if (!placement || !connectionId || !findRecord(connectionId)) return false;
    const split = splitState();
    const slots = split.slots;

    const others = slots.filter((id) => id && id !== connectionId).length;
    let mode = placement.mode;
    if (split.enabled && others >= 2) mode = others === 2 ? 'split-3' : 'split-4';

    if (mode === 'split-3' || mode === 'split-4') {
      // The drop side only matters for two panes; a newcomer takes the
      // first free pane.
      if (!slots.includes(connectionId)) {
        const free = slots.indexOf(null);
        if (free === -1 || free >= PANE_COUNT[mode]) {
          callPage('showNotification', WORKSPACE_FULL, 'warn');
          return false;
        }
        slots[free] = connectionId;
      }
    } else {
      const partner = partnerFor(connectionId);
      if (partner && partner !== connectionId) slots[placement.partner] = partner;
      const current = slots.indexOf(connectionId);
      if (current !== -1 && current !== placement.dropped) slots[current] = slots[placement.dropped];
      slots[placement.dropped] = connectionId;
      // Two panes hold exactly these two.
      for (let i = 2; i < slots.length; i++) slots[i] = null;
    }

    split.enabled = true;
    split.mode = mode;
    setGridClasses(mode);
    updateSplitViewTerminals();
    callPage('renderConnectionTabs');
    refitWhileSettling();
    return true;
  }

  // ---------------------------------------------------------------------
  // Snap overlay
  // ---------------------------------------------------------------------

  function snapParts() {
    const overlay = byId('snapOverlay');
    if (!overlay) return null;
    // Made here, not in the markup: found through the overlay they live in.
    let capture = overlay.querySelector('.snap-capture');
    let preview = overlay.querySelector('.snap-preview');
    let hint = overlay.querySelector('.snap-hint');
    if (!capture) {
      capture = document.createElement('div');
      capture.id = 'snapCapture';
      capture.className = 'snap-capture';
      capture.setAttribute('data-position', '');
      overlay.appendChild(capture);
    }
    if (!preview) {
      preview = document.createElement('div');
      preview.id = 'snapPreview';
      preview.className = 'snap-preview';
      overlay.appendChild(preview);
    }
    if (!hint) {
      hint = document.createElement('div');
      hint.id = 'snapHint';
      hint.className = 'snap-hint';
      hint.textContent = SNAP_HINTS[''];
      overlay.appendChild(hint);
    }
    return { overlay, capture, preview, hint };
  }

  function setSnapPosition(position) {
    const parts = snapParts();
    if (!parts) return;
    const pos = Object.prototype.hasOwnProperty.call(SNAP_HINTS, position) ? position : '';
    parts.capture.setAttribute('data-position', pos);
    parts.hint.textContent = SNAP_HINTS[pos];
  }

  function showSnapOverlay() {
    const parts = snapParts();
    if (!parts) return false;
    setSnapPosition('');
    parts.overlay.classList.remove('hidden');
    parts.overlay.classList.add('active');
    return true;
  }

  function hideSnapOverlay() {
    const parts = snapParts();
    if (!parts) return;
    parts.overlay.classList.remove('active');
    parts.overlay.classList.add('hidden');
    setSnapPosition('');
  }

  // The half of the capture surface a point leans to most; a diagonal tie
  // goes to top or bottom.
  function snapPositionFromPoint(rect, x, y) {
    const halfW = rect.width / 2;
    const halfH = rect.height / 2;
    if (!(halfW > 0) || !(halfH > 0)) return '';
    const dx = (x - rect.left - halfW) / halfW;
    const dy = (y - rect.top - halfH) / halfH;
    if (Math.abs(dx) > Math.abs(dy)) return dx < 0 ? 'left' : 'right';
    return dy < 0 ? 'top' : 'bottom';
  }

  function pointInside(rect, x, y) {
    return x >= rect.left && x <= rect.left + rect.width && y >= rect.top && y <= rect.top + rect.height;
  }

  function captureRect() {
    const parts = snapParts();
    if (!parts) return null;
    const r = parts.capture.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }

  // ---------------------------------------------------------------------
  // Dragging a session tab
  // ---------------------------------------------------------------------

  let activeDrag = null;

  function beginTabDrag(event, connectionId, tab) {
    if (!event || event.button !== 0 || !connectionId) return;
    const target = event.target;
    if (target && typeof target.closest === 'function' && target.closest('.close-btn')) return;
    if (activeDrag) activeDrag.finish(null);

    const startX = event.clientX;
    const startY = event.clientY;
    const othersConnected = connections().filter((c) => c && c.id !== connectionId && c.connected).length;
    let started = false;
    let ghost = null;
    let overlayShown = false;

    function startDrag() {
      started = true;
      if (tab) tab.classList.add('dragging');
      ghost = document.createElement('div');
      ghost.className = 'tab-drag-ghost';
      const record = findRecord(connectionId);
      ghost.textContent = record && record.name ? String(record.name) : 'Session';
      document.body.appendChild(ghost);
      const s = pageState();
      if (othersConnected >= 1 && s && s.currentView === 'terminal') overlayShown = showSnapOverlay();
    }

    function onMove(e) {
      if (!started) {
        if (Math.hypot(e.clientX - startX, e.clientY - startY) < DRAG_START_DISTANCE) return;
        startDrag();
      }
      ghost.style.left = (e.clientX + GHOST_OFFSET) + 'px';
      ghost.style.top = (e.clientY + GHOST_OFFSET) + 'px';
      if (overlayShown) {
        const rect = captureRect();
        if (rect) setSnapPosition(snapPositionFromPoint(rect, e.clientX, e.clientY));
      }
    }

    function onEnd(e) {
      finish(e);
    }

    function finish(e) {
      document.removeEventListener('pointermove', onMove, true);
      document.removeEventListener('pointerup', onEnd, true);
      document.removeEventListener('pointercancel', onEnd, true);
      if (activeDrag === drag) activeDrag = null;
      if (!started) return;
      if (ghost) ghost.remove();
      if (tab) tab.classList.remove('dragging');
      swallowNextClick();
      if (!overlayShown) return;
      let position = '';
      const rect = captureRect();
      if (e && rect && pointInside(rect, e.clientX, e.clientY)) {
        position = snapPositionFromPoint(rect, e.clientX, e.clientY);
      }
      hideSnapOverlay();
      if (position) handleSnapDrop(position, connectionId);
    }

    const drag = { finish };
    activeDrag = drag;
    document.addEventListener('pointermove', onMove, true);
    document.addEventListener('pointerup', onEnd, true);
    document.addEventListener('pointercancel', onEnd, true);
  }

  // The release that ends a drag must not also count as a click on the tab.
  function swallowNextClick() {
    function swallow(e) {
      e.stopPropagation();
      e.preventDefault();
    }
    window.addEventListener('click', swallow, true);
    window.setTimeout(() => window.removeEventListener('click', swallow, true), 0);
  }

  // ---------------------------------------------------------------------
  // Broadcast typing
  // ---------------------------------------------------------------------

  // The emulator's answers to queries of the program it runs (device
  // attributes, cursor and status reports, mode and window reports, colour
  // and DCS answers) and its mouse and focus reports come out of the same
  // input stream as typing. They belong to the pane whose program asked;
  // echoed into the others they would land as garbage on their command
  // lines. A cursor report is indistinguishable from a modified F3 key; the
  // lost broadcast of that key is the smaller harm.
  const REPORT = new RegExp('^(?:'
    + [
      '\\x1b\\[[?>=]?[\\d;]*c', // device attributes
      '\\x1b\\[\\??\\d+;\\d+(?:;\\d+)?R', // cursor position
      '\\x1b\\[\\??[\\d;]*n', // device status
      '\\x1b\\[<\\d+;\\d+;\\d+[Mm]', // SGR mouse
      '\\x1b\\[\\d+;\\d+;\\d+M', // urxvt mouse
      '\\x1b\\[M[\\s\\S]{3}', // X10 mouse
      '\\x1b\\[[IO]', // focus in / out
      '\\x1b\\[\\??[\\d;]+\\$y', // mode report
      '\\x1b\\[[\\d;]+t', // window report
      '\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\)', // OSC answer
      '\\x1bP[^\\x1b]*\\x1b\\\\', // DCS answer
    ].join('|')
    + ')+$');

  function isTerminalReport(data) {
    return typeof data === 'string' && data.length > 0 && REPORT.test(data);
  }

  function sessionKind(id) {
    const record = findRecord(id);
    if (record && record.isSerial) return 'serial';
    const entry = terminalEntry(id);
    if ((record && record.isLocal) || (entry && entry.isLocal)) return 'local';
    return 'ssh';
  }

  const FAST_WRITERS = {
    ssh: ['sshWriteFast', 'ssh_write'],
    local: ['localTerminalWriteFast', 'local_terminal_write'],
    serial: ['serialWriteFast', 'serial_write'],
  };

  function dropFailure(result) {
    if (result && typeof result.then === 'function') result.then(null, () => {});
  }

  // Keystroke writes are not awaited and their failures are dropped.
  function writeFast(id, data) {
    const [method, command] = FAST_WRITERS[sessionKind(id)];
    const bridge = window.api || {};
    try {
      if (typeof bridge[method] === 'function') {
        dropFailure(bridge[method](id, data));
      } else if (typeof window.invoke === 'function') {
        dropFailure(window.invoke(command, { connectionId: id, data: data }));
      }
    } catch (err) {
      // Dropped like any failed keystroke write.
    }
  }

  function broadcastToSplitTerminals(data, sourceConnectionId) {
    const split = splitState();
    if (!split.enabled || !split.broadcastMode) return;
    const slotted = filledSlots(split);
    if (slotted.length <= 1) return;
    // Typing in a session shown outside its grid stays in that session.
    if (!slotted.includes(sourceConnectionId)) return;
    if (typeof data !== 'string' || data === '' || isTerminalReport(data)) return;
    const sent = new Set();
    for (const id of slotted) {
      if (id === sourceConnectionId || sent.has(id)) continue;
      sent.add(id);
      if (!terminalEntry(id)) continue;
      writeFast(id, data);
    }
  }

  function toggleBroadcastMode() {
    const split = splitState();
    split.broadcastMode = !split.broadcastMode;
    const on = split.broadcastMode;
    const button = byId('btnBroadcast');
    if (button) {
      button.classList.toggle('active', on);
      button.style.color = on ? 'var(--accent)' : '';
      button.title = on ? BROADCAST_ON_TITLE : BROADCAST_OFF_TITLE;
    }
    callPage('showNotification', on ? BROADCAST_ON_TOAST : BROADCAST_OFF_TOAST, 'info');
  }

  // ---------------------------------------------------------------------
  // Installation
  // ---------------------------------------------------------------------

  Object.assign(window, {
    handleSnapDrop,
    updateSplitViewTerminals,
    toggleSplitView,
    toggleBroadcastMode,
    broadcastToSplitTerminals,
    refitAllTerminals,
    snapPositionFromPoint,
    beginTabDrag,
    showConnectionPanes,
    removeFromSplitView,
    isTerminalReport,
  });

  function whenParsed() {
    snapParts();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', whenParsed, { once: true });
  else whenParsed();
})(window);
