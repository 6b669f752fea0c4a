/*
 * Front-end state shared by every part of the page.
 *
 * The parts of the renderer (and the vault and bridge scripts beside it)
 * read and write these records directly: there are no accessors and no
 * change events, and whoever changes something redraws it. They are put on
 * `window` on purpose so that every script of the page sees the same
 * objects, whatever order the scripts were joined in.
 */

// The settings a fresh install starts with; also what an emptied font
// family falls back to. Frozen so a stray write cannot change the defaults
// for the rest of the run.
window.defaultSettings = Object.freeze({
  fontSize: 17,
  fontFamily: 'Consolas, monospace',
  theme: 'quorvel-cyber',
});

// The settings in use. Replaced by the stored record laid over the
// defaults once the store may be read (after the vault has settled).
window.appSettings = Object.assign({}, window.defaultSettings);

function createSftpPaneState() {
  return {
    connectionId: null,
    host: null,
    currentPath: '/',
    history: [],
    files: [],
    selectedFiles: new Set(),
    isLocal: false,
  };
}

window.state = {
  hosts: [],
  groups: [],
  // Open sessions in tab order. Emptied in place, never replaced, because
  // session code holds on to the array.
  connections: [],
  activeConnectionId: null,
  selectedHostId: null,
  // connection id -> {terminal, fitAddon, searchAddon[, isLocal]}
  terminals: new Map(),
  sftp: {
    left: createSftpPaneState(),
    right: createSftpPaneState(),
    selectingPanel: null,
  },
  contextMenuHost: null,
  currentView: 'hosts',
  sessionHistory: [],
  splitView: {
    enabled: false,
    mode: 'split-4',
    slots: [null, null, null, null],
    broadcastMode: false,
  },
  workspaces: [
    {
      id: 'default',
      name: 'Workspace 1',
      splitView: { enabled: false, mode: 'split-4', slots: [null, null, null, null] },
      connections: [],
    },
  ],
  activeWorkspaceId: 'default',
  activeGroupFilter: null,
  // job id -> multi-exec job; jobs outlive their dialog
  multiExecJobs: new Map(),
};

// The sign-in record in memory. The sign-in check and each way in replace
// it whole; sign-out resets these three fields in place.
window.authState = {
  isAuthenticated: false,
  isGuest: false,
  user: null,
};

// Once-guard of the login buttons' wiring; the sign-out flow clears it so
// the buttons can be armed again.
window.loginListenersSetup = false;

// Element cache, filled once at start-up. Every id here is static markup
// that is never replaced, so the cache never goes stale.
window.elements = {};

const CACHED_ELEMENT_IDS = [
  'hostsView',
  'terminalView',
  'sftpView',
  'hostsGrid',
  'groupsGrid',
  'connectionTabs',
  'terminalsContainer',
  'connectionStatus',
  'terminalSize',
  'loadingOverlay',
  'loadingText',
  'hostModal',
  'groupModal',
  'quickConnectModal',
  'settingsModal',
  'contextMenu',
  'sftpHostSelectModal',
  'sftpHostList',
  'sftpFilesLeft',
  'sftpFilesRight',
  'sftpPathInputLeft',
  'sftpPathInputRight',
  'historyView',
  'historyList',
  'keychainView',
];

function cacheElements() {
  for (const id of CACHED_ELEMENT_IDS) {
    elements[id] = document.getElementById(id);
  }
}

// Fills the catalogue part of the state from the store and draws the grids.
// Runs after the vault flow has settled, so secrets come back decrypted
// when the vault is open. Never rejects: a failure leaves the members as
// they were and start-up carries on with what it has.
async function loadData() {
  try {
    state.hosts = await window.api.getHosts();
    state.groups = await window.api.getGroups();
    // Both catch and report their own failures, so a bad settings record
    // or history list still lets the grids be drawn.
    await loadSettings();
    await loadSessionHistory();
    renderGroups();
    renderHosts();
  } catch (err) {
    console.error('Failed to load data:', err);
  }
}
