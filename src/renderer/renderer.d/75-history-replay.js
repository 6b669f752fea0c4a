/*
 * History view: the recorded sessions, newest first, with their filters and
 * delete actions; and the read-only replay of one recording.
 *
 * Publishes on window: historyFilters, renderHistory, passesHistoryFilters,
 * formatBytes, formatDuration, openSessionReplay, clearSessionHistory, and
 * getSessionLogsCache (a copy of the last list read from the core).
 *
 * The filter controls, the Back button and "Clear all" are wired by the
 * view wiring at start-up; they write into `historyFilters` and call the
 * functions here by name.
 */
(function (window) {
  'use strict';

  const document = window.document;
  const { byId } = window.pageAccess;

  const DAY_MS = 24 * 60 * 60 * 1000;
  const DATE_WINDOWS = { today: DAY_MS, week: 7 * DAY_MS, month: 30 * DAY_MS };

  const DIM = '\x1b[2m';
  const RESET = '\x1b[0m';
  const REPLAY_SCROLLBACK = 50000;

  if (!window.historyFilters || typeof window.historyFilters !== 'object') {
    window.historyFilters = { date: 'all', host: '', user: '', search: '' };
  }

  let sessionLogsCache = [];

  const CLOCK_ICON = '<svg width="40" height="40" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/></svg>';
  const MONITOR_ICON = '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="2" y="3" width="20" height="14" rx="2"/><path d="M8 21h8M12 17v4"/></svg>';
  const DELETE_ICON = '<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6"/></svg>';

  function esc(value) {
    return window.escapeHtml(value);
  }

  function filters() {
    return window.historyFilters;
  }

  function bridge() {
    return window.api || {};
  }

  function text(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  // ---------------------------------------------------------------------
  // Formatting
  // ---------------------------------------------------------------------

  const BYTE_UNITS = ['B', 'KB', 'MB', 'GB'];

  function formatBytes(n) {
    let value = Number(n);
    if (!value || !Number.isFinite(value)) return '0 B';
    let unit = 0;
    while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
      value /= 1024;
      unit++;
    }
    return (value >= 10 ? value.toFixed(0) : value.toFixed(1)) + ' ' + BYTE_UNITS[unit];
  }

  function formatDuration(ms) {
    const value = Number(ms);
    if (!Number.isFinite(value) || value <= 0) return '\u2014';
    const seconds = Math.floor(value / 1000);
    if (seconds < 60) return seconds + 's';
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60) return minutes + 'm ' + (seconds % 60) + 's';
    return Math.floor(minutes / 60) + 'h ' + (minutes % 60) + 'm';
  }

  function formatStart(meta) {
    const at = Number(meta.startedAt);
    if (!Number.isFinite(at)) return '';
    return new Date(at).toLocaleString();
  }

  function displayName(meta) {
    return text(meta.hostName) || text(meta.hostAddress);
  }

  function hasEnded(meta) {
    return meta.endedAt !== null && meta.endedAt !== undefined;
  }

  // ---------------------------------------------------------------------
  // Filters
  // ---------------------------------------------------------------------

  // Date windows count back from now, not by calendar: "Today" is the last
  // 24 hours whatever the date says.
  function passesHistoryFilters(meta) {
    if (!meta || typeof meta !== 'object') return false;
    const f = filters();

    const span = DATE_WINDOWS[f.date];
    if (span !== undefined) {
      const started = Number(meta.startedAt) || 0;
      if (Date.now() - started > span) return false;
    }
    if (f.host && meta.hostId !== f.host) return false;
    if (f.user && meta.localUser !== f.user) return false;
    if (f.search) {
      const haystack = [meta.hostName, meta.hostAddress, meta.username, meta.localUser].map(text).join(' ').toLowerCase();
      if (!haystack.includes(String(f.search).toLowerCase())) return false;
    }
    return true;
  }

  // ---------------------------------------------------------------------
  // The list
  // ---------------------------------------------------------------------

  async function fetchLogs() {
    const api = bridge();
    if (typeof api.sessionLogList !== 'function') return [];
    try {
      const list = await api.sessionLogList();
      return Array.isArray(list) ? list.filter((m) => m && typeof m === 'object') : [];
    } catch (err) {
      console.error('Failed to list session logs:', err);
      return [];
    }
  }

  // Refills a select with its first option and the given [value, label]
  // pairs; the chosen value stays when it is still offered, else the
  // filter falls back to "all" so what the select shows is what filters.
  function fillSelect(select, firstLabel, options, key) {
    const chosen = text(filters()[key]);
    select.textContent = '';
    const first = document.createElement('option');
    first.value = '';
    first.textContent = firstLabel;
    select.appendChild(first);
    for (const [value, label] of options) {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = label;
      select.appendChild(option);
    }
    const offered = chosen !== '' && options.some(([value]) => value === chosen);
    select.value = offered ? chosen : '';
    if (!offered) filters()[key] = '';
  }

  function rebuildFilterSelects(logs) {
    const hostSelect = byId('historyFilterHost');
    if (hostSelect) {
      const hosts = new Map();
      for (const meta of logs) {
        const id = text(meta.hostId);
        if (!hosts.has(id)) hosts.set(id, text(meta.hostName) || id);
      }
      fillSelect(hostSelect, 'All hosts', [...hosts], 'host');
    }
    const userSelect = byId('historyFilterUser');
    if (userSelect) {
      const users = [];
      for (const meta of logs) {
        const user = text(meta.localUser);
        if (user && !users.includes(user)) users.push(user);
      }
      fillSelect(userSelect, 'All users', users.map((u) => [u, u]), 'user');
    }
    const dateSelect = byId('historyFilterDate');
    if (dateSelect && dateSelect.value !== filters().date) dateSelect.value = filters().date;
  }

  function emptyStateHtml(anyLogs) {
    const [title, line] = anyLogs
      ? ['No logs match the current filters', 'Try clearing the filters above.']
      : ['No session logs yet', 'Connect to a host \u2014 your sessions are recorded automatically.'];
    return `<div class="empty-state history-empty">${CLOCK_ICON}<h3>${esc(title)}</h3><p>${esc(line)}</p></div>`;
  }

  function detailsLine(meta) {
    const duration = hasEnded(meta)
      ? formatDuration(Number(meta.endedAt) - Number(meta.startedAt))
      : 'in progress';
    return `${text(meta.username)}@${text(meta.hostAddress)} \u00b7 from ${text(meta.localUser) || '?'}` +
      ` \u00b7 ${formatBytes(meta.bytes)} \u00b7 ${duration}`;
  }

  function rowHtml(meta) {
    const live = hasEnded(meta) ? '' : ' history-item-live';
    return `<div class="history-item${live}">` +
      `<div class="history-item-icon">${MONITOR_ICON}</div>` +
      '<div class="history-item-info">' +
      `<div class="history-item-name">${esc(displayName(meta))}</div>` +
      `<div class="history-item-details">${esc(detailsLine(meta))}</div>` +
      '</div>' +
      `<div class="history-item-time">${esc(formatStart(meta))}</div>` +
      `<button type="button" class="btn-icon history-item-delete" title="Delete log" aria-label="Delete log">${DELETE_ICON}</button>` +
      '</div>';
  }

  let renderRound = 0;

  async function renderHistory() {
    const round = ++renderRound;
    const logs = await fetchLogs();
    // Typing in the search field starts a redraw per key; only the newest
    // may draw, or an older, slower answer could overwrite it.
    if (round !== renderRound) return;
    sessionLogsCache = logs;

    rebuildFilterSelects(logs);
    const shown = logs.filter(passesHistoryFilters);
    const count = byId('historyCount');
    if (count) count.textContent = `${shown.length} / ${logs.length}`;

    const list = byId('historyList');
    if (!list) return;
    if (shown.length === 0) {
      list.innerHTML = emptyStateHtml(logs.length > 0);
      return;
    }
    list.innerHTML = shown.map(rowHtml).join('');
    const rows = list.querySelectorAll('.history-item');
    shown.forEach((meta, i) => {
      const row = rows[i];
      row.addEventListener('click', () => openSessionReplay(meta));
      row.querySelector('.history-item-delete').addEventListener('click', (e) => {
        e.stopPropagation();
        deleteLog(meta);
      });
    });
  }

  async function deleteLog(meta) {
    const confirmed = await window.showConfirm('Delete this session log?', {
      title: 'Delete log',
      detail: `${displayName(meta)} \u00b7 ${formatStart(meta)}`,
      okText: 'Delete',
      danger: true,
    });
    if (!confirmed) return;
    await removeLog(meta.path);
    await renderHistory();
  }

  async function removeLog(path) {
    const api = bridge();
    if (typeof api.sessionLogDelete !== 'function' || !path) return;
    try {
      await api.sessionLogDelete(path);
    } catch (err) {
      console.warn('Failed to delete session log:', err);
    }
  }

  async function clearSessionHistory() {
    const s = window.state;
    const connectHistory = s && Array.isArray(s.sessionHistory) ? s.sessionHistory : [];
    const count = sessionLogsCache.length + connectHistory.length;
    if (count === 0) return;
    const confirmed = await window.showConfirm(`Clear all ${count} session logs?`, {
      title: 'Clear history',
      detail: 'This deletes all recorded session output from disk.',
      okText: 'Clear',
      danger: true,
    });
    if (!confirmed) return;

    if (s) s.sessionHistory = [];
    const api = bridge();
    if (typeof api.saveSessionHistory === 'function') {
      try {
        await api.saveSessionHistory([]);
      } catch (err) {
        console.warn('Failed to clear the connect history:', err);
      }
    }
    // Every listed log, whatever the filters show.
    const logs = sessionLogsCache.slice();
    for (const meta of logs) await removeLog(meta.path);
    sessionLogsCache = [];
    await renderHistory();
  }

  // ---------------------------------------------------------------------
  // Replay
  // ---------------------------------------------------------------------

  let replay = null; // {terminal, fitAddon}
  let replayRound = 0;

  function currentSettings() {
    const settings = window.appSettings;
    return settings && typeof settings === 'object' ? settings : window.defaultSettings || {};
  }

  function replayTheme() {
    try {
      if (typeof window.terminalThemeColors === 'function' && typeof window.getTerminalTheme === 'function') {
        return window.terminalThemeColors(window.getTerminalTheme());
      }
      if (typeof window.getTerminalTheme === 'function') return window.getTerminalTheme();
    } catch (err) {
      console.warn('Replay theme lookup failed:', err);
    }
    return undefined;
  }

  function replayFont(family) {
    if (typeof window.terminalFontStack === 'function') {
      try {
        return window.terminalFontStack(family);
      } catch (_) {
        // The family as stored.
      }
    }
    return family;
  }

  function disposeReplay() {
    if (!replay) return;
    try {
      replay.terminal.dispose();
    } catch (_) {
      // Already torn down with its container.
    }
    replay = null;
  }

  function fitReplay() {
    if (!replay || !replay.fitAddon) return;
    try {
      replay.fitAddon.fit();
    } catch (_) {
      // A hidden container has no size to fit to.
    }
  }

  function createReplayTerminal(container) {
    const settings = currentSettings();
    const fallback = window.defaultSettings || {};
    const family = typeof settings.fontFamily === 'string' && settings.fontFamily.trim()
      ? settings.fontFamily : fallback.fontFamily || 'monospace';
    const options = {
      cursorBlink: false,
      cursorStyle: 'block',
      fontSize: Number(settings.fontSize) || Number(fallback.fontSize) || 17,
      fontFamily: replayFont(family),
      scrollback: REPLAY_SCROLLBACK,
      // A recording is looked at, never typed into.
      disableStdin: true,
      // The server's own line ends are replayed as they came.
      convertEol: false,
    };
    const theme = replayTheme();
    if (theme) options.theme = theme;

    const terminal = new window.Terminal(options);
    let fitAddon = null;
    if (typeof window.FitAddon === 'function') {
      fitAddon = new window.FitAddon();
      terminal.loadAddon(fitAddon);
    }
    terminal.open(container);
    return { terminal, fitAddon };
  }

  async function openSessionReplay(meta) {
    if (!meta || typeof meta !== 'object') return;
    const round = ++replayRound;
    window.switchToView('sessionReplay');

    const title = byId('replayHost');
    if (title) title.textContent = displayName(meta) || '\u2014';
    const sub = byId('replaySub');
    if (sub) {
      sub.textContent = `${text(meta.username)}@${text(meta.hostAddress)} \u00b7 ${formatStart(meta)}` +
        ` \u00b7 from ${text(meta.localUser) || '?'}`;
    }

    const container = byId('replayTerminalContainer');
    if (!container) return;
    disposeReplay();
    container.textContent = '';
    if (typeof window.Terminal !== 'function') return;
    replay = createReplayTerminal(container);
    const { terminal } = replay;
    fitReplay();

    terminal.write(DIM + '=== Session replay (read-only) ===' + RESET + '\r\n\r\n');

    let entries = [];
    const api = bridge();
    if (typeof api.sessionLogRead === 'function' && meta.path) {
      try {
        const answer = await api.sessionLogRead(meta.path);
        entries = Array.isArray(answer) ? answer : [];
      } catch (err) {
        console.warn('Failed to read session log:', err);
      }
    }
    // Another replay was opened while this log was being read.
    if (round !== replayRound) return;

    // Typed input was echoed by the server, so the output alone is the
    // session as it looked; it is written in one go, not paced.
    let output = '';
    for (const entry of entries) {
      if (entry && entry.dir === 'out' && typeof entry.data === 'string') output += entry.data;
    }
    terminal.write(output + '\r\n' + DIM + '=== End of recording ===' + RESET + '\r\n');
  }

  window.addEventListener('resize', () => {
    const s = window.state;
    if (s && s.currentView === 'sessionReplay') fitReplay();
  });

  Object.assign(window, {
    renderHistory,
    passesHistoryFilters,
    formatBytes,
    formatDuration,
    openSessionReplay,
    clearSessionHistory,
    getSessionLogsCache: () => sessionLogsCache.slice(),
  });
})(window);
