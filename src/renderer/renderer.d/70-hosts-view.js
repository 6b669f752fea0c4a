/*
 * The hosts view: group cards, the host grid with its search and group
 * filter, dragging a host card onto a group, and the host details panel.
 *
 * Publishes on window: renderGroups, openGroupModal, closeGroupModal,
 * saveGroup, deleteGroup, renderHosts, setupHostCardDragToGroup,
 * renderGroupFilterPill, getInitials, filterHosts, selectHost, editHost,
 * showHostDetails, saveHostDetails, hideHostDetails, and the small record
 * rules the host editor shares: safeGroupColor, hostTargetProblem,
 * reloadCatalogue, loadEditorKeys.
 *
 * The grid can hold many thousands of cards, so it is drawn as one markup
 * string and its events are handled once on the grid, not per card.
 */
(function (window) {
  'use strict';

  const { byId, api, callPage, pageState, hosts, groups, findHost, errorMessage, alertError } = window.pageAccess;
  const document = window.document;

  const DEFAULT_GROUP_COLOR = '#22d3ee';
  const GROUP_COLORS = [
    ['Cyan', '#22d3ee'],
    ['Sky', '#38bdf8'],
    ['Blue', '#3b82f6'],
    ['Teal', '#14b8a6'],
    ['Emerald', '#10b981'],
    ['Amber', '#f59e0b'],
    ['Orange', '#f97316'],
    ['Rose', '#f43f5e'],
    ['Slate', '#64748b'],
  ];
  const DRAG_THRESHOLD_PX = 8;
  const SWALLOW_CLICK_MS = 60;
  const STATUS_RESTORE_MS = 1800;
  const CARD_BATCH = 300;

  const FOLDER_ICON = '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/></svg>';
  const RUN_ICON = '<svg width="13" height="13" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true"><path d="M7 4v16l13-8z"/></svg>';
  const EDIT_ICON = '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/></svg>';
  const DELETE_ICON = '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 6h18M8 6V4h8v2M6 6l1 14a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-14"/></svg>';

  const esc = (value) => window.escapeHtml(value);

  // The text the grid was last drawn with, so redraws from other parts of
  // the page (a session opening, a detected system) keep the search.
  let currentSearch = '';
  // id -> host of the cards on the grid; the grid's delegated handlers
  // look cards up here.
  let drawnHosts = new Map();
  let gridWired = false;

  // ---------------------------------------------------------------------
  // Record rules shared with the host editor
  // ---------------------------------------------------------------------

  // Colours reach inline styles, so only the one form the tints can use
  // gets through; anything else draws in the default colour.
  function safeGroupColor(color) {
    return typeof color === 'string' && /^#[0-9a-fA-F]{6}$/.test(color) ? color : DEFAULT_GROUP_COLOR;
  }

  function rgba(color, alpha) {
    const hex = safeGroupColor(color);
    const r = parseInt(hex.slice(1, 3), 16);
    const g = parseInt(hex.slice(3, 5), 16);
    const b = parseInt(hex.slice(5, 7), 16);
    return `rgba(${r}, ${g}, ${b}, ${alpha})`;
  }

  // The system client takes the host and user names as arguments: a name
  // that starts with "-" would be read as an option, and blanks or control
  // characters have no place in either. Answers the message, or null.
  function fieldProblem(label, value) {
    const text = value == null ? '' : String(value);
    if (text === '') return `${label} is required.`;
    if (text.charAt(0) === '-') return `${label} must not begin with "-".`;
    if (/[\s\x00-\x1f\x7f-\x9f]/.test(text)) return `${label} must not contain spaces or control characters.`;
    return null;
  }

  function hostTargetProblem(host) {
    if (!host || typeof host !== 'object') return 'No host given.';
    return fieldProblem('Hostname', host.hostname) || fieldProblem('Username', host.username);
  }

  // ---------------------------------------------------------------------
  // Small helpers
  // ---------------------------------------------------------------------

  function findGroup(id) {
    return groups().find((g) => g && g.id === id) || null;
  }

  function uploadCloudCopy() {
    callPage('autoSyncToCloud');
  }

  function setStatus(text) {
    if (typeof window.updateStatus === 'function') window.updateStatus(text);
  }

  function newRecordId(prefix) {
    return prefix + Date.now().toString(36) + '_' + Math.random().toString(36).slice(2, 8);
  }

  function portOf(value) {
    const port = parseInt(value, 10);
    return Number.isFinite(port) && port > 0 && port <= 65535 ? port : 22;
  }

  async function reloadCatalogue({ hostsToo = true, groupsToo = true } = {}) {
    const bridge = api();
    const s = pageState();
    if (hostsToo) s.hosts = await bridge.getHosts();
    if (groupsToo) s.groups = await bridge.getGroups();
  }

  function redrawAll() {
    renderGroups();
    renderHosts(currentSearch);
  }

  // The keychain list the editors offer. The keychain view owns the list in
  // memory; while it is not part of the page the bridge is asked directly.
  let ownKeys = [];
  async function loadEditorKeys() {
    if (typeof window.loadKeychainData === 'function') {
      try {
        await window.loadKeychainData();
      } catch (err) {
        console.warn('Keychain not loaded:', err);
      }
      const ks = window.keychainState;
      return ks && Array.isArray(ks.keys) ? ks.keys : [];
    }
    const bridge = api();
    if (typeof bridge.getKeychain === 'function') {
      try {
        const list = await bridge.getKeychain();
        ownKeys = Array.isArray(list) ? list : [];
      } catch (err) {
        console.warn('Keychain not loaded:', err);
      }
    }
    return ownKeys;
  }

  function heldKeys() {
    const ks = window.keychainState;
    if (ks && Array.isArray(ks.keys) && typeof window.loadKeychainData === 'function') return ks.keys;
    return ownKeys;
  }

  function isKeyEntry(entry) {
    if (!entry || typeof entry !== 'object' || !entry.content || typeof entry.content !== 'string') return false;
    return entry.type === 'key' || entry.type === 'private-key' || entry.type === undefined || entry.type === null || entry.type === '';
  }

  // ---------------------------------------------------------------------
  // Groups
  // ---------------------------------------------------------------------

  function groupJobBadge(group) {
    const find = window.findLatestJobForGroup;
    if (typeof find !== 'function') return '';
    let job = null;
    try {
      job = find(group.id);
    } catch (_) {
      return '';
    }
    if (!job) return '';
    if (job.status === 'running') {
      const n = Array.isArray(job.targets) ? job.targets.length : 0;
      const title = `Multi-exec running on ${n} ${n <= 1 ? 'host' : 'hosts'}. Click to view.`;
      return `<button type="button" class="group-job-badge running" title="${esc(title)}"><span class="group-job-spinner"></span>${n}</button>`;
    }
    if ((job.status === 'done' || job.status === 'error' || job.status === 'failed') && !job.acknowledged) {
      const results = Array.isArray(job.results) ? job.results : [];
      const good = results.filter((r) => r && r.exitCode === 0 && !r.error).length;
      const allGood = job.status === 'done' && results.length > 0 && good === results.length;
      const mark = allGood ? '<span style="color:#4ade80">✓</span>' : '<span style="color:#f87171">✗</span>';
      const count = good === results.length ? String(good) : `${good}/${results.length}`;
      return `<button type="button" class="group-job-badge" title="Click to view results">${mark} ${count}</button>`;
    }
    return '';
  }

  function groupCardMarkup(group, count, activeId) {
    const color = safeGroupColor(group.color);
    const active = group.id === activeId;
    const style = [`border-left: 3px solid ${color}`];
    if (active) style.push(`box-shadow: 0 0 0 1px ${color}, 0 0 16px ${rgba(color, 0.32)}`);
    const iconStyle = `background: linear-gradient(135deg, ${rgba(color, 0.22)}, ${rgba(color, 0.06)}); border: 1px solid ${rgba(color, 0.5)}; color: ${color}`;
    return `<div class="group-card group-drop-target${active ? ' group-card-active-filter' : ''}" data-group-id="${esc(group.id)}" data-drop-group-id="${esc(group.id)}" title="Click to filter hosts by this group" style="${style.join('; ')}">`
      + groupJobBadge(group)
      + `<div class="group-icon" style="${iconStyle}">${FOLDER_ICON}</div>`
      + '<div class="group-info">'
      + `<h3 class="group-name">${esc(group.name)}</h3>`
      + `<span class="group-count">${count} ${count === 1 ? 'host' : 'hosts'}</span>`
      + '</div>'
      + '<div class="group-actions">'
      + `<button type="button" class="btn-run-group" title="Run command on all hosts in group">${RUN_ICON}</button>`
      + `<button type="button" class="btn-edit-group" title="Edit">${EDIT_ICON}</button>`
      + `<button type="button" class="btn-delete-group" title="Delete">${DELETE_ICON}</button>`
      + '</div>'
      + '</div>';
  }

  function renderGroups() {
    const grid = byId('groupsGrid');
    const section = byId('groupsSection');
    if (!grid) return;
    wireGroupsGrid(grid);
    const list = groups().filter((g) => g && typeof g === 'object');
    if (list.length === 0) {
      grid.innerHTML = '';
      if (section) section.classList.add('hidden');
      return;
    }
    if (section) section.classList.remove('hidden');
    const countEl = byId('groupsCount');
    if (countEl) countEl.textContent = String(list.length);

    const counts = new Map();
    for (const h of hosts()) {
      if (h && h.groupId) counts.set(h.groupId, (counts.get(h.groupId) || 0) + 1);
    }
    const activeId = pageState().activeGroupFilter;
    grid.innerHTML = list.map((g) => groupCardMarkup(g, counts.get(g.id) || 0, activeId)).join('');
  }

  let groupsGridWired = false;
  function wireGroupsGrid(grid) {
    if (groupsGridWired) return;
    groupsGridWired = true;
    grid.addEventListener('click', (e) => {
      const card = e.target.closest('.group-card');
      if (!card || !grid.contains(card)) return;
      const group = findGroup(card.dataset.groupId);
      if (!group) return;
      if (e.target.closest('.btn-run-group, .group-job-badge')) {
        e.stopPropagation();
        callPage('openMultiExecModal', group.id);
        return;
      }
      if (e.target.closest('.btn-edit-group')) {
        e.stopPropagation();
        openGroupModal(group);
        return;
      }
      if (e.target.closest('.btn-delete-group')) {
        e.stopPropagation();
        confirmDeleteGroup(group);
        return;
      }
      const s = pageState();
      s.activeGroupFilter = s.activeGroupFilter === group.id ? null : group.id;
      redrawAll();
    });
  }

  async function confirmDeleteGroup(group) {
    const yes = await window.showConfirm(`Delete group "${group.name}"?`, {
      title: 'Delete group',
      detail: 'Hosts in this group will become ungrouped.',
      okText: 'Delete',
      danger: true,
    });
    if (yes) await deleteGroup(group.id);
  }

  function openGroupModal(group) {
    const modal = byId('groupModal');
    if (!modal) return;
    const form = byId('groupForm');
    if (form) form.reset();
    const select = byId('groupColor');
    if (select && select.options.length === 0) {
      select.innerHTML = GROUP_COLORS.map(([label, value]) => `<option value="${value}">${label}</option>`).join('');
    }
    const title = byId('groupModalTitle');
    if (title) title.textContent = group ? 'Edit Group' : 'New Group';
    byId('groupId').value = group && group.id ? group.id : '';
    byId('groupName').value = group && group.name ? group.name : '';
    const color = group ? safeGroupColor(group.color) : DEFAULT_GROUP_COLOR;
    if (select) {
      // A stored colour outside the offered nine is still kept on save.
      if (![...select.options].some((o) => o.value === color)) {
        const option = document.createElement('option');
        option.value = color;
        option.textContent = color;
        select.appendChild(option);
      }
      select.value = color;
    }
    modal.classList.add('active');
    setTimeout(() => {
      const name = byId('groupName');
      if (name && modal.classList.contains('active')) name.focus();
    }, 50);
  }

  function closeGroupModal() {
    const modal = byId('groupModal');
    if (modal) modal.classList.remove('active');
    const form = byId('groupForm');
    if (form) form.reset();
  }

  async function saveGroup() {
    const idField = byId('groupId');
    const name = String((byId('groupName') || {}).value || '').trim();
    const color = safeGroupColor((byId('groupColor') || {}).value);
    if (!name) {
      await window.showAlert('Please enter a group name');
      return;
    }
    const id = idField && idField.value ? idField.value : newRecordId('g_');
    // Other fields of a stored group (set by sync or agents) stay.
    const base = findGroup(id) || {};
    const record = Object.assign({}, base, { id, name, color });
    try {
      await api().saveGroup(record);
      await reloadCatalogue({ hostsToo: false });
      renderGroups();
      closeGroupModal();
      uploadCloudCopy();
    } catch (err) {
      console.error('Failed to save group:', err);
      await alertError('Failed to save group');
    }
  }

  async function deleteGroup(groupId) {
    const bridge = api();
    try {
      for (const host of hosts().filter((h) => h && h.groupId === groupId)) {
        await bridge.saveHost(Object.assign({}, host, { groupId: null }));
      }
      await bridge.deleteGroup(groupId);
      // A filter on a group that is gone would show an empty grid with no
      // pill to clear it.
      const s = pageState();
      if (s.activeGroupFilter === groupId) s.activeGroupFilter = null;
      await reloadCatalogue();
      redrawAll();
      uploadCloudCopy();
    } catch (err) {
      console.error('Failed to delete group:', err);
      await alertError('Failed to delete group');
    }
  }

  // ---------------------------------------------------------------------
  // Host grid
  // ---------------------------------------------------------------------

  function renderGroupFilterPill(group) {
    const pill = byId('groupFilterPill');
    if (!pill) return;
    if (!group) {
      pill.classList.add('hidden');
      pill.textContent = '';
      return;
    }
    pill.style.setProperty('--group-color', safeGroupColor(group.color));
    pill.innerHTML = `<span>Filtered by group:</span> <strong>${esc(group.name)}</strong>`
      + '<button type="button" class="group-filter-clear" title="Clear filter">×</button>';
    pill.querySelector('button').addEventListener('click', (e) => {
      e.stopPropagation();
      pageState().activeGroupFilter = null;
      redrawAll();
    });
    pill.classList.remove('hidden');
  }

  function hostMatches(host, needle) {
    for (const field of [host.name, host.hostname, host.username]) {
      if (typeof field === 'string' && field.toLowerCase().includes(needle)) return true;
    }
    return false;
  }

  // The plain glyph is drawn by the style sheet: a grid of thousands of
  // cards should not carry thousands of copies of one inline drawing.
  const DEFAULT_GLYPH = '<i class="host-glyph" aria-hidden="true"></i>';

  function osIconMarkup(host, defaultMarkup) {
    if (typeof window.getOSIcon === 'function' && host.id) {
      try {
        const markup = window.getOSIcon(host.id);
        if (markup && markup !== defaultMarkup) return markup;
      } catch (_) {
        // The default glyph below.
      }
    }
    return DEFAULT_GLYPH;
  }

  function defaultOSMarkup() {
    try {
      return typeof window.defaultOSIconMarkup === 'function' ? window.defaultOSIconMarkup() : null;
    } catch (_) {
      return null;
    }
  }

  function hostCardMarkup(host, selectedId, connected, defaultMarkup) {
    return `<div class="host-card${host.id === selectedId ? ' selected' : ''}${connected.has(host.id) ? ' connected' : ''}" data-host-id="${esc(host.id)}">`
      + `<div class="host-icon">${osIconMarkup(host, defaultMarkup)}</div>`
      + '<div class="host-info">'
      + `<h3 class="host-name">${esc(host.name || host.hostname)}</h3>`
      + `<span class="host-details">ssh, ${esc(host.username)}, ${esc(host.hostname)}</span>`
      + '</div>'
      + '<button type="button" class="host-edit-btn" title="Edit host"></button>'
      + '</div>';
  }

  function connectedHostIds() {
    const ids = new Set();
    const list = pageState().connections;
    if (Array.isArray(list)) {
      for (const c of list) if (c && c.connected && c.hostId) ids.add(c.hostId);
    }
    return ids;
  }

  function renderHosts(searchText) {
    const grid = byId('hostsGrid');
    if (!grid) return;
    wireHostsGrid(grid);
    // Redraws asked for by other parts (a session opening, a detected
    // system) keep whatever the search box holds.
    let search = searchText;
    if (search === undefined) {
      const box = byId('searchHosts');
      search = box ? box.value : '';
    }
    search = search == null ? '' : String(search);
    currentSearch = search;
    const s = pageState();
    let filterGroup = null;
    if (s.activeGroupFilter) filterGroup = findGroup(s.activeGroupFilter);
    renderGroupFilterPill(filterGroup);

    const needle = search.toLowerCase();
    const kept = hosts().filter((h) => h && typeof h === 'object'
      && (!s.activeGroupFilter || h.groupId === s.activeGroupFilter)
      && (!needle || hostMatches(h, needle)));

    stopGrowingGrid();
    drawnHosts = new Map();
    if (kept.length === 0) {
      if (search) {
        grid.innerHTML = `<div class="empty-state empty-state-compact">No hosts match "${esc(search)}"</div>`;
      } else if (s.activeGroupFilter) {
        const name = filterGroup ? filterGroup.name : 'this group';
        grid.innerHTML = `<div class="empty-state empty-state-compact">Drop hosts here or assign one to "${esc(name)}".</div>`;
      } else {
        grid.innerHTML = '<div class="empty-state"><h3>No hosts yet</h3><p>Click NEW HOST to add your first server</p></div>';
      }
      return;
    }
    for (const h of kept) if (h.id) drawnHosts.set(String(h.id), h);
    const batch = {
      list: kept,
      next: 0,
      connected: connectedHostIds(),
      defaultMarkup: defaultOSMarkup(),
    };
    grid.innerHTML = batchMarkup(batch);
    if (batch.next < kept.length) growGridOnScroll(grid, batch);
  }

  // A catalogue of thousands of hosts is drawn a batch at a time: laying
  // out the whole grid at once takes seconds in the web view, and nobody
  // looks at the ten-thousandth card before scrolling to it. The next batch
  // is added as the end of the grid comes near the visible part.
  function batchMarkup(batch) {
    const end = Math.min(batch.list.length, batch.next + CARD_BATCH);
    const selectedId = pageState().selectedHostId;
    const parts = [];
    for (let i = batch.next; i < end; i++) {
      parts.push(hostCardMarkup(batch.list[i], selectedId, batch.connected, batch.defaultMarkup));
    }
    batch.next = end;
    return parts.join('');
  }

  let gridGrowth = null;

  function stopGrowingGrid() {
    if (!gridGrowth) return;
    gridGrowth.observer.disconnect();
    gridGrowth.sentinel.remove();
    gridGrowth = null;
  }

  function growGridOnScroll(grid, batch) {
    if (typeof window.IntersectionObserver !== 'function') {
      // Nothing tells us about scrolling: draw the rest now.
      while (batch.next < batch.list.length) grid.insertAdjacentHTML('beforeend', batchMarkup(batch));
      return;
    }
    const sentinel = document.createElement('div');
    sentinel.className = 'hosts-grid-more';
    sentinel.setAttribute('aria-hidden', 'true');
    grid.appendChild(sentinel);
    const observer = new window.IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      sentinel.insertAdjacentHTML('beforebegin', batchMarkup(batch));
      if (batch.next >= batch.list.length) {
        stopGrowingGrid();
        return;
      }
      // A fast scroll can leave the end in view after a batch; observing
      // afresh reports where it stands now.
      observer.unobserve(sentinel);
      observer.observe(sentinel);
    }, { root: byId('hostsView'), rootMargin: '800px 0px' });
    gridGrowth = { observer, sentinel };
    observer.observe(sentinel);
  }

  function filterHosts(text) {
    renderHosts(text);
  }

  function cardHost(card) {
    if (!card) return null;
    return drawnHosts.get(card.dataset.hostId) || findHost(card.dataset.hostId);
  }

  function connectHost(host) {
    if (!host) return;
    const problem = hostTargetProblem(host);
    if (problem) {
      alertError('Cannot connect: ' + problem);
      return;
    }
    callPage('connectToHost', host);
  }

  function wireHostsGrid(grid) {
    if (gridWired) return;
    gridWired = true;
    grid.addEventListener('click', (e) => {
      const card = e.target.closest('.host-card');
      if (!card) return;
      const host = cardHost(card);
      if (!host) return;
      if (e.target.closest('.host-edit-btn')) {
        e.stopPropagation();
        editHost(host.id);
        return;
      }
      selectHost(host.id);
    });
    grid.addEventListener('dblclick', (e) => {
      const card = e.target.closest('.host-card');
      if (!card || e.target.closest('.host-edit-btn')) return;
      connectHost(cardHost(card));
    });
    grid.addEventListener('contextmenu', (e) => {
      const card = e.target.closest('.host-card');
      if (!card) return;
      const host = cardHost(card);
      if (!host) return;
      e.preventDefault();
      callPage('showContextMenu', e, host);
    });
    grid.addEventListener('pointerdown', (e) => {
      const card = e.target.closest('.host-card');
      if (!card) return;
      const host = cardHost(card);
      if (host) beginPointerDrag(card, host, e);
    });
  }

  // ---------------------------------------------------------------------
  // Drag to group
  // ---------------------------------------------------------------------

  function dropTargetAt(x, y) {
    let hit = null;
    if (typeof document.elementsFromPoint === 'function') {
      const stack = document.elementsFromPoint(x, y) || [];
      hit = stack.find((el) => !el.closest || !el.closest('.host-drag-ghost')) || null;
    } else if (typeof document.elementFromPoint === 'function') {
      hit = document.elementFromPoint(x, y);
    }
    return hit && hit.closest ? hit.closest('.group-drop-target') : null;
  }

  function beginPointerDrag(card, host, down) {
    if (down.button !== 0 || (down.target.closest && down.target.closest('.host-edit-btn'))) return;
    const startX = down.clientX;
    const startY = down.clientY;
    const pointerId = down.pointerId;
    let ghost = null;
    let hovered = null;
    let dragging = false;

    try {
      if (typeof card.setPointerCapture === 'function' && pointerId !== undefined) card.setPointerCapture(pointerId);
    } catch (_) {
      // Without capture the document listeners below still follow it.
    }

    function placeGhost(x, y) {
      ghost.style.left = x + 'px';
      ghost.style.top = y + 'px';
    }

    function startDrag(x, y) {
      dragging = true;
      ghost = document.createElement('div');
      ghost.className = 'host-drag-ghost';
      const name = document.createElement('strong');
      name.textContent = host.name || host.hostname || '';
      const sub = document.createElement('span');
      sub.textContent = `${host.username || ''}@${host.hostname || ''}`;
      const dot = document.createElement('i');
      dot.className = 'host-drag-dot';
      const text = document.createElement('div');
      text.append(name, sub);
      ghost.append(dot, text);
      document.body.appendChild(ghost);
      placeGhost(x, y);
      for (const t of document.querySelectorAll('.group-drop-target')) t.classList.add('drop-armed');
      document.body.style.cursor = 'grabbing';
    }

    function onMove(e) {
      if (pointerId !== undefined && e.pointerId !== undefined && e.pointerId !== pointerId) return;
      if (!dragging) {
        const dx = e.clientX - startX;
        const dy = e.clientY - startY;
        if (Math.sqrt(dx * dx + dy * dy) < DRAG_THRESHOLD_PX) return;
        startDrag(e.clientX, e.clientY);
      }
      placeGhost(e.clientX, e.clientY);
      const target = dropTargetAt(e.clientX, e.clientY);
      if (target !== hovered) {
        if (hovered) hovered.classList.remove('drop-hover');
        if (target) target.classList.add('drop-hover');
        hovered = target;
      }
    }

    function cleanUp() {
      document.removeEventListener('pointermove', onMove, true);
      document.removeEventListener('pointerup', onUp, true);
      document.removeEventListener('pointercancel', onCancel, true);
      if (ghost) ghost.remove();
      ghost = null;
      for (const t of document.querySelectorAll('.drop-armed, .drop-hover')) t.classList.remove('drop-armed', 'drop-hover');
      if (dragging) document.body.style.cursor = '';
      try {
        if (typeof card.releasePointerCapture === 'function' && pointerId !== undefined) card.releasePointerCapture(pointerId);
      } catch (_) {
        // Already released with the card.
      }
    }

    function onUp(e) {
      if (pointerId !== undefined && e.pointerId !== undefined && e.pointerId !== pointerId) return;
      const dragged = dragging;
      const target = dragged ? dropTargetAt(e.clientX, e.clientY) : null;
      cleanUp();
      if (!dragged) return;
      swallowNextClick();
      if (!target) return;
      const groupId = target.dataset.dropGroupId;
      if (!groupId || groupId === host.groupId) return;
      assignHostToGroup(host, groupId);
    }

    function onCancel() {
      cleanUp();
    }

    document.addEventListener('pointermove', onMove, true);
    document.addEventListener('pointerup', onUp, true);
    document.addEventListener('pointercancel', onCancel, true);
  }

  async function assignHostToGroup(host, groupId) {
    try {
      await api().saveHost(Object.assign({}, host, { groupId }));
      await reloadCatalogue({ groupsToo: false });
      redrawAll();
      uploadCloudCopy();
      const group = findGroup(groupId);
      setStatus(`Moved "${host.name || host.hostname || ''}" to "${group ? group.name : ''}"`);
    } catch (err) {
      console.error('Failed to assign host:', err);
      await alertError('Failed to assign host: ' + errorMessage(err));
    }
  }

  // The click that ends a drag lands on whatever lies under the pointer
  // (often the group card, whose click would toggle the filter): the page
  // must not see it.
  function swallowNextClick() {
    const swallow = (e) => {
      e.stopPropagation();
      e.preventDefault();
      document.removeEventListener('click', swallow, true);
    };
    document.addEventListener('click', swallow, true);
    setTimeout(() => document.removeEventListener('click', swallow, true), SWALLOW_CLICK_MS);
  }

  // Cards drawn by the grid get their drag through the grid's own
  // listener; this wires a card drawn anywhere else.
  function setupHostCardDragToGroup(card, host) {
    if (!card || !host) return;
    card.addEventListener('pointerdown', (e) => {
      if (card.closest('#hostsGrid')) return;
      beginPointerDrag(card, host, e);
    });
  }

  function getInitials(name) {
    const text = String(name || '').trim();
    const parts = text.split(/[\s\-_]+/).filter(Boolean);
    const initials = parts.length >= 2 ? parts[0].charAt(0) + parts[1].charAt(0) : text.slice(0, 2);
    return initials.toUpperCase();
  }

  // ---------------------------------------------------------------------
  // Selection and details panel
  // ---------------------------------------------------------------------

  function markSelectedCard(id) {
    const grid = byId('hostsGrid');
    if (!grid) return;
    for (const card of grid.querySelectorAll('.host-card.selected')) card.classList.remove('selected');
    if (!id) return;
    for (const card of grid.querySelectorAll('.host-card')) {
      if (card.dataset.hostId === id) card.classList.add('selected');
    }
  }

  function selectHost(id) {
    const s = pageState();
    s.selectedHostId = s.selectedHostId === id ? null : id;
    markSelectedCard(s.selectedHostId);
  }

  function editHost(id) {
    pageState().selectedHostId = id;
    markSelectedCard(id);
    return showHostDetails(id);
  }

  function closeAgentPanel() {
    const panel = byId('aiAssistantPanel');
    if (!panel || !panel.classList.contains('open')) return;
    if (typeof window.toggleAIPanel === 'function') window.toggleAIPanel(false);
    else panel.classList.remove('open');
  }

  // The host the details panel shows; its controls are wired once and act
  // on whoever this is.
  let detailsHostId = null;
  let detailsWired = false;

  function wireDetailsPanel() {
    if (detailsWired) return;
    detailsWired = true;
    byId('hostDetailClose').addEventListener('click', hideHostDetails);
    byId('hostDetailAuthEdit').addEventListener('click', () => {
      const host = findHost(detailsHostId);
      hideHostDetails();
      if (host) callPage('openHostModal', host);
    });
    byId('hostDetailKey').addEventListener('change', (e) => {
      byId('hostDetailPasswordRow').classList.toggle('hidden', !!e.target.value);
    });
    byId('hostDetailPasswordToggle').addEventListener('click', (e) => {
      const field = byId('hostDetailPassword');
      const reveal = field.type === 'password';
      field.type = reveal ? 'text' : 'password';
      e.currentTarget.classList.toggle('revealed', reveal);
      e.currentTarget.title = reveal ? 'Hide password' : 'Show password';
    });
    byId('hostDetailSaveBtn').addEventListener('click', () => saveHostDetails(detailsHostId));
    byId('hostDetailConnectBtn').addEventListener('click', () => connectHost(findHost(detailsHostId)));
    byId('btnHostMemoryView').addEventListener('click', () => callPage('openHostMemoryModal', detailsHostId));
    byId('btnHostMemoryForget').addEventListener('click', forgetHostMemory);
  }

  function fillSelect(select, options, selected) {
    select.textContent = '';
    for (const [value, label] of options) {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = label;
      select.appendChild(option);
    }
    select.value = options.some(([value]) => value === selected) ? selected : '';
  }

  async function showHostDetails(id) {
    const host = findHost(id);
    if (!host) return;
    const panel = byId('hostDetailsPanel');
    if (!panel) return;
    closeAgentPanel();
    wireDetailsPanel();
    detailsHostId = id;

    let keys = heldKeys();
    if (!keys || keys.length === 0) keys = await loadEditorKeys();
    const choices = (keys || []).filter(isKeyEntry);
    const keyId = host.keychainKeyId || host.keyId || null;
    const chosen = keyId ? choices.find((k) => k.id === keyId) : null;
    const usesKey = !!(host.privateKey || keyId);

    const label = byId('hostDetailAuthLabel');
    if (usesKey) {
      label.textContent = chosen ? `SSH key · ${chosen.name || ''}` : 'SSH key (inline)';
      label.className = 'host-detail-auth-label auth-kind-key';
    } else if (host.password) {
      label.textContent = 'Password';
      label.className = 'host-detail-auth-label auth-kind-password';
    } else {
      label.textContent = 'No auth set';
      label.className = 'host-detail-auth-label auth-kind-none';
    }

    byId('hostDetailHostname').value = host.hostname || '';
    byId('hostDetailName').value = host.name || '';
    byId('hostDetailPort').value = String(host.port || 22);
    byId('hostDetailUsername').value = host.username || '';
    fillSelect(byId('hostDetailGroup'),
      [['', '— No group —']].concat(groups().filter(Boolean).map((g) => [String(g.id), String(g.name || '')])),
      host.groupId || '');
    fillSelect(byId('hostDetailKey'),
      [['', 'Use Password']].concat(choices.map((k) => [String(k.id), String(k.name || '') + (k.keyType ? ` (${k.keyType})` : '')])),
      chosen ? chosen.id : '');
    byId('hostDetailPasswordRow').classList.toggle('hidden', usesKey);
    const password = byId('hostDetailPassword');
    password.type = 'password';
    password.value = typeof host.password === 'string' ? host.password : '';
    const toggle = byId('hostDetailPasswordToggle');
    toggle.classList.remove('revealed');
    toggle.title = 'Show password';

    panel.classList.add('open');
    fillMemorySection(host);
  }

  function fillMemorySection(host) {
    const memory = window.hostMemory;
    const section = byId('hostDetailMemorySection');
    const summary = byId('hostMemorySummary');
    if (!section || !summary) return;
    // Without the memory feature the section would only ever say Loading.
    section.classList.toggle('hidden', !memory || typeof memory.get !== 'function');
    if (section.classList.contains('hidden')) return;
    summary.classList.remove('muted');
    summary.textContent = 'Loading…';
    Promise.resolve()
      .then(() => memory.get(host.id))
      .then((record) => {
        if (detailsHostId !== host.id) return;
        const facts = record && Array.isArray(record.facts) ? record.facts.length : 0;
        const notes = record && Array.isArray(record.notes) ? record.notes.length : 0;
        if (!facts && !notes) {
          summary.classList.add('muted');
          summary.textContent = 'No facts collected yet — connect a few times and the AI assistant will start learning this host.';
          return;
        }
        const sessions = (record && Number(record.sessionCount)) || 0;
        summary.textContent = `${facts} facts • ${notes} notes • from ${sessions} ${sessions === 1 ? 'session' : 'sessions'}`;
        const hint = document.createElement('div');
        hint.className = 'host-memory-hint';
        hint.textContent = "Auto-injected into the agent's prompt (Claude / Codex / Gemini) when you Ask AI about this host.";
        summary.appendChild(hint);
      })
      .catch(() => {});
  }

  async function forgetHostMemory() {
    const host = findHost(detailsHostId);
    const memory = window.hostMemory;
    if (!host || !memory || typeof memory.forget !== 'function') return;
    const yes = await window.showConfirm(`Forget everything QuorvelDoda has learned about "${host.name || host.hostname || ''}"?`, {
      title: 'Forget host memory',
      detail: 'The encrypted facts on disk are deleted. Your hosts and credentials are not affected.',
      okText: 'Forget',
      danger: true,
    });
    if (!yes) return;
    try {
      await memory.forget(host.id);
      await showHostDetails(host.id);
    } catch (_) {
      // The section stays as it is.
    }
  }

  async function saveHostDetails(id) {
    const host = findHost(id);
    if (!host) return;
    const hostname = String(byId('hostDetailHostname').value || '').trim();
    const name = String(byId('hostDetailName').value || '').trim();
    const port = portOf(byId('hostDetailPort').value);
    const username = String(byId('hostDetailUsername').value || '').trim();
    const keyId = byId('hostDetailKey').value || null;
    const password = byId('hostDetailPassword').value;
    const groupId = byId('hostDetailGroup').value || null;

    if (!hostname || !username) {
      await window.showAlert('Hostname and username are required');
      return;
    }
    const problem = hostTargetProblem({ hostname, username });
    if (problem) {
      await alertError('Cannot save host: ' + problem);
      return;
    }

    host.hostname = hostname;
    host.name = name || hostname;
    host.port = port;
    host.username = username;
    host.groupId = groupId;
    if (keyId) {
      host.keychainKeyId = keyId;
      host.password = '';
      host.privateKey = '';
    } else if (password) {
      host.keychainKeyId = null;
      host.password = password;
      host.privateKey = '';
    } else {
      host.keychainKeyId = null;
    }

    try {
      await api().saveHost(host);
      await reloadCatalogue({ groupsToo: false });
      setStatus(`Saved "${host.name}"`);
      setTimeout(() => callPage('refreshConnectionStatus'), STATUS_RESTORE_MS);
      redrawAll();
      uploadCloudCopy();
      await showHostDetails(id);
    } catch (err) {
      console.error('Failed to save host details:', err);
      await alertError('Failed to save: ' + errorMessage(err));
    }
  }

  function hideHostDetails() {
    pageState().selectedHostId = null;
    detailsHostId = null;
    const panel = byId('hostDetailsPanel');
    if (panel) panel.classList.remove('open');
    for (const card of document.querySelectorAll('.host-card.selected')) card.classList.remove('selected');
  }

  Object.assign(window, {
    renderGroups,
    openGroupModal,
    closeGroupModal,
    saveGroup,
    deleteGroup,
    renderHosts,
    setupHostCardDragToGroup,
    renderGroupFilterPill,
    getInitials,
    filterHosts,
    selectHost,
    editHost,
    showHostDetails,
    saveHostDetails,
    hideHostDetails,
    safeGroupColor,
    hostTargetProblem,
    reloadCatalogue,
    loadEditorKeys,
    isKeychainKeyEntry: isKeyEntry,
    newCatalogueId: newRecordId,
    catalogueGroupColors: GROUP_COLORS,
  });
})(window);
