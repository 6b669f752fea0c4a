/*
 * The host editor, the host context menu and quick connect.
 *
 * Publishes on window: openHostModal, populateKeychainDropdown,
 * handleHostFormSubmit, duplicateHost, deleteHost, showContextMenu,
 * moveHostToGroup, handleContextMenuAction, openQuickConnectModal,
 * renderQuickConnectSavedHosts, handleQuickConnect, quickConnectFromSearch,
 * parseQuickConnectTarget.
 *
 * Saving from the editor changes the stored record, it does not rebuild it:
 * fields the form does not show (extra ssh arguments, fields of sync or
 * the agents) must survive an edit.
 */
(function (window) {
  'use strict';

  const { byId, api, callPage, pageState, hosts, groups, findHost, errorMessage, alertError } = window.pageAccess;
  const document = window.document;

  const NO_GROUP_DOT = '#64748b';
  const MENU_MARGIN_PX = 8;

  // The record the editor was opened on (a copy), or null for a new host.
  let editorBase = null;
  // Whether the user changed the keychain selection since the editor opened.
  let keySelectTouched = false;
  let keySelectWired = false;
  let quickWired = false;

  const esc = (value) => window.escapeHtml(value);

  function portOf(value) {
    const port = parseInt(value, 10);
    return Number.isFinite(port) && port > 0 && port <= 65535 ? port : 22;
  }

  function redrawAll() {
    callPage('renderGroups');
    callPage('renderHosts');
  }

  function close(id) {
    const modal = byId(id);
    if (!modal) return;
    if (typeof window.closeModal === 'function') window.closeModal(modal);
    else modal.classList.remove('active');
  }

  function keys() {
    const ks = window.keychainState;
    if (ks && Array.isArray(ks.keys) && typeof window.loadKeychainData === 'function') return ks.keys;
    return editorKeys;
  }
  let editorKeys = [];

  function keyEntry(id) {
    if (!id) return null;
    return keys().find((k) => k && k.id === id) || null;
  }

  function checkedAuthMethod() {
    const checked = document.querySelector('input[name="authMethod"]:checked');
    return checked ? checked.value : 'password';
  }

  function setAuthMethod(method) {
    for (const radio of document.querySelectorAll('input[name="authMethod"]')) radio.checked = radio.value === method;
  }

  // ---------------------------------------------------------------------
  // Host editor
  // ---------------------------------------------------------------------

  async function populateKeychainDropdown() {
    const select = byId('hostKeySelect');
    if (!select) return;
    const list = typeof window.loadEditorKeys === 'function' ? await window.loadEditorKeys() : [];
    editorKeys = Array.isArray(list) ? list : [];
    const isKey = typeof window.isKeychainKeyEntry === 'function' ? window.isKeychainKeyEntry : () => false;
    select.innerHTML = '<option value="">-- Select from Keychain --</option>'
      + editorKeys.filter(isKey)
        .map((k) => `<option value="${esc(k.id)}">${esc(k.name)} (${esc(k.keyType || 'SSH key')})</option>`)
        .join('');
    if (!keySelectWired) {
      keySelectWired = true;
      select.addEventListener('change', () => {
        keySelectTouched = true;
        const entry = keyEntry(select.value);
        if (!entry) return;
        byId('hostPrivateKey').value = entry.content || '';
        if (entry.passphrase) byId('hostPassphrase').value = entry.passphrase;
      });
    }
  }

  function fillGroupSelect(selected) {
    const select = byId('hostGroup');
    if (!select) return;
    select.innerHTML = '<option value="">-- No Group --</option>'
      + groups().filter(Boolean).map((g) => `<option value="${esc(g.id)}">${esc(g.name)}</option>`).join('');
    select.value = selected && groups().some((g) => g && g.id === selected) ? selected : '';
  }

  async function openHostModal(host) {
    const modal = byId('hostModal');
    const form = byId('hostForm');
    if (!modal || !form) return;
    form.reset();
    if (typeof window.switchFormTab === 'function') window.switchFormTab('general');
    editorBase = host && typeof host === 'object' ? Object.assign({}, host) : null;
    keySelectTouched = false;

    fillGroupSelect(null);
    await populateKeychainDropdown();
    if (typeof window.bindPasteHandler === 'function') window.bindPasteHandler('hostPrivateKey');

    const title = byId('hostModalTitle');
    if (editorBase) {
      title.textContent = editorBase.id ? 'Edit Host' : 'New Host';
      byId('hostId').value = editorBase.id || '';
      byId('hostName').value = editorBase.name || '';
      byId('hostHostname').value = editorBase.hostname || '';
      byId('hostPort').value = String(editorBase.port || 22);
      byId('hostUsername').value = editorBase.username || '';
      fillGroupSelect(editorBase.groupId || null);
      const keyId = editorBase.keychainKeyId || editorBase.keyId || '';
      if (editorBase.privateKey || keyId) {
        setAuthMethod('key');
        byId('hostPrivateKey').value = editorBase.privateKey || '';
        byId('hostPassphrase').value = editorBase.passphrase || '';
        const entry = keyEntry(keyId);
        const select = byId('hostKeySelect');
        if (entry && [...select.options].some((o) => o.value === keyId)) select.value = keyId;
        if (!editorBase.privateKey && entry) {
          byId('hostPrivateKey').value = entry.content || '';
          if (!editorBase.passphrase && entry.passphrase) byId('hostPassphrase').value = entry.passphrase;
        }
      } else {
        setAuthMethod('password');
        byId('hostPassword').value = editorBase.password || '';
      }
    } else {
      title.textContent = 'New Host';
      byId('hostId').value = '';
      const filter = pageState().activeGroupFilter;
      if (filter) fillGroupSelect(filter);
    }

    if (typeof window.toggleAuthMethod === 'function') window.toggleAuthMethod();
    modal.classList.add('active');
  }

  // Looks the typed key name up in the stored keychain, adding the key when
  // no entry has that name; answers the entry the host should point at, or
  // null. Never throws: the host is saved anyway.
  async function saveKeyToKeychain(keyName, content, passphrase) {
    const bridge = api();
    try {
      const stored = await bridge.getKeychain();
      const list = Array.isArray(stored) ? stored.slice() : [];
      const existing = list.find((k) => k && k.name === keyName);
      if (existing) return existing;
      const entry = {
        id: window.newCatalogueId('k_'),
        name: keyName,
        type: 'key',
        keyType: 'Auto-saved',
        content,
        passphrase: passphrase || '',
      };
      list.push(entry);
      await bridge.saveKeychain(list);
      const ks = window.keychainState;
      if (ks && typeof ks === 'object') ks.keys = list;
      editorKeys = list;
      return entry;
    } catch (err) {
      console.error('Failed to save key to keychain:', err);
      return null;
    }
  }

  // The record to store: the stored one (or the one the editor was opened
  // on) with the form's fields laid over it.
  function buildRecordFromForm() {
    const id = byId('hostId').value || window.newCatalogueId('h_');
    const stored = findHost(id);
    const base = stored || (editorBase && (!editorBase.id || editorBase.id === id) ? editorBase : {});
    const record = Object.assign({}, base);
    delete record.isQuickConnect;

    record.id = id;
    record.name = byId('hostName').value;
    // Blanks around an address or a user name are never meant; inside one
    // they are refused below.
    record.hostname = byId('hostHostname').value.trim();
    record.username = byId('hostUsername').value.trim();
    record.port = portOf(byId('hostPort').value);
    record.groupId = byId('hostGroup').value || null;

    if (checkedAuthMethod() === 'key') {
      delete record.password;
      const selectedId = byId('hostKeySelect').value;
      const entry = keyEntry(selectedId);
      const keyText = byId('hostPrivateKey').value;
      const passphrase = byId('hostPassphrase').value;
      // The text area shows a keychain key's text for convenience; the
      // host keeps pointing at the entry instead of holding a second copy.
      record.privateKey = entry && keyText === entry.content ? '' : keyText;
      record.passphrase = entry && passphrase === (entry.passphrase || '') && !base.passphrase ? '' : passphrase;
      const keptId = base.keychainKeyId || base.keyId || null;
      if (selectedId) record.keychainKeyId = selectedId;
      else if (!keySelectTouched && keptId) record.keychainKeyId = keptId;
      else delete record.keychainKeyId;
      delete record.keyId;
    } else {
      record.password = byId('hostPassword').value;
      delete record.privateKey;
      delete record.passphrase;
      delete record.keychainKeyId;
      delete record.keyId;
    }
    return record;
  }

  async function handleHostFormSubmit(e) {
    if (e && typeof e.preventDefault === 'function') e.preventDefault();
    const record = buildRecordFromForm();
    // The form checks its own fields: the browser's check cannot point at
    // a field on the tab that is not shown, and would fail silently.
    const problem = (record.name === '' ? 'Label is required.' : null) || window.hostTargetProblem(record);
    if (problem) {
      if (typeof window.switchFormTab === 'function') window.switchFormTab('general');
      await alertError('Cannot save host: ' + problem);
      return;
    }

    if (checkedAuthMethod() === 'key') {
      const keyName = String(byId('hostKeyName').value || '').trim();
      const keyText = byId('hostPrivateKey').value;
      if (keyName && keyText && !byId('hostKeySelect').value) {
        const entry = await saveKeyToKeychain(keyName, keyText, byId('hostPassphrase').value);
        if (entry) {
          record.keychainKeyId = entry.id;
          // When the entry holds this very key the host only names it; an
          // entry of that name with another key leaves the typed key inline,
          // which wins at connect time.
          if (entry.content === keyText) {
            record.privateKey = '';
            if ((entry.passphrase || '') === record.passphrase) record.passphrase = '';
          }
        }
      }
    }

    try {
      await api().saveHost(record);
      pageState().hosts = await api().getHosts();
      redrawAll();
      close('hostModal');
      editorBase = null;
      callPage('autoSyncToCloud');
    } catch (err) {
      console.error('Failed to save host:', err);
      await alertError('Failed to save host: ' + errorMessage(err));
    }
  }

  function duplicateHost(host) {
    if (!host) return undefined;
    const copy = Object.assign({}, host, { name: `${host.name || host.hostname || ''} (copy)` });
    delete copy.id;
    return openHostModal(copy);
  }

  async function deleteHost(host) {
    if (!host) return;
    const yes = await window.showConfirm(`Delete host "${host.name || host.hostname || ''}"?`, {
      title: 'Delete host',
      detail: "This can't be undone.",
      okText: 'Delete',
      danger: true,
    });
    if (!yes) return;
    try {
      await api().deleteHost(host.id);
      const s = pageState();
      s.hosts = await api().getHosts();
      if (s.selectedHostId === host.id) callPage('hideHostDetails');
      redrawAll();
      callPage('autoSyncToCloud');
    } catch (err) {
      console.error('Failed to delete host:', err);
      await alertError('Failed to delete host');
    }
  }

  // ---------------------------------------------------------------------
  // Host context menu
  // ---------------------------------------------------------------------

  function closeHostMenu() {
    const menu = byId('contextMenu');
    if (menu) menu.classList.remove('active');
    const trigger = menu && menu.querySelector('.context-menu-submenu-trigger');
    if (trigger) trigger.classList.remove('open');
  }

  function submenuItem(color, label, groupId, current) {
    const item = document.createElement('div');
    item.className = 'context-menu-item submenu-group-item';
    item.dataset.groupId = groupId;
    if (current) item.dataset.current = 'true';
    const dot = document.createElement('span');
    dot.className = 'submenu-group-dot';
    dot.style.background = window.safeGroupColor(color);
    const text = document.createElement('span');
    text.textContent = label + (current ? ' ✓' : '');
    item.append(dot, text);
    return item;
  }

  function fillMoveSubmenu(host) {
    const submenu = byId('moveToGroupSubmenu');
    if (!submenu) return;
    submenu.textContent = '';
    submenu.appendChild(submenuItem(NO_GROUP_DOT, 'No group (ungroup)', '', false));
    for (const g of groups()) {
      if (!g) continue;
      submenu.appendChild(submenuItem(g.color, g.name || '', g.id, g.id === host.groupId));
    }
    for (const item of submenu.querySelectorAll('.submenu-group-item')) {
      item.addEventListener('click', (e) => {
        e.stopPropagation();
        closeHostMenu();
        moveHostToGroup(host, item.dataset.groupId || null);
      });
    }
  }

  function showContextMenu(e, host) {
    const menu = byId('contextMenu');
    if (!menu || !host) return;
    if (e && typeof e.preventDefault === 'function') e.preventDefault();
    pageState().contextMenuHost = host;
    const x = e && Number.isFinite(e.clientX) ? e.clientX : 0;
    const y = e && Number.isFinite(e.clientY) ? e.clientY : 0;
    menu.style.left = x + 'px';
    menu.style.top = y + 'px';
    const trigger = menu.querySelector('.context-menu-submenu-trigger');
    if (trigger) trigger.classList.remove('open');
    fillMoveSubmenu(host);
    menu.classList.add('active');

    const keepInside = () => {
      const rect = menu.getBoundingClientRect();
      const width = window.innerWidth;
      const height = window.innerHeight;
      if (rect.right > width - MENU_MARGIN_PX) menu.style.left = Math.max(MENU_MARGIN_PX, width - rect.width - MENU_MARGIN_PX) + 'px';
      if (rect.bottom > height - MENU_MARGIN_PX) menu.style.top = Math.max(MENU_MARGIN_PX, height - rect.height - MENU_MARGIN_PX) + 'px';
    };
    if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(keepInside);
    else keepInside();
  }

  async function moveHostToGroup(host, groupId) {
    if (!host) return;
    const wanted = groupId || null;
    try {
      await api().saveHost(Object.assign({}, host, { groupId: wanted }));
      const s = pageState();
      s.hosts = await api().getHosts();
      redrawAll();
      const saved = findHost(host.id);
      const stored = saved ? (saved.groupId === undefined ? null : saved.groupId) : null;
      if (saved && stored !== wanted) {
        await alertError(`Move failed: host saved with groupId=${stored} but expected ${wanted}`);
      }
    } catch (err) {
      console.error('Failed to move host:', err);
      await alertError('Failed to move host: ' + errorMessage(err));
    }
  }

  function connectSaved(host) {
    if (!host) return;
    const problem = window.hostTargetProblem(host);
    if (problem) {
      alertError('Cannot connect: ' + problem);
      return;
    }
    callPage('connectToHost', host);
  }

  function handleContextMenuAction(action) {
    const menu = byId('contextMenu');
    if (action === 'moveToGroup') {
      const trigger = menu && menu.querySelector('.context-menu-submenu-trigger');
      if (trigger) trigger.classList.toggle('open');
      // The page's outside-click handler must not close the menu after this.
      if (menu) menu.classList.add('active');
      return;
    }
    closeHostMenu();
    const host = pageState().contextMenuHost;
    if (!host) return;
    if (action === 'connect') connectSaved(host);
    else if (action === 'sftp') callPage('openSftpConnection', host);
    else if (action === 'edit') openHostModal(host);
    else if (action === 'duplicate') duplicateHost(host);
    else if (action === 'delete') deleteHost(host);
  }

  // ---------------------------------------------------------------------
  // Quick connect
  // ---------------------------------------------------------------------

  // Hex groups, dots of an embedded IPv4 part and an optional zone: a text
  // of this shape with several colons is one IPv6 address, not host:port.
  const IPV6_LITERAL = /^[0-9a-fA-F:.]+(%[0-9A-Za-z._-]+)?$/;

  // "user@host:port" with user and port optional. IPv6 addresses come in
  // brackets when a port follows ("[::1]:2200") or bare ("fe80::1").
  function parseQuickConnectTarget(text) {
    let whole = String(text == null ? '' : text).trim();
    // The search box invites "ssh user@host": the command word is no part
    // of the address.
    whole = whole.replace(/^ssh\s+/i, '');
    let username = 'root';
    let rest = whole;
    let port = 22;
    if (whole.includes('@')) {
      const pieces = whole.split('@');
      username = pieces[0];
      rest = pieces[1];
    }
    let hostname = rest;
    if (rest.charAt(0) === '[' && rest.indexOf(']') > 0) {
      const end = rest.indexOf(']');
      hostname = rest.slice(1, end);
      const after = rest.slice(end + 1);
      if (after.charAt(0) === ':') port = portOf(after.slice(1));
    } else {
      const colons = rest.split(':').length - 1;
      if (colons === 1 || (colons > 1 && !IPV6_LITERAL.test(rest))) {
        const pieces = rest.split(':');
        hostname = pieces[0];
        port = portOf(pieces[1]);
      }
    }
    return { username, hostname, port };
  }

  function quickConnectFromSearch(text, password) {
    const target = parseQuickConnectTarget(text);
    const problem = window.hostTargetProblem(target);
    if (problem) {
      alertError('Cannot connect: ' + problem);
      return undefined;
    }
    const host = {
      name: `${target.username}@${target.hostname}`,
      hostname: target.hostname,
      port: target.port,
      username: target.username,
      isQuickConnect: true,
    };
    if (password) host.password = String(password);
    return callPage('connectToHost', host);
  }

  function renderQuickConnectSavedHosts(query) {
    const list = byId('quickSavedHosts');
    const count = byId('quickSavedCount');
    if (!list) return;
    const q = String(query == null ? '' : query).trim().toLowerCase();
    const all = hosts().filter((h) => h && typeof h === 'object');
    const matches = all
      .filter((h) => !q || [h.name, h.hostname, h.username].some((f) => typeof f === 'string' && f.toLowerCase().includes(q)))
      .sort((a, b) => String(a.name || a.hostname || '').localeCompare(String(b.name || b.hostname || '')));

    if (count) {
      if (all.length === 0) count.textContent = '';
      else count.textContent = q ? `${matches.length} / ${all.length}` : String(all.length);
    }
    if (matches.length === 0) {
      list.innerHTML = `<div class="quick-saved-empty">${q ? 'No hosts match your filter.' : 'No saved hosts yet.'}</div>`;
      return;
    }
    list.innerHTML = matches.map((h) => {
      const userHost = `${h.username || ''}@${h.hostname || ''}`;
      const port = h.port && Number(h.port) !== 22 ? `:${h.port}` : '';
      return `<button type="button" class="quick-saved-host" data-host-id="${esc(h.id)}">`
        + `<span class="quick-saved-name">${esc(h.name || userHost)}</span>`
        + `<span class="quick-saved-addr">${esc(userHost + port)}</span>`
        + '</button>';
    }).join('');
  }

  function wireQuickConnect() {
    if (quickWired) return;
    quickWired = true;
    const filter = byId('quickSavedFilter');
    if (filter) filter.addEventListener('input', () => renderQuickConnectSavedHosts(filter.value));
    const list = byId('quickSavedHosts');
    if (list) {
      list.addEventListener('click', (e) => {
        const button = e.target.closest('.quick-saved-host');
        if (!button) return;
        const host = findHost(button.dataset.hostId);
        close('quickConnectModal');
        connectSaved(host);
      });
    }
    for (const button of document.querySelectorAll('#quickConnectModal .quick-shell-btn')) {
      button.addEventListener('click', () => {
        close('quickConnectModal');
        callPage('openLocalTerminal', button.dataset.shell);
      });
    }
  }

  function openQuickConnectModal() {
    const modal = byId('quickConnectModal');
    if (!modal) return;
    const form = byId('quickConnectForm');
    if (form) form.reset();
    const filter = byId('quickSavedFilter');
    if (filter) filter.value = '';
    wireQuickConnect();
    renderQuickConnectSavedHosts('');
    modal.classList.add('active');
    setTimeout(() => {
      if (filter && modal.classList.contains('active')) filter.focus();
    }, 50);
  }

  function handleQuickConnect(e) {
    if (e && typeof e.preventDefault === 'function') e.preventDefault();
    const text = (byId('quickHost') || {}).value || '';
    const password = (byId('quickPassword') || {}).value || '';
    close('quickConnectModal');
    return quickConnectFromSearch(text, password);
  }

  Object.assign(window, {
    openHostModal,
    populateKeychainDropdown,
    handleHostFormSubmit,
    duplicateHost,
    deleteHost,
    showContextMenu,
    moveHostToGroup,
    handleContextMenuAction,
    openQuickConnectModal,
    renderQuickConnectSavedHosts,
    handleQuickConnect,
    quickConnectFromSearch,
    parseQuickConnectTarget,
  });
})(window);
