/*
 * Stand-ins for the start-up's steps that belong to features not in the
 * page yet, so the start-up chain runs today. Each is defined only when
 * nothing else has defined the name, so the real feature always wins
 * wherever its script sits. Where the behaviour is a few lines over the
 * store, the stand-in does the real thing; elsewhere it is a no-op with the
 * neutral answer callers expect.
 */

(function installStartupPlaceholders() {
  if (!window.api || typeof window.api !== 'object') window.api = {};
  const api = window.api;

  function definePage(name, fn) {
    if (typeof window[name] !== 'function') window[name] = fn;
  }

  function defineApi(name, fn) {
    if (typeof api[name] !== 'function') api[name] = fn;
  }

  function resolvedNothing() {
    return Promise.resolve();
  }

  function nothing() {}

  // -------------------------------------------------------------------
  // Store-backed bridge methods
  // -------------------------------------------------------------------

  const SIGNED_OUT = { isAuthenticated: false, isGuest: false, user: null, lastSync: null };
  const STORED_SETTINGS_DEFAULT = { theme: 'quorvel-cyber', fontSize: 17, fontFamily: 'Consolas, monospace' };

  function recordId(prefix) {
    return prefix + Date.now().toString(36) + '_' + Math.random().toString(36).slice(2, 8);
  }

  // Reads a list key; records saved without an id get one, and the list is
  // written back so the ids stay the same on the next read.
  async function readListWithIds(key, prefix) {
    const list = await window.readStoreKey(key, []);
    if (!Array.isArray(list)) return [];
    const lacksId = function (record) {
      return record && typeof record === 'object' && !record.id;
    };
    if (!list.some(lacksId)) return list;
    return window.updateStoreKey(key, [], function (stored) {
      const records = Array.isArray(stored) ? stored : [];
      for (const record of records) {
        if (lacksId(record)) record.id = recordId(prefix);
      }
      return records;
    });
  }

  defineApi('getAuthState', async function getAuthState() {
    const stored = await window.readStoreKey('authState', null);
    if (stored && typeof stored === 'object' && (stored.isAuthenticated || stored.isGuest)) return stored;
    return Object.assign({}, SIGNED_OUT);
  });

  defineApi('setGuestMode', async function setGuestMode() {
    await window.updateStoreKey('authState', null, function () {
      return { isAuthenticated: false, isGuest: true, user: null, lastSync: null };
    });
    return { success: true };
  });

  defineApi('googleLogout', async function googleLogout() {
    await window.updateStoreKey('authState', null, function () {
      return Object.assign({}, SIGNED_OUT);
    });
    return { success: true };
  });

  defineApi('getHosts', function getHosts() {
    return readListWithIds('hosts', 'h_');
  });

  defineApi('getGroups', function getGroups() {
    return readListWithIds('groups', 'g_');
  });

  defineApi('getSettings', function getSettings() {
    return window.readStoreKey('settings', STORED_SETTINGS_DEFAULT);
  });

  defineApi('saveSettings', async function saveSettings(record) {
    await window.updateStoreKey('settings', null, function () {
      return record;
    });
    return record;
  });

  defineApi('getSessionHistory', async function getSessionHistory() {
    const list = await window.readStoreKey('sessionHistory', []);
    return Array.isArray(list) ? list : [];
  });

  defineApi('getDetectedOS', function getDetectedOS() {
    return window.readStoreKey('detectedOS', {});
  });

  // -------------------------------------------------------------------
  // Session close commands (sign-out, unload)
  // -------------------------------------------------------------------

  defineApi('sshDisconnect', function sshDisconnect(connectionId) {
    return window.invokeOr('ssh_disconnect', { connectionId: connectionId }, { success: false });
  });

  defineApi('localTerminalKill', function localTerminalKill(connectionId) {
    return window.invokeOr('local_terminal_kill', { connectionId: connectionId }, { success: false });
  });

  defineApi('serialDisconnect', function serialDisconnect(connectionId) {
    return window.invokeOr('serial_disconnect', { connectionId: connectionId }, { success: false });
  });

  // -------------------------------------------------------------------
  // Cloud sync: not in the page yet, so every call answers a failure the
  // start-up shows as a sync error.
  // -------------------------------------------------------------------

  function syncUnavailable() {
    return Promise.resolve({ success: false, error: 'Cloud sync is not available' });
  }

  defineApi('syncFromCloud', syncUnavailable);
  defineApi('syncFromGithub', syncUnavailable);
  defineApi('syncToCloud', syncUnavailable);
  defineApi('syncToGithub', syncUnavailable);

  // -------------------------------------------------------------------
  // Page functions of later features
  // -------------------------------------------------------------------

  definePage('migratePlaintextSecretsToVault', resolvedNothing);
  definePage('loadDetectedOS', resolvedNothing);
  definePage('renderGroups', nothing);
  definePage('renderHosts', nothing);
  definePage('setupSyncListener', nothing);
  definePage('setupAgentBridge', resolvedNothing);
  definePage('setupAgentStatusChip', nothing);
  definePage('updateUserAccountUI', nothing);
  definePage('setupUserAccountListeners', nothing);
  definePage('checkAndOfferClaudeSetup', resolvedNothing);
  definePage('ensureQuorvelCli', resolvedNothing);
  definePage('checkForUpdates', resolvedNothing);

  definePage('updateSyncStatus', function updateSyncStatus(status) {
    const indicator = document.getElementById('syncStatusBtn');
    if (!indicator) return;
    indicator.classList.remove('syncing', 'error');
    if (status === 'syncing') {
      indicator.classList.add('syncing');
      indicator.title = 'Syncing...';
    } else if (status === 'synced') {
      const tokens = authState.tokens;
      const gist = authState.provider === 'github' && !(tokens && tokens.access_token);
      indicator.title = 'Synced with ' + (gist ? 'GitHub Gist' : 'Google Drive');
    } else if (status === 'error') {
      indicator.classList.add('error');
      indicator.title = 'Sync failed';
    }
  });

  // Only the guest way in exists so far; the account sign-ins wire their
  // own buttons when they arrive.
  definePage('setupLoginListeners', function setupLoginListeners() {
    if (window.loginListenersSetup) return;
    window.loginListenersSetup = true;
    const guest = document.getElementById('btnGuestLogin');
    if (guest) guest.addEventListener('click', handleGuestLogin);
  });

  definePage('loadSessionHistory', async function loadSessionHistory() {
    try {
      const list = await window.api.getSessionHistory();
      state.sessionHistory = Array.isArray(list) ? list : [];
    } catch (err) {
      console.error('Failed to load session history:', err);
    }
  });
})();
