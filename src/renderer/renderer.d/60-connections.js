/*
 * Sessions on the page: the connection records, the SSH road from a host
 * record to a live terminal with its progress and failure card, the
 * session terminal emulators of all three kinds, activation, closing, and
 * the one write and paste routing every part of the page goes through.
 *
 * Publishes on window: connectToHost, createTerminal, createLocalTerminal,
 * closeConnection, activateConnection, updateTerminalSize, connProgress,
 * classifyConnectionFailureStep, sendToSession, pasteIntoSession,
 * rememberSessionSubscriptions, dropSessionSubscriptions.
 *
 * Tabs, split panes, context menus, system detection, histories, host
 * memory and the agent's output capture are other parts of the page; they
 * are looked up on window when used, so each may arrive later or not at all.
 */
(function (window) {
  'use strict';

  const { byId, api, callPage } = window.pageAccess;

  const document = window.document;

  const READY_CARD_HIDE_MS = 250;
  const READY_FIT_MS = 200;
  const AUTO_CLOSE_MS = 600;
  const RESIZE_SETTLE_MS = 30;
  const FIRST_REFIT_MS = 50;
  const CREATED_SIZE_MS = 100;
  const COPIED_LABEL_MS = 1200;

  const RED = '\x1b[31m';
  const YELLOW = '\x1b[33m';
  const RESET = '\x1b[0m';

  const PASTE_START = '\x1b[200~';
  const PASTE_END = '\x1b[201~';

  const STEPS = [
    ['resolve', 'Resolving DNS'],
    ['tcp', 'Connecting TCP'],
    ['handshake', 'SSH handshake'],
    ['auth', 'Authenticating'],
    ['shell', 'Opening shell'],
  ];
  const STEP_STATUSES = ['pending', 'active', 'done', 'failed'];

  // First match wins; the two sources word their failures differently (the
  // start-up texts of the command, the explanations of the error event).
  const FAILURE_STEP_WORDS = {
    connect: [
      ['resolve', ['dns', 'resolve']],
      ['handshake', ['handshake', 'kex', 'algorithm']],
      ['auth', ['auth', 'password', 'permission denied']],
      ['tcp', ['refused', 'unreachable', 'timed out', 'reset', 'connection']],
    ],
    event: [
      ['resolve', ['resolve', 'dns']],
      ['handshake', ['handshake', 'banner', 'kex']],
      ['auth', ['permission', 'auth']],
      ['tcp', ['refused', 'timed out', 'unreachable']],
    ],
  };

  // Fallback colours when the themes are not part of the page.
  const FALLBACK_THEME = {
    background: '#0a0a12',
    foreground: '#e2e8f0',
    cursor: '#22d3ee',
    selection: 'rgba(34, 211, 238, 0.25)',
    black: '#0a0a12',
    red: '#f87171',
    green: '#22d3ee',
    yellow: '#fbbf24',
    blue: '#8b5cf6',
    magenta: '#f472b6',
    cyan: '#22d3ee',
    white: '#e2e8f0',
    brightBlack: '#64748b',
    brightRed: '#fca5a5',
    brightGreen: '#5eead4',
    brightYellow: '#fcd34d',
    brightBlue: '#a78bfa',
    brightMagenta: '#f9a8d4',
    brightCyan: '#67e8f9',
    brightWhite: '#f8fafc',
  };
  const ANSI_COLOURS = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
    'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta',
    'brightCyan', 'brightWhite'];

  // connection id -> what the page keeps beside the record while a session
  // lives: its event subscriptions, its session log, host memory, and the
  // flags of the connect attempt.
  const sessions = new Map();
  // connection id -> the promise of a close in progress
  const closing = new Map();

  // ---------------------------------------------------------------------
  // Access to shared page state and to other parts of the page
  // ---------------------------------------------------------------------

  function pageState() {
    return window.state;
  }

  function element(name) {
    const cache = window.elements;
    return (cache && cache[name]) || byId(name);
  }

  function callHostMemory(method, ...args) {
    const memory = window.hostMemory;
    if (!memory || typeof memory[method] !== 'function') return;
    try {
      const result = memory[method](...args);
      if (result && typeof result.then === 'function') result.then(null, () => {});
    } catch (err) {
      console.warn('hostMemory.' + method + ' failed:', err);
    }
  }

  function findConnection(connectionId) {
    const s = pageState();
    if (!s || !Array.isArray(s.connections)) return null;
    return s.connections.find((c) => c && c.id === connectionId) || null;
  }

  function terminalEntry(connectionId) {
    const s = pageState();
    if (!s || !s.terminals) return null;
    return (s.terminals instanceof Map ? s.terminals.get(connectionId) : s.terminals[connectionId]) || null;
  }

  function terminalEntries() {
    const s = pageState();
    if (!s || !s.terminals) return [];
    return s.terminals instanceof Map ? [...s.terminals.values()] : Object.values(s.terminals);
  }

  function redrawTabs() {
    callPage('renderConnectionTabs');
  }

  function redrawHosts() {
    callPage('renderHosts');
  }

  function setStatus(text) {
    if (typeof window.updateStatus === 'function') window.updateStatus(text);
  }

  function session(connectionId) {
    let entry = sessions.get(connectionId);
    if (!entry) {
      entry = {
        unsubscribers: [],
        logPath: null,
        logBytes: 0,
        logStarted: false,
        logPending: null,
        memoryAttached: false,
        cancelled: false,
        finished: false,
      };
      sessions.set(connectionId, entry);
    }
    return entry;
  }

  function rememberSessionSubscriptions(connectionId, unsubscribers) {
    const entry = session(connectionId);
    for (const fn of unsubscribers) if (typeof fn === 'function') entry.unsubscribers.push(fn);
  }

  function dropSessionSubscriptions(connectionId) {
    const entry = sessions.get(connectionId);
    if (!entry) return;
    const list = entry.unsubscribers.splice(0);
    for (const fn of list) {
      try {
        fn();
      } catch (_) {
        // The subscription is gone either way.
      }
    }
  }

  // Everything a session holds outside its record ends here once, whether
  // the remote end closed it or the user closed the tab first.
  function finishSession(connectionId) {
    const entry = sessions.get(connectionId);
    if (!entry || entry.finished) return;
    entry.finished = true;
    dropSessionSubscriptions(connectionId);
    callPage('stopPassiveOSDetection', connectionId);
    if (entry.memoryAttached) {
      entry.memoryAttached = false;
      callHostMemory('detach', connectionId);
    }
    // A log whose start is still being answered is ended when the answer
    // comes (see startSessionLog).
    if (entry.logPath) endSessionLog(entry);
  }

  function endSessionLog(entry) {
    const path = entry.logPath;
    entry.logPath = null;
    const end = api().sessionLogEnd;
    if (typeof end === 'function') {
      Promise.resolve()
        .then(() => end(path, entry.logBytes))
        .catch((err) => console.warn('Ending the session log failed:', err));
    }
  }

  // Appends are sent in order and not awaited: the core writes them one by
  // one as they arrive.
  function appendSessionLog(entry, text) {
    const append = api().sessionLogAppend;
    if (typeof append !== 'function') return;
    const path = entry.logPath;
    Promise.resolve()
      .then(() => append(path, 'out', text))
      .catch(() => {});
  }

  function writeLine(connectionId, text, colour) {
    const entry = terminalEntry(connectionId);
    if (!entry || !entry.terminal) return;
    try {
      entry.terminal.write('\r\n' + colour + text + RESET + '\r\n');
    } catch (_) {
      // A disposed emulator has nowhere to show it.
    }
  }

  function userAtHost(host) {
    return (host.username || '') + '@' + (host.hostname || '');
  }

  // ---------------------------------------------------------------------
  // Writing into a session
  // ---------------------------------------------------------------------

  function sessionKind(connectionId) {
    const record = findConnection(connectionId);
    const entry = terminalEntry(connectionId);
    if ((record && record.isLocal) || (entry && entry.isLocal)) return 'local';
    if (record && record.isSerial) return 'serial';
    return 'ssh';
  }

  const FAST_WRITERS = { local: 'localTerminalWriteFast', serial: 'serialWriteFast', ssh: 'sshWriteFast' };
  const RESIZERS = { local: 'localTerminalResize', ssh: 'sshResize' };

  // Sends data to a session through its kind's write command, without
  // waiting; a lost write has nobody to tell.
  function sendToSession(connectionId, data) {
    const write = api()[FAST_WRITERS[sessionKind(connectionId)]];
    if (typeof write !== 'function') return;
    try {
      const result = write(connectionId, data);
      if (result && typeof result.then === 'function') result.then(null, () => {});
    } catch (_) {
      // Dropped like any other failed keystroke.
    }
  }

  function bracketedPasteOn(connectionId) {
    const entry = terminalEntry(connectionId);
    const modes = entry && entry.terminal && entry.terminal.modes;
    return !!(modes && modes.bracketedPasteMode);
  }

  function slottedPeers(connectionId) {
    const s = pageState();
    const split = s && s.splitView;
    if (!split || !split.enabled || !split.broadcastMode || !Array.isArray(split.slots)) return [];
    const filled = split.slots.filter(Boolean);
    if (filled.length < 2 || !filled.includes(connectionId)) return [];
    return filled.filter((id) => id !== connectionId && terminalEntry(id));
  }

  // The one way text is pasted into a session (keys, mouse, menus,
  // broadcast). When the program in the session asked for bracketed paste
  // the text goes between the markers, so a shell takes a pasted line break
  // as text instead of running the line; an end marker inside the text
  // would end that protection early and is dropped. options.broadcast also
  // pastes into the other panes while broadcast typing is on, each wrapped
  // for its own session.
  async function pasteIntoSession(connectionId, text, options) {
    if (text === null || text === undefined || text === '') return;
    let data = String(text);
    if (bracketedPasteOn(connectionId)) {
      data = PASTE_START + data.split(PASTE_END).join('').split(PASTE_START).join('') + PASTE_END;
    }
    const pastes = [];
    const write = (slice) => sendToSession(connectionId, slice);
    if (typeof window.chunkedPaste === 'function') pastes.push(window.chunkedPaste(write, data));
    else write(data);
    if (options && options.broadcast) {
      for (const peer of slottedPeers(connectionId)) pastes.push(pasteIntoSession(peer, text));
    }
    await Promise.all(pastes);
  }

  // ---------------------------------------------------------------------
  // Failure classification
  // ---------------------------------------------------------------------

  // origin: 'connect' for the command's failure text, 'event' for the text
  // of an ssh-error event.
  function classifyConnectionFailureStep(text, origin) {
    const lower = String(text || '').toLowerCase();
    const table = FAILURE_STEP_WORDS[origin === 'event' ? 'event' : 'connect'];
    for (const [step, words] of table) {
      if (words.some((word) => lower.includes(word))) return step;
    }
    return 'tcp';
  }

  // ---------------------------------------------------------------------
  // Progress and failure card
  // ---------------------------------------------------------------------

  function cardParts() {
    const card = byId('connectionProgressCard');
    if (!card) return null;
    if (!byId('connProgressSteps')) buildCardMarkup(card);
    return {
      card,
      title: byId('connProgressTitleText'),
      host: byId('connProgressHost'),
      steps: byId('connProgressSteps'),
      error: byId('connProgressError'),
      actions: byId('connProgressActions'),
      copyLog: byId('btnConnProgressCopyLog'),
      editHost: byId('btnConnProgressEditHost'),
      close: byId('btnConnProgressClose'),
      retry: byId('btnConnProgressRetry'),
    };
  }

  // The document carries the card's markup; a page without it still gets a
  // working card.
  function buildCardMarkup(card) {
    card.textContent = '';
    const panel = document.createElement('div');
    panel.className = 'conn-progress-panel';
    const header = document.createElement('div');
    header.className = 'conn-progress-header';
    const mark = document.createElement('span');
    mark.className = 'conn-progress-mark';
    const heading = document.createElement('div');
    heading.className = 'conn-progress-heading';
    const title = document.createElement('div');
    title.id = 'connProgressTitleText';
    title.className = 'conn-progress-title';
    const host = document.createElement('div');
    host.id = 'connProgressHost';
    host.className = 'conn-progress-host';
    heading.append(title, host);
    header.append(mark, heading);
    const steps = document.createElement('ul');
    steps.id = 'connProgressSteps';
    steps.className = 'conn-progress-steps';
    const error = document.createElement('div');
    error.id = 'connProgressError';
    error.className = 'conn-progress-error hidden';
    const actions = document.createElement('div');
    actions.id = 'connProgressActions';
    actions.className = 'conn-progress-actions hidden';
    const buttons = [
      ['btnConnProgressCopyLog', 'btn btn-secondary btn-sm', 'Copy log'],
      ['btnConnProgressEditHost', 'btn btn-secondary btn-sm', 'Edit Host'],
      ['btnConnProgressClose', 'btn btn-secondary btn-sm', 'Close'],
      ['btnConnProgressRetry', 'btn btn-primary btn-sm', 'Try Again'],
    ];
    for (const [id, className, label] of buttons) {
      const button = document.createElement('button');
      button.type = 'button';
      button.id = id;
      button.className = className;
      button.textContent = label;
      actions.appendChild(button);
    }
    panel.append(header, steps, error, actions);
    card.appendChild(panel);
  }

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function utcClock() {
    const now = new Date();
    return pad2(now.getUTCHours()) + ':' + pad2(now.getUTCMinutes()) + ':' + pad2(now.getUTCSeconds());
  }

  const connProgress = {
    steps: STEPS.map(([key]) => key),
    state: {},
    log: [],
    activeHost: null,

    isShown() {
      const parts = cardParts();
      return !!(parts && !parts.card.classList.contains('hidden'));
    },

    show(host) {
      const parts = cardParts();
      this.activeHost = host || null;
      this.state = {};
      this.log = [];
      if (!parts) return;
      const h = host || {};
      const port = h.port !== undefined && h.port !== null && h.port !== '' && Number(h.port) !== 22
        ? ':' + h.port : '';
      if (parts.title) parts.title.textContent = 'Connecting…';
      if (parts.host) parts.host.textContent = userAtHost(h) + port;
      if (parts.steps) {
        parts.steps.textContent = '';
        for (const [key, label] of STEPS) {
          this.state[key] = 'pending';
          const item = document.createElement('li');
          item.className = 'conn-progress-step pending';
          item.dataset.step = key;
          const icon = document.createElement('span');
          icon.className = 'conn-progress-icon';
          icon.setAttribute('aria-hidden', 'true');
          const name = document.createElement('span');
          name.className = 'conn-progress-label';
          name.textContent = label;
          const detail = document.createElement('span');
          detail.className = 'conn-progress-detail';
          item.append(icon, name, detail);
          parts.steps.appendChild(item);
        }
      }
      if (parts.error) {
        parts.error.textContent = '';
        parts.error.classList.add('hidden');
      }
      if (parts.actions) parts.actions.classList.add('hidden');
      parts.card.classList.remove('failed');
      parts.card.classList.remove('hidden');
    },

    hide() {
      const parts = cardParts();
      if (parts) parts.card.classList.add('hidden');
    },

    setStep(step, status, detail) {
      if (!STEP_STATUSES.includes(status)) return;
      const hasDetail = detail !== undefined && detail !== null && detail !== '';
      this.log.push('[' + utcClock() + '] ' + step + ': ' + status + (hasDetail ? ' (' + detail + ')' : ''));
      this.showStepStatus(step, status, detail);
    },

    // The step's look and state, without a log line.
    showStepStatus(step, status, detail) {
      this.state[step] = status;
      const hasDetail = detail !== undefined && detail !== null && detail !== '';
      const parts = cardParts();
      if (!parts || !parts.steps) return;
      const item = parts.steps.querySelector('[data-step="' + step + '"]');
      if (!item) return;
      for (const name of STEP_STATUSES) item.classList.toggle(name, name === status);
      const detailEl = item.querySelector('.conn-progress-detail');
      if (detailEl) detailEl.textContent = hasDetail ? String(detail) : '';
    },

    fail(step, message, host) {
      const text = message ? String(message) : 'Connection failed';
      if (!this.isShown()) this.show(host);
      // The command answers success once the client runs, so later steps
      // may already read as done or running; the failure is where it ended.
      const at = this.steps.indexOf(step);
      for (const later of this.steps.slice(at + 1)) {
        if (this.state[later] && this.state[later] !== 'pending') this.showStepStatus(later, 'pending');
      }
      this.setStep(step, 'failed');
      const parts = cardParts();
      if (!parts) return;
      if (parts.title) parts.title.textContent = 'Connection failed';
      if (parts.error) {
        parts.error.textContent = text;
        parts.error.classList.remove('hidden');
      }
      parts.card.classList.add('failed');
      if (parts.actions) parts.actions.classList.remove('hidden');
      bindFailureButtons(parts, text, host);
    },
  };

  // Rebound on every failure, so each button acts on the attempt the card
  // shows now.
  function bindFailureButtons(parts, message, host) {
    const card = connProgress;
    if (parts.copyLog) {
      const button = parts.copyLog;
      button.textContent = 'Copy log';
      button.onclick = () => {
        const text = card.log.join('\n') + '\n\n' + message;
        const write = api().clipboardWriteText;
        if (typeof write === 'function') Promise.resolve(write(text)).catch(() => {});
        button.textContent = 'Copied';
        window.setTimeout(() => {
          button.textContent = 'Copy log';
        }, COPIED_LABEL_MS);
      };
    }
    if (parts.editHost) {
      parts.editHost.onclick = () => {
        card.hide();
        const s = pageState();
        const saved = host && host.id && s && Array.isArray(s.hosts)
          ? s.hosts.find((h) => h && h.id === host.id) : null;
        callPage('openHostModal', saved || host);
      };
    }
    if (parts.close) {
      parts.close.onclick = () => card.hide();
    }
    if (parts.retry) {
      parts.retry.onclick = () => {
        card.hide();
        connectToHost(host);
      };
    }
  }

  // ---------------------------------------------------------------------
  // Emulators
  // ---------------------------------------------------------------------

  function currentSettings() {
    return window.appSettings || window.defaultSettings || {};
  }

  // The themes part owns the colour sets and the font stack; the fallbacks
  // keep a session usable when it is not in the page.
  function themeColours() {
    try {
      if (typeof window.terminalThemeColors === 'function' && typeof window.getTerminalTheme === 'function') {
        return window.terminalThemeColors(window.getTerminalTheme());
      }
    } catch (err) {
      console.warn('[terminal] theme lookup failed:', err);
    }
    const entry = FALLBACK_THEME;
    const colours = {
      background: entry.background,
      foreground: entry.foreground,
      cursor: entry.cursor,
      cursorAccent: entry.background,
      selectionBackground: entry.selection,
    };
    for (const name of ANSI_COLOURS) colours[name] = entry[name];
    return colours;
  }

  function fontStack(family) {
    if (typeof window.terminalFontStack === 'function') {
      try {
        return window.terminalFontStack(family);
      } catch (_) {
        // Fall through to the family as stored.
      }
    }
    return family;
  }

  function emulatorOptions() {
    const settings = currentSettings();
    const fallback = window.defaultSettings || {};
    const family = typeof settings.fontFamily === 'string' && settings.fontFamily.trim()
      ? settings.fontFamily : (fallback.fontFamily || 'monospace');
    return {
      cursorBlink: false,
      cursorStyle: 'block',
      fontSize: Number(settings.fontSize) || Number(fallback.fontSize) || 17,
      fontFamily: fontStack(family),
      theme: themeColours(),
      scrollback: 1000,
      allowProposedApi: true,
      smoothScrollDuration: 0,
      allowTransparency: false,
      drawBoldTextInBrightColors: true,
      fastScrollModifier: 'alt',
      fastScrollSensitivity: 10,
      minimumContrastRatio: 1,
      scrollOnUserInput: true,
      // No overview ruler: the emulator draws none while its width is unset.
    };
  }

  function later(fn, ms) {
    window.setTimeout(fn, ms);
  }

  function nextFrame(fn) {
    if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(fn);
    else later(fn, 16);
  }

  function fitEntry(entry) {
    if (!entry || !entry.fitAddon || typeof entry.fitAddon.fit !== 'function') return;
    try {
      entry.fitAddon.fit();
    } catch (_) {
      // A hidden wrapper has no size to fit to.
    }
  }

  function isActive(connectionId) {
    const s = pageState();
    return !!s && (s.activeConnectionId === connectionId || !s.activeConnectionId);
  }

  // Tells the session its size; serial lines have none.
  function sendSize(connectionId) {
    const entry = terminalEntry(connectionId);
    if (!entry || !entry.terminal) return;
    const { cols, rows } = entry.terminal;
    if (!(cols > 0) || !(rows > 0)) return;
    const method = RESIZERS[sessionKind(connectionId)];
    const resize = method ? api()[method] : null;
    if (typeof resize === 'function') {
      Promise.resolve()
        .then(() => resize(connectionId, cols, rows))
        .catch(() => {});
    }
    if (isActive(connectionId)) updateTerminalSize(cols, rows);
  }

  function fitAndSendSize(connectionId) {
    fitEntry(terminalEntry(connectionId));
    sendSize(connectionId);
  }

  function updateTerminalSize(cols, rows) {
    const label = element('terminalSize');
    if (label) label.textContent = cols + '×' + rows;
  }

  function copySelection(terminal, pageFallback) {
    let text = '';
    try {
      text = terminal.getSelection() || '';
    } catch (_) {
      text = '';
    }
    if (!text && pageFallback && typeof window.getSelection === 'function') {
      const selection = window.getSelection();
      text = selection ? String(selection) : '';
    }
    if (!text) return;
    const write = api().clipboardWriteText;
    if (typeof write === 'function') Promise.resolve(write(text)).catch(() => {});
  }

  async function readClipboard() {
    const read = api().clipboardReadText;
    if (typeof read !== 'function') return null;
    try {
      const text = await read();
      return typeof text === 'string' ? text : null;
    } catch (_) {
      return null;
    }
  }

  async function pasteClipboard(connectionId) {
    const text = await readClipboard();
    if (text) await pasteIntoSession(connectionId, text, { broadcast: true });
  }

  // Keys the page takes before the emulator (key-down; the matching
  // key-press is swallowed too, or the emulator would still send Enter).
  function specialKeyAction(e) {
    const ctrl = e.ctrlKey;
    const shift = e.shiftKey;
    const alt = e.altKey;
    const key = e.key;
    const letter = typeof key === 'string' && key.length === 1 ? key.toLowerCase() : '';
    if (ctrl && shift && !alt && letter === 'c') return { copy: true };
    if (ctrl && shift && !alt && letter === 'a') return { selectAll: true };
    if (ctrl && shift && !alt && letter === 'v') return { paste: true };
    if (ctrl && !shift && !alt && key === 'Insert') return { copy: true };
    if (shift && !ctrl && !alt && key === 'Insert') return { paste: true };
    if (alt && !ctrl && !shift && key === 'ArrowLeft') return { send: '\x1bb' };
    if (alt && !ctrl && !shift && key === 'ArrowRight') return { send: '\x1bf' };
    if (ctrl && !alt && key === 'Backspace') return { send: '\x17' };
    if (ctrl && !alt && key === 'Delete') return { send: '\x1bd' };
    if (alt && !ctrl && key === 'Backspace') return { send: '\x1b\x7f' };
    if (shift && !ctrl && !alt && key === 'Enter') return { send: '\n' };
    return null;
  }

  function handleSpecialKey(connectionId, terminal, e) {
    const action = specialKeyAction(e);
    if (!action) return true;
    if (typeof e.preventDefault === 'function') e.preventDefault();
    // The page's key map has its own meaning for some of these keys.
    if (typeof e.stopPropagation === 'function') e.stopPropagation();
    if (e.type !== 'keydown') return false;
    if (action.copy) copySelection(terminal, sessionKind(connectionId) !== 'local');
    else if (action.selectAll) terminal.selectAll();
    else if (action.paste) pasteClipboard(connectionId);
    else if (action.send) sendToSession(connectionId, action.send);
    return false;
  }

  function openContextMenu(connectionId, terminal, e) {
    let selection = '';
    try {
      selection = terminal.getSelection() || '';
    } catch (_) {
      selection = '';
    }
    callPage('showTerminalContextMenu', e.clientX, e.clientY, connectionId, selection);
  }

  async function rightClickPaste(connectionId, terminal, e) {
    const text = await readClipboard();
    if (!text) {
      openContextMenu(connectionId, terminal, e);
      return;
    }
    await pasteIntoSession(connectionId, text, { broadcast: true });
    terminal.focus();
  }

  // The emulator of one session. kind: 'ssh', 'serial' or 'local'.
  // The WebGL renderer is not used here: on WebKitGTK it makes typing echo
  // later than the emulator's own renderer and brings nothing for bulk output
  // (docs/performance.md), and the web view hides which GL renderer it has,
  // so a machine without a GPU cannot be told apart.
  const USE_WEBGL_RENDERER = false;

  function buildEmulator(connectionId, kind) {
    const container = element('terminalsContainer');
    const old = byId(`terminal-${connectionId}`);
    if (old) old.remove();

    const wrapper = document.createElement('div');
    wrapper.className = 'terminal-wrapper';
    wrapper.id = 'terminal-' + connectionId;
    if (container) container.appendChild(wrapper);

    const terminal = new window.Terminal(emulatorOptions());
    const fitAddon = new window.FitAddon();
    const searchAddon = new window.SearchAddon();
    terminal.loadAddon(fitAddon);
    terminal.loadAddon(searchAddon);
    if (typeof window.WebLinksAddon === 'function') {
      try {
        terminal.loadAddon(new window.WebLinksAddon());
      } catch (err) {
        console.warn('[terminal] links add-on failed to load:', err);
      }
    }
    terminal.open(wrapper);
    if (USE_WEBGL_RENDERER && typeof window.WebglAddon === 'function') {
      try {
        const webgl = new window.WebglAddon();
        if (typeof webgl.onContextLoss === 'function') {
          // The emulator falls back to its own renderer.
          webgl.onContextLoss(() => webgl.dispose());
        }
        terminal.loadAddon(webgl);
      } catch (err) {
        console.warn('[terminal] WebGL renderer unavailable:', err);
      }
    }

    const entry = { terminal, fitAddon, searchAddon };
    if (kind === 'local') entry.isLocal = true;

    nextFrame(() => fitEntry(entry));
    later(() => fitEntry(entry), FIRST_REFIT_MS);

    // Resizes of the wrapper come in bursts while a window or a pane is
    // dragged; only the settled size is sent.
    let settleTimer = null;
    if (typeof window.ResizeObserver === 'function') {
      const observer = new window.ResizeObserver(() => {
        if (settleTimer !== null) window.clearTimeout(settleTimer);
        settleTimer = window.setTimeout(() => {
          settleTimer = null;
          if (terminalEntry(connectionId) !== entry) return;
          fitAndSendSize(connectionId);
        }, RESIZE_SETTLE_MS);
      });
      observer.observe(wrapper);
      entry.resizeObserver = observer;
    }
    terminal.onResize(() => sendSize(connectionId));
    later(() => {
      if (terminalEntry(connectionId) === entry) fitAndSendSize(connectionId);
    }, CREATED_SIZE_MS);

    // Typed lines feed the host's command history; the history's own capture
    // leaves out what is typed at password, passphrase and PIN prompts.
    const captures = kind !== 'local';
    terminal.onData((data) => {
      if (captures) callPage('captureTypedInput', connectionId, data);
      sendToSession(connectionId, data);
      callPage('broadcastToSplitTerminals', data, connectionId);
    });

    terminal.attachCustomKeyEventHandler((e) => handleSpecialKey(connectionId, terminal, e));

    wrapper.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.shiftKey) openContextMenu(connectionId, terminal, e);
      else rightClickPaste(connectionId, terminal, e);
    });

    const s = pageState();
    if (s.terminals instanceof Map) s.terminals.set(connectionId, entry);
    else s.terminals[connectionId] = entry;
    return entry;
  }

  // The emulator of an SSH or serial session (the record tells which).
  function createTerminal(connectionId) {
    const record = findConnection(connectionId);
    return buildEmulator(connectionId, record && record.isSerial ? 'serial' : 'ssh');
  }

  function createLocalTerminal(connectionId) {
    return buildEmulator(connectionId, 'local');
  }

  // ---------------------------------------------------------------------
  // Activation
  // ---------------------------------------------------------------------

  function wrappers() {
    const container = element('terminalsContainer');
    return container ? Array.from(container.querySelectorAll('.terminal-wrapper')) : [];
  }

  function setWorkspaceMarksHidden(hidden) {
    for (const mark of document.querySelectorAll('.workspace-badge, .split-chain')) {
      mark.classList.toggle('hidden', hidden);
    }
  }

  function refitAll() {
    if (typeof window.refitAllTerminals === 'function') callPage('refitAllTerminals');
    else for (const entry of terminalEntries()) fitEntry(entry);
  }

  function focusTerminal(connectionId) {
    if (typeof window.isAiInputFocused === 'function' && window.isAiInputFocused()) return;
    const entry = terminalEntry(connectionId);
    if (entry && entry.terminal && typeof entry.terminal.focus === 'function') entry.terminal.focus();
  }

  function activateConnection(connectionId) {
    const s = pageState();
    if (!s) return;
    s.activeConnectionId = connectionId;
    callPage('refreshConnectionStatus');

    const container = element('terminalsContainer');
    const split = s.splitView || {};
    const slots = Array.isArray(split.slots) ? split.slots : [];
    const slotted = !!split.enabled && slots.includes(connectionId);
    const ownId = 'terminal-' + connectionId;

    if (slotted) {
      if (container) {
        container.classList.add('split-view');
        for (const mode of ['split-2h', 'split-2v', 'split-3', 'split-4']) {
          container.classList.toggle(mode, mode === split.mode);
        }
      }
      const shown = new Set(slots.filter(Boolean).map((id) => 'terminal-' + id));
      for (const wrapper of wrappers()) {
        wrapper.style.display = shown.has(wrapper.id) ? 'block' : 'none';
        wrapper.classList.toggle('active', wrapper.id === ownId);
      }
      setWorkspaceMarksHidden(false);
    } else {
      if (container) {
        container.classList.remove('split-view', 'split-2h', 'split-2v', 'split-3', 'split-4');
      }
      setWorkspaceMarksHidden(true);
      for (const wrapper of wrappers()) {
        // Single pane: the active wrapper is the one shown.
        wrapper.style.display = '';
        wrapper.classList.toggle('active', wrapper.id === ownId);
      }
    }

    later(() => {
      fitEntry(terminalEntry(connectionId));
      focusTerminal(connectionId);
    }, 30);
    later(() => fitEntry(terminalEntry(connectionId)), 150);
    if (slotted) later(refitAll, 80);
    redrawTabs();
  }

  // ---------------------------------------------------------------------
  // SSH sessions
  // ---------------------------------------------------------------------

  async function hydrateKeychainKey(copy) {
    try {
      if (copy.privateKey || !copy.keychainKeyId) return;
      const hasKeys = () => {
        const ks = window.keychainState;
        return !!(ks && Array.isArray(ks.keys) && ks.keys.length > 0);
      };
      if (!hasKeys() && typeof window.loadKeychainData === 'function') await window.loadKeychainData();
      const ks = window.keychainState;
      const keys = ks && Array.isArray(ks.keys) ? ks.keys : [];
      const key = keys.find((k) => k && k.id === copy.keychainKeyId);
      if (!key || !key.content) return;
      copy.privateKey = key.content;
      if (!copy.passphrase && key.passphrase) copy.passphrase = key.passphrase;
    } catch (_) {
      // Without the key the password decides, as for a host without one.
    }
  }

  function startSessionLog(connectionId, host) {
    const entry = session(connectionId);
    const start = api().sessionLogStart;
    if (!host.id || entry.logStarted || typeof start !== 'function') return;
    entry.logStarted = true;
    // Output that arrives while the start is being answered is held and
    // written first, so the recording begins where the session did.
    entry.logPending = [];
    const port = host.port !== undefined && host.port !== null && host.port !== '' ? host.port : 22;
    Promise.resolve()
      .then(() => start({
        hostId: host.id,
        sessionId: connectionId,
        hostName: host.name || host.hostname || '',
        hostAddress: (host.hostname || '') + ':' + port,
        username: host.username || '',
      }))
      .then((meta) => {
        const held = entry.logPending || [];
        entry.logPending = null;
        if (!meta || !meta.path) {
          entry.logBytes = 0;
          return;
        }
        entry.logPath = meta.path;
        for (const text of held) appendSessionLog(entry, text);
        if (entry.finished) endSessionLog(entry);
      })
      .catch((err) => {
        entry.logPending = null;
        entry.logBytes = 0;
        console.warn('Session log not started:', err);
      });
  }

  function subscribeSshEvents(connectionId, record, host) {
    const bridge = api();
    const entry = session(connectionId);

    const onReady = () => {
      if (connProgress.activeHost === host) {
        connProgress.setStep('shell', 'done');
        later(() => {
          if (connProgress.activeHost === host) connProgress.hide();
        }, READY_CARD_HIDE_MS);
      }
      record.connected = true;
      record.connecting = false;
      redrawTabs();
      redrawHosts();
      callPage('refreshConnectionStatus');
      startSessionLog(connectionId, host);
      callPage('addToSessionHistory', host);
      if (host.id) callPage('startPassiveOSDetection', connectionId, host.id);
      later(() => {
        if (findConnection(connectionId)) fitAndSendSize(connectionId);
      }, READY_FIT_MS);
    };

    const onData = (data) => {
      const text = data === null || data === undefined ? '' : String(data);
      const term = terminalEntry(connectionId);
      if (term && term.terminal) term.terminal.write(text);
      callPage('captureTerminalOutput', connectionId, text);
      callPage('processPassiveOSDetection', connectionId, text);
      callHostMemory('observeOutput', connectionId, text);
      if (entry.logPath) {
        entry.logBytes += text.length;
        appendSessionLog(entry, text);
      } else if (entry.logPending) {
        entry.logBytes += text.length;
        entry.logPending.push(text);
      }
    };

    const onError = (message) => {
      // The normal end of a session can carry one; a cancelled attempt has
      // already told the user.
      if (record.connected || entry.cancelled) return;
      const text = message ? String(message) : '';
      record.connecting = false;
      record.failedEarly = true;
      redrawTabs();
      connProgress.fail(classifyConnectionFailureStep(text, 'event'), text || 'Connection failed', host);
      setStatus('Error: ' + (text || 'Connection failed'));
    };

    const onClose = () => {
      record.connected = false;
      record.connecting = false;
      redrawTabs();
      redrawHosts();
      writeLine(connectionId, 'Session closed.', YELLOW);
      callPage('refreshConnectionStatus');
      finishSession(connectionId);
      if (record.failedEarly || entry.cancelled) return;
      later(() => closeConnection(connectionId), AUTO_CLOSE_MS);
    };

    rememberSessionSubscriptions(connectionId, [
      typeof bridge.onSshReady === 'function' ? bridge.onSshReady(connectionId, onReady) : null,
      typeof bridge.onSshData === 'function' ? bridge.onSshData(connectionId, onData) : null,
      typeof bridge.onSshError === 'function' ? bridge.onSshError(connectionId, onError) : null,
      typeof bridge.onSshClose === 'function' ? bridge.onSshClose(connectionId, onClose) : null,
    ]);
  }

  // Escape cancels an attempt while the page waits for the connect
  // command. While the password prompt is up the prompt owns the key.
  function installCancelKey(connectionId, record, attempt) {
    const handler = (e) => {
      if (e.key !== 'Escape' || !attempt.waitingForConnect || !record.connecting) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      attempt.cancelled = true;
      session(connectionId).cancelled = true;
      const disconnect = api().sshDisconnect;
      if (typeof disconnect === 'function') Promise.resolve(disconnect(connectionId)).catch(() => {});
      record.connecting = false;
      redrawTabs();
      connProgress.hide();
      writeLine(connectionId, 'Connection cancelled by user.', YELLOW);
      setStatus('Connection cancelled');
      remove();
    };
    function remove() {
      document.removeEventListener('keydown', handler, true);
    }
    document.addEventListener('keydown', handler, true);
    return remove;
  }

  function connectionName(host) {
    if (host.name) return String(host.name);
    return userAtHost(host);
  }

  async function connectToHost(host) {
    if (!host || typeof host !== 'object') return null;
    const s = pageState();

    connProgress.show(host);
    connProgress.setStep('resolve', 'active');

    const connectionId = window.generateId();
    const record = {
      id: connectionId,
      hostId: host.id || null,
      name: connectionName(host),
      connected: false,
      connecting: true,
      failedEarly: false,
      host,
    };
    s.connections.push(record);
    redrawTabs();

    const entry = session(connectionId);
    if (host.id) {
      callPage('startPassiveOSDetection', connectionId, host.id);
      entry.memoryAttached = true;
      callHostMemory('attach', connectionId, host.id);
    }

    createTerminal(connectionId);
    callPage('switchToView', 'terminal');
    activateConnection(connectionId);

    // Output and readiness can arrive before the connect command answers.
    subscribeSshEvents(connectionId, record, host);

    const attempt = { waitingForConnect: false, cancelled: false };
    const removeCancelKey = installCancelKey(connectionId, record, attempt);

    const toSend = Object.assign({}, host);
    await hydrateKeychainKey(toSend);

    let prompted = false;
    if (!toSend.password && !toSend.privateKey) {
      connProgress.hide();
      const answer = typeof window.showPrompt === 'function'
        ? await window.showPrompt('Enter password for ' + userAtHost(host) + ':', '', true)
        : null;
      if (answer === null || answer === undefined) {
        removeCancelKey();
        await closeConnection(connectionId);
        return undefined;
      }
      prompted = true;
      if (!findConnection(connectionId)) {
        removeCancelKey();
        return null;
      }
      connProgress.show(host);
      connProgress.setStep('resolve', 'done');
      connProgress.setStep('tcp', 'done');
      connProgress.setStep('handshake', 'done');
      connProgress.setStep('auth', 'active');
      toSend.password = answer;
    }

    if (!prompted) {
      connProgress.setStep('resolve', 'done');
      connProgress.setStep('tcp', 'active');
    }

    let result;
    attempt.waitingForConnect = true;
    try {
      const connect = api().sshConnect;
      result = typeof connect === 'function'
        ? await connect(connectionId, toSend)
        : { success: false, error: 'SSH sessions are not available' };
    } catch (err) {
      result = { success: false, error: window.errorText ? window.errorText(err) : String(err) };
    }
    attempt.waitingForConnect = false;
    removeCancelKey();

    // Cancelled with Escape, or the tab was closed while the command ran.
    if (attempt.cancelled || !findConnection(connectionId)) {
      if (result && result.success) {
        const disconnect = api().sshDisconnect;
        if (typeof disconnect === 'function') Promise.resolve(disconnect(connectionId)).catch(() => {});
      }
      if (connProgress.activeHost === host) connProgress.hide();
      return null;
    }

    if (!result || result.success === false) {
      const text = (result && result.error) ? String(result.error) : 'Unknown connection error';
      connProgress.fail(classifyConnectionFailureStep(text, 'connect'), text, host);
      // The core never registered the session: no event will come.
      dropSessionSubscriptions(connectionId);
      record.connecting = false;
      redrawTabs();
      writeLine(connectionId, 'Connection failed: ' + text, RED);
      setStatus('Connection failed: ' + text);
      return null;
    }

    // The session's events may have come first: a failure or readiness they
    // already showed stands, and the late answer changes nothing on the card.
    if (connProgress.activeHost === host && !record.failedEarly && !record.connected) {
      connProgress.setStep('tcp', 'done');
      connProgress.setStep('handshake', 'done');
      connProgress.setStep('auth', 'done');
      connProgress.setStep('shell', 'active');
    }
    return connectionId;
  }

  // ---------------------------------------------------------------------
  // Closing
  // ---------------------------------------------------------------------

  function disconnectCommand(record) {
    if (record.isSerial) return 'serialDisconnect';
    if (record.isLocal) return 'localTerminalKill';
    return 'sshDisconnect';
  }

  function leaveSplitView(s) {
    if (typeof window.toggleSplitView === 'function') {
      callPage('toggleSplitView');
      return;
    }
    const split = s.splitView;
    split.enabled = false;
    for (let i = 0; i < split.slots.length; i++) split.slots[i] = null;
    const container = element('terminalsContainer');
    if (container) container.classList.remove('split-view', 'split-2h', 'split-2v', 'split-3', 'split-4');
  }

  function compactSplitView(s, connectionId) {
    const split = s.splitView;
    if (!split || !split.enabled || !Array.isArray(split.slots)) return;
    const rest = split.slots.filter((id) => id && id !== connectionId);
    for (let i = 0; i < split.slots.length; i++) split.slots[i] = rest[i] || null;
    if (rest.length <= 1) {
      leaveSplitView(s);
      return;
    }
    if (rest.length === 2) split.mode = split.mode === 'split-2v' ? 'split-2v' : 'split-2h';
    else split.mode = rest.length === 3 ? 'split-3' : 'split-4';
    callPage('updateSplitViewTerminals');
    later(refitAll, 50);
  }

  function closeConnection(connectionId) {
    if (closing.has(connectionId)) return closing.get(connectionId);
    if (!findConnection(connectionId)) return Promise.resolve();
    const run = closeNow(connectionId).finally(() => closing.delete(connectionId));
    closing.set(connectionId, run);
    return run;
  }

  async function closeNow(connectionId) {
    const s = pageState();
    const record = findConnection(connectionId);
    if (!record) return;

    const end = api()[disconnectCommand(record)];
    if (typeof end === 'function') {
      try {
        await end(connectionId);
      } catch (err) {
        console.warn('Ending the session failed:', err);
      }
    }
    finishSession(connectionId);
    sessions.delete(connectionId);
    callPage('forgetTypedInput', connectionId);

    const wrapper = byId(`terminal-${connectionId}`);
    if (wrapper) wrapper.remove();
    const entry = terminalEntry(connectionId);
    if (entry) {
      if (entry.resizeObserver) entry.resizeObserver.disconnect();
      try {
        entry.terminal.dispose();
      } catch (_) {
        // Already torn down.
      }
    }
    if (s.terminals instanceof Map) s.terminals.delete(connectionId);
    else if (s.terminals) delete s.terminals[connectionId];

    const index = s.connections.findIndex((c) => c && c.id === connectionId);
    if (index !== -1) s.connections.splice(index, 1);

    compactSplitView(s, connectionId);

    const wasActive = s.activeConnectionId === connectionId;
    if (s.connections.length === 0) {
      s.activeConnectionId = null;
      callPage('switchToView', 'hosts');
    } else if (wasActive || (!s.activeConnectionId && s.currentView === 'terminal')) {
      const next = s.connections[Math.min(Math.max(index, 0), s.connections.length - 1)];
      activateConnection(next.id);
    }
    redrawTabs();
    redrawHosts();
  }

  window.connectToHost = connectToHost;
  window.createTerminal = createTerminal;
  window.createLocalTerminal = createLocalTerminal;
  window.closeConnection = closeConnection;
  window.activateConnection = activateConnection;
  window.updateTerminalSize = updateTerminalSize;
  window.connProgress = connProgress;
  window.classifyConnectionFailureStep = classifyConnectionFailureStep;
  window.sendToSession = sendToSession;
  window.pasteIntoSession = pasteIntoSession;
  window.rememberSessionSubscriptions = rememberSessionSubscriptions;
  window.dropSessionSubscriptions = dropSessionSubscriptions;
})(window);
