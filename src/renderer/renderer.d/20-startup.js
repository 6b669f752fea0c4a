/*
 * Start-up: from the page's ready event to a working application.
 *
 * The boot loader evaluates this script after the document's own ready
 * event has passed and then fires the ready event again; the handler below
 * runs on that dispatch. It reads the stored sign-in state and either
 * starts the application at once (a signed-in account) or shows the login
 * screen (never signed in, signed out, or a guest, who chooses again at
 * every start).
 *
 * Steps that belong to later features (vault, sync, agent, catalogue, …)
 * are looked up at run time, so a feature that is not in the page yet
 * leaves its step a no-op rather than breaking the chain.
 */

const SIGNED_OUT_AUTH_STATE = Object.freeze({
  isAuthenticated: false,
  isGuest: false,
  user: null,
  lastSync: null,
});

const CLAUDE_SETUP_OFFER_DELAY_MS = 1500;

// Calls a page function by name if the page has it, and keeps its failure
// (thrown or rejected) from reaching the error banner: used for the timers
// whose work is a courtesy.
function callQuietly(name, args) {
  try {
    const fn = window[name];
    if (typeof fn !== 'function') return;
    const result = fn.apply(window, args || []);
    if (result && typeof result.then === 'function') result.then(null, function () {});
  } catch (_) {
    // A courtesy step; the page works without it.
  }
}

// Set when the renderer is evaluated, whatever the sign-in state, so they
// may fire behind the login screen or the vault overlay.
setTimeout(function () {
  callQuietly('syncVersionLabels');
}, 800);
setTimeout(function () {
  callQuietly('ensureQuorvelCli');
}, 1500);
setTimeout(function () {
  callQuietly('checkForUpdates', [{ silent: true }]);
}, 4000);

// ---------------------------------------------------------------------
// Screens
// ---------------------------------------------------------------------

function showLoginScreen() {
  const login = document.getElementById('loginScreen');
  const app = document.getElementById('app');
  if (login) login.classList.remove('hidden');
  if (app) app.classList.add('hidden');
}

function hideLoginScreen() {
  const login = document.getElementById('loginScreen');
  const app = document.getElementById('app');
  if (login) login.classList.add('hidden');
  if (app) app.classList.remove('hidden');
}

// ---------------------------------------------------------------------
// Ready handler and sign-in gate
// ---------------------------------------------------------------------

let startupReadyHandled = false;

async function onStartupReady() {
  // Should the document's own ready event ever reach this script too, the
  // loader's second dispatch must not start the application twice.
  if (startupReadyHandled) return;
  startupReadyHandled = true;
  cacheElements();
  await checkAuthState();
}

document.addEventListener('DOMContentLoaded', onStartupReady);

async function checkAuthState() {
  try {
    const stored = await window.api.getAuthState();
    window.authState = stored && typeof stored === 'object'
      ? stored
      : Object.assign({}, SIGNED_OUT_AUTH_STATE);

    if (authState.isAuthenticated === true && !authState.isGuest) {
      // A restored account starts without a sign-in choice; its login
      // buttons are wired by the sign-out flow if it ever comes back.
      await initializeApp();
      return;
    }
  } catch (err) {
    console.error('Failed to check auth state:', err);
  }
  showLoginScreen();
  setupLoginListeners();
}

// ---------------------------------------------------------------------
// Guest way in
// ---------------------------------------------------------------------

// Markup of the guest button as the page was built, put back after use so
// a later visit to the login screen finds it as it was.
let guestButtonMarkup = null;

function restoreGuestButton(button) {
  if (!button) return;
  button.disabled = false;
  if (guestButtonMarkup !== null) button.innerHTML = guestButtonMarkup;
  else button.textContent = 'Continue as Guest';
}

// A stable function, so wiring it again after a sign-out cannot give the
// button a second handler (the same listener is never added twice).
async function handleGuestLogin() {
  const button = document.getElementById('btnGuestLogin');
  if (button) {
    if (button.disabled) return;
    if (guestButtonMarkup === null) guestButtonMarkup = button.innerHTML;
    button.disabled = true;
    button.textContent = 'Loading...';
  }
  try {
    await window.api.setGuestMode();
    window.authState = { isAuthenticated: false, isGuest: true, provider: null, user: null };
    await initializeApp();
  } catch (err) {
    const message = err && err.message ? err.message : String(err);
    // The boot script's emergency handler has already swapped the screens;
    // a failed start belongs back on the login screen.
    showLoginScreen();
    showNotification('Failed to start guest mode: ' + message, 'error');
  } finally {
    restoreGuestButton(button);
  }
}

// ---------------------------------------------------------------------
// initializeApp
// ---------------------------------------------------------------------

function syncAnswerFailed(answer) {
  return !answer || answer.success === false;
}

// Pulls the cloud copy and, when it was merged with local data, pushes the
// merged data back to the same place. Start-up goes on with the local data
// whatever happens here.
async function pullCloudCopyAtStartup() {
  updateSyncStatus('syncing');
  const tokens = authState.tokens;
  const useGist = authState.provider === 'github' && !(tokens && tokens.access_token);
  let ok = false;
  try {
    const pulled = useGist ? await window.api.syncFromGithub() : await window.api.syncFromCloud();
    ok = !syncAnswerFailed(pulled);
    if (ok && pulled.merged === true) {
      const pushed = useGist ? await window.api.syncToGithub() : await window.api.syncToCloud();
      ok = !syncAnswerFailed(pushed);
    }
  } catch (err) {
    console.error('Sync failed:', err);
    ok = false;
  }
  updateSyncStatus(ok ? 'synced' : 'error');
}

// Runs on every way in, and again after a sign-out and a new sign-in in the
// same page life. Its wiring steps guard themselves, so a second run adds
// no second listener.
async function initializeApp() {
  hideLoginScreen();

  // Nothing below may read the store before the vault has settled: the
  // flow's promise only settles once the key is in memory (or definitely
  // not coming), and it never settles while the user leaves the overlay.
  if (typeof window.runVaultAuthFlow === 'function') {
    try {
      await window.runVaultAuthFlow();
      await migratePlaintextSecretsToVault();
    } catch (err) {
      console.error('[vault] auth flow failed:', err);
    }
  }

  if (authState.isAuthenticated === true) {
    await pullCloudCopyAtStartup();
  }

  await loadData();
  await loadDetectedOS();
  try {
    // Once more, so the first grid the user sees has the system icons.
    renderHosts();
  } catch (_) {
    // The grid from loadData stays.
  }

  if (typeof window.setupEventListeners === 'function') window.setupEventListeners();
  setupSyncListener();
  const bridge = setupAgentBridge();
  if (bridge && typeof bridge.then === 'function') {
    bridge.then(null, function (err) {
      console.error('[agent] bridge setup failed:', err);
    });
  }
  setupAgentStatusChip();
  updateUserAccountUI();
  setupUserAccountListeners();

  setTimeout(function () {
    callQuietly('checkAndOfferClaudeSetup');
  }, CLAUDE_SETUP_OFFER_DELAY_MS);
}

// ---------------------------------------------------------------------
// Closing every session (sign-out)
// ---------------------------------------------------------------------

function closeAllConnections() {
  for (const conn of state.connections.slice()) {
    try {
      let closing;
      if (conn.isSerial) closing = window.api.serialDisconnect(conn.id);
      else if (conn.isLocal) closing = window.api.localTerminalKill(conn.id);
      else closing = window.api.sshDisconnect(conn.id);
      // Not awaited: the core ends the sessions while the page moves on.
      if (closing && typeof closing.then === 'function') {
        closing.then(null, function (err) {
          console.error('Error closing connection:', err);
        });
      }
    } catch (err) {
      console.error('Error closing connection:', err);
    }
  }

  state.connections.length = 0;
  if (state.terminals && typeof state.terminals.clear === 'function') state.terminals.clear();

  const tabs = elements.connectionTabs || document.getElementById('connectionTabs');
  const area = elements.terminalsContainer || document.getElementById('terminalsContainer');
  if (tabs) tabs.textContent = '';
  if (area) area.textContent = '';

  state.activeConnectionId = null;
}
