/*
 * Keychain: the keychain view with its three tabs, and the key dialog that
 * adds or edits an SSH key by pasting it, picking a file or dropping one.
 *
 * Publishes on window: keychainState, addKeyModalState, detectKeyType,
 * loadKeychainData, saveKeychainData, renderKeychain, editKey,
 * openAddKeyModal, closeAddKeyModal, setupAddKeyModalListeners,
 * showSelectedFile, hideSelectedFile, detectAndShowKeyType,
 * hideKeyTypeDetected, saveNewKey.
 *
 * `keychainState.keys` is also what the host editors list and what a
 * connection copies its key from, so every change here goes to the store
 * first and reaches memory only once the store took it.
 */
(function (window) {
  'use strict';

  const document = window.document;
  const { byId, errorText } = window.pageAccess;

  if (!window.keychainState || typeof window.keychainState !== 'object') {
    window.keychainState = { keys: [], activeTab: 'key' };
  }
  if (!Array.isArray(window.keychainState.keys)) window.keychainState.keys = [];
  if (!window.keychainState.activeTab) window.keychainState.activeTab = 'key';

  window.addKeyModalState = {
    method: 'paste',
    fileContent: null,
    filePath: null,
    editingKeyId: null,
  };

  const TAB_WORDS = { key: 'SSH keys', password: 'passwords', identity: 'identities' };

  // The dialog's live-detection threshold: shorter text is still being typed.
  const DETECT_MIN_LENGTH = 20;

  const KEY_ICON = '<svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><circle cx="7.5" cy="15.5" r="4.5"/><path d="M10.7 12.3L21 2M16 7l3 3M18.5 4.5l2 2"/></svg>';
  const EDIT_ICON = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/></svg>';
  const DELETE_ICON = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6"/></svg>';

  function keychain() {
    return window.keychainState;
  }

  function esc(value) {
    return typeof window.escapeHtml === 'function' ? window.escapeHtml(value) : String(value == null ? '' : value)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  function alertUser(message, options) {
    if (typeof window.showAlert === 'function') return window.showAlert(message, options);
    window.alert(message);
    return Promise.resolve();
  }

  function bridge() {
    return window.api || {};
  }

  // ---------------------------------------------------------------------
  // Kind of a key
  // ---------------------------------------------------------------------

  // First match wins; ECDSA is tested before DSA because its name holds it.
  function detectKeyType(text) {
    const t = typeof text === 'string' ? text : '';
    if (t.includes('RSA')) return 'RSA';
    if (t.includes('ED25519') || t.includes('ed25519')) return 'ED25519';
    if (t.includes('ECDSA') || t.includes('ecdsa')) return 'ECDSA';
    if (t.includes('DSA')) return 'DSA';
    if (t.includes('PRIVATE KEY')) return 'PEM';
    return 'Unknown';
  }

  // ---------------------------------------------------------------------
  // Store
  // ---------------------------------------------------------------------

  // Any list the store answers is the truth, an empty one included: a key
  // deleted in another window or by the sync must not come back from memory.
  // A failure or an answer that is not a list keeps what memory holds.
  async function loadKeychainData() {
    const api = bridge();
    if (typeof api.getKeychain !== 'function') return;
    try {
      const list = await api.getKeychain();
      if (Array.isArray(list)) keychain().keys = list;
    } catch (err) {
      console.error('Failed to load keychain:', err);
    }
  }

  function signedInWithAccount() {
    const auth = window.authState;
    return !!(auth && auth.isAuthenticated && !auth.isGuest);
  }

  function uploadCloudCopy() {
    if (!signedInWithAccount() || typeof window.autoSyncToCloud !== 'function') return;
    try {
      const done = window.autoSyncToCloud();
      if (done && typeof done.catch === 'function') done.catch((err) => console.error('Keychain upload failed:', err));
    } catch (err) {
      console.error('Keychain upload failed:', err);
    }
  }

  // Rejects with the store's failure; callers decide whether the user hears.
  async function persistKeychain(list) {
    const api = bridge();
    if (typeof api.saveKeychain !== 'function') throw new Error('the keychain store is not available');
    await api.saveKeychain(list);
    uploadCloudCopy();
  }

  // For callers that only need the list in memory written out (the host
  // editor's key auto-save): a failure is logged and nothing more.
  async function saveKeychainData() {
    try {
      await persistKeychain(keychain().keys);
      return true;
    } catch (err) {
      console.error('Failed to save keychain:', err);
      return false;
    }
  }

  // ---------------------------------------------------------------------
  // View
  // ---------------------------------------------------------------------

  let renderRound = 0;

  function emptyStateHtml(tab) {
    const word = TAB_WORDS[tab] || 'items';
    return `<div class="empty-state keychain-empty">${KEY_ICON}` +
      `<h3>No ${esc(word)} yet</h3>` +
      `<p>Click "Add Key" to add your first item</p></div>`;
  }

  function keyCardHtml(entry) {
    const kind = entry.keyType || 'RSA';
    return `<div class="key-card" data-key-id="${esc(entry.id)}">` +
      `<div class="key-card-icon">${KEY_ICON}</div>` +
      '<div class="key-card-info">' +
      `<div class="key-card-name">${esc(entry.name)}</div>` +
      `<div class="key-card-type">${esc(kind)}</div>` +
      '</div>' +
      '<div class="key-card-actions">' +
      `<button type="button" class="btn-icon btn-edit-key" title="Edit" aria-label="Edit">${EDIT_ICON}</button>` +
      `<button type="button" class="btn-icon btn-delete-key" title="Delete" aria-label="Delete">${DELETE_ICON}</button>` +
      '</div></div>';
  }

  async function renderKeychain() {
    const round = ++renderRound;
    await loadKeychainData();
    // A later redraw started while this one waited for the store.
    if (round !== renderRound) return;
    const list = byId('keychainList');
    if (!list) return;

    const tab = keychain().activeTab || 'key';
    const entries = keychain().keys.filter((k) => k && typeof k === 'object' && k.type === tab);
    if (entries.length === 0) {
      list.innerHTML = emptyStateHtml(tab);
      return;
    }
    list.innerHTML = entries.map(keyCardHtml).join('');

    // Cards and entries are in the same order.
    const cards = list.querySelectorAll('.key-card');
    entries.forEach((entry, i) => {
      const card = cards[i];
      card.addEventListener('dblclick', () => editKey(entry));
      card.querySelector('.btn-edit-key').addEventListener('click', (e) => {
        e.stopPropagation();
        editKey(entry);
      });
      card.querySelector('.btn-delete-key').addEventListener('click', (e) => {
        e.stopPropagation();
        deleteKey(entry);
      });
    });
  }

  async function deleteKey(entry) {
    const confirmed = await window.showConfirm(`Delete key "${entry.name}"?`, {
      title: 'Delete key',
      detail: 'Any host using it will fall back to password auth.',
      okText: 'Delete',
      danger: true,
    });
    if (!confirmed) return;
    // Hosts naming the key are left alone: they fall back on their own.
    const next = keychain().keys.filter((k) => !(k && k.id === entry.id));
    try {
      await persistKeychain(next);
      keychain().keys = next;
    } catch (err) {
      console.error('Failed to delete key:', err);
      await alertUser('Failed to delete key: ' + errorText(err), { danger: true });
    }
    await renderKeychain();
  }

  // ---------------------------------------------------------------------
  // Key dialog
  // ---------------------------------------------------------------------

  function setHidden(id, hidden) {
    const el = byId(id);
    if (el) el.classList.toggle('hidden', hidden);
  }

  function setValue(id, value) {
    const el = byId(id);
    if (el) el.value = value;
  }

  function showMethod(method) {
    window.addKeyModalState.method = method;
    const paste = byId('keyMethodPaste');
    const file = byId('keyMethodFile');
    if (paste) paste.classList.toggle('active', method === 'paste');
    if (file) file.classList.toggle('active', method === 'file');
    setHidden('keyPasteSection', method !== 'paste');
    setHidden('keyFileSection', method !== 'file');
  }

  function openAddKeyModal() {
    for (const id of ['keyId', 'keyName', 'keyContent', 'keyPassphrase']) setValue(id, '');
    if (typeof window.bindPasteHandler === 'function') window.bindPasteHandler('keyContent');
    Object.assign(window.addKeyModalState, {
      method: 'paste',
      fileContent: null,
      filePath: null,
      editingKeyId: null,
    });
    showMethod('paste');
    hideSelectedFile();
    hideKeyTypeDetected();
    const modal = byId('addKeyModal');
    if (modal) modal.classList.add('active');
    const name = byId('keyName');
    if (name && typeof name.focus === 'function') name.focus();
  }

  function closeAddKeyModal() {
    const modal = byId('addKeyModal');
    if (modal) modal.classList.remove('active');
  }

  function editKey(entry) {
    if (!entry) return;
    openAddKeyModal();
    setValue('keyId', entry.id || '');
    setValue('keyName', entry.name || '');
    setValue('keyContent', typeof entry.content === 'string' ? entry.content : '');
    setValue('keyPassphrase', typeof entry.passphrase === 'string' ? entry.passphrase : '');
    window.addKeyModalState.editingKeyId = entry.id;
  }

  function baseName(path) {
    const text = String(path == null ? '' : path);
    const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
    return cut === -1 ? text : text.slice(cut + 1);
  }

  function showSelectedFile(pathOrName) {
    const name = byId('selectedFileName');
    if (name) name.textContent = baseName(pathOrName);
    setHidden('selectedFileInfo', false);
  }

  function hideSelectedFile() {
    setHidden('selectedFileInfo', true);
    const name = byId('selectedFileName');
    if (name) name.textContent = '';
  }

  // An unknown kind leaves whatever the box showed before.
  function detectAndShowKeyType(text) {
    const kind = detectKeyType(text);
    if (kind === 'Unknown') return;
    const label = byId('detectedKeyType');
    if (label) label.textContent = kind;
    setHidden('keyTypeDetected', false);
  }

  function hideKeyTypeDetected() {
    setHidden('keyTypeDetected', true);
  }

  function rememberFile(content, pathOrName) {
    window.addKeyModalState.fileContent = content;
    window.addKeyModalState.filePath = pathOrName;
    showSelectedFile(pathOrName);
    detectAndShowKeyType(content);
  }

  async function browseKeyFile() {
    const api = bridge();
    if (typeof api.selectPrivateKey !== 'function') return;
    let result;
    try {
      result = await api.selectPrivateKey();
    } catch (err) {
      result = { success: false, error: errorText(err) };
    }
    if (result && result.success && result.content) {
      rememberFile(result.content, result.path);
      return;
    }
    // The choice stays as it was; only a real failure is worth a word.
    if (result && !result.success && result.error && result.error !== 'cancelled') {
      console.warn('Key file not imported:', result.error);
      if (typeof window.showNotification === 'function') {
        window.showNotification('Could not import key: ' + result.error, 'error');
      }
    }
  }

  function readDroppedFile(file) {
    if (typeof file.text === 'function') return file.text();
    return new Promise((resolve, reject) => {
      const reader = new window.FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsText(file);
    });
  }

  function wireDropZone(zone) {
    const arm = (e) => {
      e.preventDefault();
      zone.classList.add('drag-over');
    };
    zone.addEventListener('dragenter', arm);
    zone.addEventListener('dragover', arm);
    zone.addEventListener('dragleave', (e) => {
      if (e.relatedTarget && zone.contains(e.relatedTarget)) return;
      zone.classList.remove('drag-over');
    });
    zone.addEventListener('drop', async (e) => {
      e.preventDefault();
      zone.classList.remove('drag-over');
      const files = e.dataTransfer && e.dataTransfer.files;
      const file = files && files[0];
      if (!file) return;
      try {
        rememberFile(await readDroppedFile(file), file.name);
      } catch (err) {
        console.warn('Dropped key file could not be read:', err);
      }
    });
  }

  let dialogWired = false;

  function setupAddKeyModalListeners() {
    if (dialogWired) return;
    const modal = byId('addKeyModal');
    if (!modal) return;
    dialogWired = true;

    const on = (id, type, handler) => {
      const el = byId(id);
      if (el) el.addEventListener(type, handler);
    };

    on('btnCloseAddKeyModal', 'click', closeAddKeyModal);
    on('btnCancelAddKey', 'click', closeAddKeyModal);
    const backdrop = modal.querySelector('.modal-backdrop');
    if (backdrop) backdrop.addEventListener('click', closeAddKeyModal);

    on('keyMethodPaste', 'click', () => showMethod('paste'));
    on('keyMethodFile', 'click', () => showMethod('file'));
    on('btnBrowseKey', 'click', (e) => {
      e.preventDefault();
      browseKeyFile();
    });
    on('btnClearFile', 'click', (e) => {
      e.preventDefault();
      window.addKeyModalState.fileContent = null;
      window.addKeyModalState.filePath = null;
      hideSelectedFile();
      hideKeyTypeDetected();
    });

    const zone = byId('keyDropZone');
    if (zone) wireDropZone(zone);

    on('keyContent', 'input', (e) => {
      const text = String(e.target.value || '').trim();
      if (text.length > DETECT_MIN_LENGTH) detectAndShowKeyType(text);
      else hideKeyTypeDetected();
    });

    on('addKeyForm', 'submit', (e) => {
      e.preventDefault();
      saveNewKey();
    });
  }

  let saving = false;

  async function saveNewKey() {
    if (saving) return;
    const state = window.addKeyModalState;
    const nameField = byId('keyName');
    const passField = byId('keyPassphrase');
    const contentField = byId('keyContent');
    const name = String(nameField ? nameField.value : '').trim();
    const passphrase = String(passField ? passField.value : '');
    const content = state.method === 'file'
      ? (typeof state.fileContent === 'string' ? state.fileContent : '')
      : String(contentField ? contentField.value : '').trim();

    if (!name) {
      await alertUser('Please enter a name for the key');
      return;
    }
    if (!content) {
      await alertUser('Please provide the private key content');
      return;
    }

    const keys = keychain().keys;
    const now = Date.now();
    const editingIndex = state.editingKeyId ? keys.findIndex((k) => k && k.id === state.editingKeyId) : -1;
    const next = keys.slice();
    if (editingIndex !== -1) {
      next[editingIndex] = Object.assign({}, keys[editingIndex], {
        name,
        keyType: detectKeyType(content),
        content,
        passphrase: passphrase || null,
        updatedAt: now,
      });
    } else {
      next.push({
        id: window.generateId(),
        name,
        type: 'key',
        keyType: detectKeyType(content),
        content,
        path: state.method === 'file' && state.filePath ? state.filePath : null,
        passphrase: passphrase || null,
        createdAt: now,
      });
    }

    saving = true;
    const button = byId('btnSaveKey');
    if (button) button.disabled = true;
    try {
      await persistKeychain(next);
    } catch (err) {
      // The dialog stays open with what was typed, and memory keeps the
      // list the store still holds, so trying again cannot add a twin.
      console.error('Failed to save key:', err);
      await alertUser('Failed to save key: ' + errorText(err), { danger: true });
      return;
    } finally {
      saving = false;
      if (button) button.disabled = false;
    }

    keychain().keys = next;
    state.editingKeyId = null;
    closeAddKeyModal();
    await renderKeychain();
  }

  // ---------------------------------------------------------------------
  // Wiring
  // ---------------------------------------------------------------------

  let viewWired = false;

  function wireKeychainView() {
    if (viewWired || !byId('keychainView')) return;
    viewWired = true;
    document.querySelectorAll('.keychain-tab').forEach((tab) => {
      tab.addEventListener('click', () => {
        document.querySelectorAll('.keychain-tab').forEach((t) => t.classList.remove('active'));
        tab.classList.add('active');
        keychain().activeTab = tab.dataset.keytype || 'key';
        renderKeychain();
      });
    });
    const add = byId('btnAddKey');
    if (add) add.addEventListener('click', () => openAddKeyModal());
    setupAddKeyModalListeners();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', wireKeychainView, { once: true });
  } else {
    wireKeychainView();
  }

  Object.assign(window, {
    detectKeyType,
    loadKeychainData,
    saveKeychainData,
    renderKeychain,
    editKey,
    openAddKeyModal,
    closeAddKeyModal,
    setupAddKeyModalListeners,
    showSelectedFile,
    hideSelectedFile,
    detectAndShowKeyType,
    hideKeyTypeDetected,
    saveNewKey,
  });
})(window);
