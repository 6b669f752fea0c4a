'use strict';

// The history view (session-log list, filters, delete and clear) and the
// read-only replay, on index.html with the view wiring of the page. The
// core's session-log commands are answered by the fake shell; the page's
// clock for the date filters is pinned; the emulator is a small fake that
// records what it was given.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, INDEX_HTML } = require('./load-page.js');

const SCRIPTS = [
  'shell-api.js',
  'renderer.d/00-globals.js',
  'renderer.d/05-page-access.js',
  'renderer.d/10-helpers.js',
  'renderer.d/30-views.js',
  'renderer.d/75-history-replay.js',
];

const HOUR = 60 * 60 * 1000;
const DAY = 24 * HOUR;
// A fixed "now" just after midnight, so a calendar "today" would differ
// from the last 24 hours.
const NOW = Date.UTC(2026, 5, 10, 0, 30, 0);

const DIM = '\x1b[2m';
const RESET = '\x1b[0m';
const OPENING = `${DIM}=== Session replay (read-only) ===${RESET}\r\n\r\n`;
const CLOSING = `\r\n${DIM}=== End of recording ===${RESET}\r\n`;

function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

function documentParsed(page) {
  if (page.document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => page.document.addEventListener('DOMContentLoaded', () => resolve(), { once: true }));
}

function meta(id, fields = {}) {
  return {
    hostId: 'h1',
    sessionId: id,
    hostName: 'web',
    hostAddress: '10.0.0.5:22',
    username: 'deploy',
    localUser: 'alice',
    startedAt: NOW - HOUR,
    endedAt: NOW - HOUR + 90000,
    bytes: 1536,
    path: `/logs/h1/${id}.log`,
    ...fields,
  };
}

// The emulator's surface the replay uses.
function installFakeTerminal(window) {
  const made = [];
  window.Terminal = class {
    constructor(options) {
      this.options = options;
      this.written = '';
      this.addons = [];
      this.disposed = false;
      made.push(this);
    }
    loadAddon(addon) {
      this.addons.push(addon);
    }
    open(element) {
      this.element = element;
    }
    write(data) {
      if (this.disposed) throw new Error('write after dispose');
      this.written += data;
    }
    dispose() {
      this.disposed = true;
    }
  };
  window.FitAddon = class {
    fit() {
      throw new Error('no size in jsdom');
    }
  };
  return made;
}

async function openPage({ logs = [], connectHistory = [] } = {}) {
  const page = loadPage({ html: INDEX_HTML, scripts: [] });
  const w = page.window;
  await documentParsed(page);
  w.Date.now = () => NOW;
  for (const file of SCRIPTS) page.runScript(file);
  w.setupEventListeners();

  page.logs = plain(logs);
  page.entries = new Map();
  page.fake.on('session_log_list', () => plain(page.logs));
  page.fake.on('session_log_read', ({ logPath }) => plain(page.entries.get(logPath) || []));
  page.fake.on('session_log_delete', ({ logPath }) => {
    page.logs = page.logs.filter((m) => m.path !== logPath);
    return null;
  });
  // The bridge's session-log methods, as their own part defines them.
  const invoke = (cmd, args) => w.invoke(cmd, args);
  w.api.sessionLogList = () => invoke('session_log_list', {}).catch(() => []);
  w.api.sessionLogRead = (logPath) => invoke('session_log_read', { logPath }).catch(() => []);
  w.api.sessionLogDelete = (logPath) => invoke('session_log_delete', { logPath }).catch(() => {});
  page.historySaves = [];
  w.api.saveSessionHistory = async (list) => {
    page.historySaves.push(plain(list));
  };
  w.state.sessionHistory = plain(connectHistory);

  page.confirms = [];
  page.confirmAnswer = true;
  w.showConfirm = async (message, options) => {
    page.confirms.push({ message, options: plain(options) });
    return page.confirmAnswer;
  };
  page.terminals = installFakeTerminal(w);

  const $ = (id) => w.document.getElementById(id);
  page.$ = $;
  page.show = async () => {
    w.switchToView('history');
    await page.settle(6);
  };
  page.choose = async (id, value) => {
    const el = $(id);
    el.value = value;
    el.dispatchEvent(new w.Event(el.tagName === 'INPUT' ? 'input' : 'change', { bubbles: true }));
    await page.settle(6);
  };
  page.rows = () => [...$('historyList').querySelectorAll('.history-item')].map((row) => ({
    name: row.querySelector('.history-item-name').textContent,
    details: row.querySelector('.history-item-details').textContent,
  }));
  page.names = () => page.rows().map((r) => r.name);
  page.options = (id) => [...$(id).options].map((o) => [o.value, o.textContent]);
  page.deletes = () => page.fake.callsOf('session_log_delete').map((c) => c.args.logPath);
  return page;
}

// The pure formatters need no fresh page per case.
let shared = null;
function sharedPage() {
  if (!shared) shared = openPage();
  return shared;
}

describe('formatBytes', () => {
  const cases = [
    [0, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [5, '5.0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [15360, '15 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 * 1024 * 1024, '5.0 GB'],
    [2048 * 1024 * 1024 * 1024, '2048 GB'],
  ];
  for (const [n, text] of cases) {
    test(`${n} -> ${text}`, async () => {
      const page = await sharedPage();
      assert.equal(page.window.formatBytes(n), text);
    });
  }
});

describe('formatDuration', () => {
  const cases = [
    [undefined, '\u2014'],
    [0, '\u2014'],
    [-5000, '\u2014'],
    [999, '0s'],
    [59999, '59s'],
    [60000, '1m 0s'],
    [90000, '1m 30s'],
    [3599999, '59m 59s'],
    [3600000, '1h 0m'],
    [5 * HOUR + 7 * 60000 + 59000, '5h 7m'],
  ];
  for (const [ms, text] of cases) {
    test(`${ms} -> ${text}`, async () => {
      const page = await sharedPage();
      assert.equal(page.window.formatDuration(ms), text);
    });
  }
});

describe('history list', () => {
  const dated = [
    meta('h23', { hostName: '23 hours ago', startedAt: NOW - 23 * HOUR }),
    meta('h25', { hostName: '25 hours ago', startedAt: NOW - 25 * HOUR }),
    meta('d6', { hostName: '6 days ago', startedAt: NOW - 6 * DAY }),
    meta('d8', { hostName: '8 days ago', startedAt: NOW - 8 * DAY }),
    meta('d29', { hostName: '29 days ago', startedAt: NOW - 29 * DAY }),
    meta('d31', { hostName: '31 days ago', startedAt: NOW - 31 * DAY }),
  ];
  const dateCases = [
    ['all', ['23 hours ago', '25 hours ago', '6 days ago', '8 days ago', '29 days ago', '31 days ago']],
    ['today', ['23 hours ago']],
    ['week', ['23 hours ago', '25 hours ago', '6 days ago']],
    ['month', ['23 hours ago', '25 hours ago', '6 days ago', '8 days ago', '29 days ago']],
  ];
  for (const [date, names] of dateCases) {
    test(`date filter "${date}" counts back from now`, async () => {
      const page = await openPage({ logs: dated });
      await page.show();
      await page.choose('historyFilterDate', date);
      assert.equal(page.window.historyFilters.date, date);
      assert.deepEqual(page.names(), names);
      assert.equal(page.$('historyCount').textContent, `${names.length} / 6`);
    });
  }

  test('host, user and search filters combine; the selects offer what the list holds', async () => {
    const logs = [
      meta('a', { hostId: 'h1', hostName: 'web', localUser: 'alice' }),
      meta('b', { hostId: 'h2', hostName: '', hostAddress: 'db.internal:2222', username: 'postgres', localUser: 'bob' }),
      meta('c', { hostId: 'h1', hostName: 'web (renamed)', localUser: '' }),
      meta('d', { hostId: 'h3', hostName: 'Backup', username: 'root', localUser: 'bob' }),
    ];
    const page = await openPage({ logs });
    await page.show();
    // One option per host id, named after its first log; users without blanks.
    assert.deepEqual(page.options('historyFilterHost'), [['', 'All hosts'], ['h1', 'web'], ['h2', 'h2'], ['h3', 'Backup']]);
    assert.deepEqual(page.options('historyFilterUser'), [['', 'All users'], ['alice', 'alice'], ['bob', 'bob']]);

    await page.choose('historyFilterHost', 'h1');
    assert.deepEqual(page.names(), ['web', 'web (renamed)']);
    await page.choose('historyFilterUser', 'alice');
    assert.deepEqual(page.names(), ['web']);
    await page.choose('historyFilterHost', '');
    await page.choose('historyFilterUser', 'bob');
    assert.deepEqual(page.names(), ['db.internal:2222', 'Backup']);
    // Search is case-blind over name, address, remote and local user.
    await page.choose('historyFilterSearch', 'POSTGRES');
    assert.deepEqual(page.names(), ['db.internal:2222']);
    // The fields are joined with single blanks.
    await page.choose('historyFilterSearch', 'backup 10.0.0.5:22 root');
    assert.deepEqual(page.names(), ['Backup']);
    assert.equal(page.$('historyCount').textContent, '1 / 4');

    // A chosen host whose logs are gone falls back to all hosts.
    await page.choose('historyFilterSearch', '');
    await page.choose('historyFilterUser', '');
    await page.choose('historyFilterHost', 'h3');
    page.logs = page.logs.filter((m) => m.hostId !== 'h3');
    await page.show();
    assert.equal(page.$('historyFilterHost').value, '');
    assert.equal(page.window.historyFilters.host, '');
    assert.deepEqual(page.names(), ['web', 'db.internal:2222', 'web (renamed)']);
  });

  test('rows: details line, an unfinished log in progress, and the empty states', async () => {
    const page = await openPage();
    await page.show();
    assert.match(page.$('historyList').textContent, /No session logs yet/);
    assert.match(page.$('historyList').textContent, /your sessions are recorded automatically/);
    assert.equal(page.$('historyCount').textContent, '0 / 0');

    page.logs = [
      meta('done'),
      meta('live', { hostName: 'live one', endedAt: null, bytes: 0, localUser: '' }),
    ];
    await page.show();
    assert.deepEqual(page.rows(), [
      { name: 'web', details: 'deploy@10.0.0.5:22 \u00b7 from alice \u00b7 1.5 KB \u00b7 1m 30s' },
      { name: 'live one', details: 'deploy@10.0.0.5:22 \u00b7 from ? \u00b7 0 B \u00b7 in progress' },
    ]);

    await page.choose('historyFilterSearch', 'nothing like this');
    assert.match(page.$('historyList').textContent, /No logs match the current filters/);
    assert.match(page.$('historyList').textContent, /Try clearing the filters above\./);
  });

  test('texts from the logs reach the page as text only', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const page = await openPage({
      logs: [meta('x', { hostId: '"><b>', hostName: hostile, username: '<i>u</i>', localUser: '<u>me</u>' })],
    });
    await page.show();
    const list = page.$('historyList');
    assert.equal(list.querySelector('img, b, i, u'), null);
    assert.equal(page.rows()[0].name, hostile);
    assert.match(page.rows()[0].details, /^<i>u<\/i>@10\.0\.0\.5:22 · from <u>me<\/u>/);
    assert.equal(page.$('historyFilterHost').querySelector('b'), null);
    assert.deepEqual(page.options('historyFilterHost')[1], ['"><b>', hostile]);
  });

  test('delete asks first, removes the log by its path and redraws', async () => {
    const page = await openPage({ logs: [meta('a'), meta('b', { hostName: 'other' })] });
    await page.show();
    const deleteButton = () => page.$('historyList').querySelectorAll('.history-item-delete')[0];

    page.confirmAnswer = false;
    deleteButton().dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
    await page.settle(6);
    assert.deepEqual(page.deletes(), []);
    assert.equal(page.window.state.currentView, 'history', 'the row behind the button did not open');

    page.confirmAnswer = true;
    deleteButton().dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
    await page.settle(6);
    const { message, options } = page.confirms[1];
    assert.equal(message, 'Delete this session log?');
    assert.equal(options.title, 'Delete log');
    assert.equal(options.okText, 'Delete');
    assert.equal(options.danger, true);
    assert.match(options.detail, /^web · ./);
    assert.deepEqual(page.deletes(), ['/logs/h1/a.log']);
    assert.deepEqual(page.names(), ['other']);
  });

  test('a slower earlier list answer does not overwrite a newer one', async () => {
    const page = await openPage({ logs: [meta('a')] });
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    page.fake.on('session_log_list', async () => {
      await held;
      return [meta('stale', { hostName: 'stale' })];
    });
    const first = page.window.renderHistory();
    page.fake.on('session_log_list', () => [meta('fresh', { hostName: 'fresh' })]);
    await page.window.renderHistory();
    release();
    await first;
    assert.deepEqual(page.names(), ['fresh']);
  });
});

describe('clear all', () => {
  test('nothing listed and no connect history: nothing is asked', async () => {
    const page = await openPage();
    await page.show();
    await page.window.clearSessionHistory();
    assert.equal(page.confirms.length, 0);
    assert.deepEqual(page.historySaves, []);
  });

  test('connect history alone counts, and is emptied', async () => {
    const page = await openPage({ connectHistory: [{ hostId: 'a' }, { hostId: 'b' }, { hostId: 'c' }] });
    await page.show();
    await page.window.clearSessionHistory();
    assert.deepEqual(page.confirms, [{
      message: 'Clear all 3 session logs?',
      options: { title: 'Clear history', detail: 'This deletes all recorded session output from disk.', okText: 'Clear', danger: true },
    }]);
    assert.deepEqual(plain(page.window.state.sessionHistory), []);
    assert.deepEqual(page.historySaves, [[]]);
  });

  test('every listed log goes, also those the filters hide; a refusal keeps all', async () => {
    const logs = [meta('a'), meta('b', { hostId: 'h2', hostName: 'db' }), meta('c', { hostId: 'h2', hostName: 'db' })];
    const page = await openPage({ logs, connectHistory: [{ hostId: 'h1' }] });
    await page.show();
    await page.choose('historyFilterHost', 'h2');
    assert.deepEqual(page.names(), ['db', 'db']);

    page.confirmAnswer = false;
    page.$('btnClearHistory').dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
    await page.settle(6);
    assert.equal(page.confirms[0].message, 'Clear all 4 session logs?');
    assert.deepEqual(page.deletes(), []);
    assert.equal(page.window.state.sessionHistory.length, 1);

    page.confirmAnswer = true;
    page.fake.on('session_log_delete', ({ logPath }) => {
      if (logPath === '/logs/h1/b.log') throw 'permission denied';
      page.logs = page.logs.filter((m) => m.path !== logPath);
      return null;
    });
    page.$('btnClearHistory').dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
    await page.settle(10);
    // One failure does not stop the others.
    assert.deepEqual(page.deletes(), ['/logs/h1/a.log', '/logs/h1/b.log', '/logs/h1/c.log']);
    assert.deepEqual(plain(page.window.state.sessionHistory), []);
    // The redraw lists what the core still holds.
    assert.deepEqual(page.logs.map((m) => m.sessionId), ['b']);
    assert.equal(page.$('historyCount').textContent, '1 / 1');
  });
});

describe('replay', () => {
  test('shows the output between the two banners, read-only, and nothing typed', async () => {
    const log = meta('s1', { hostName: 'web <prod>' });
    const page = await openPage({ logs: [log] });
    page.entries.set(log.path, [
      { ts: 1, dir: 'out', data: 'Welcome\r\n$ ' },
      { ts: 2, dir: 'in', data: 'echo MARK\r' },
      { ts: 3, dir: 'out', data: 'echo MARK\r\nMARK\r\n$ ' },
      { ts: 4, dir: 'out', data: 42 },
    ]);
    await page.show();
    page.$('historyList').querySelector('.history-item').dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
    await page.settle(6);

    assert.equal(page.window.state.currentView, 'sessionReplay');
    assert.equal(page.$('sessionReplayView').classList.contains('active'), true);
    assert.equal(page.$('replayHost').textContent, 'web <prod>');
    assert.match(page.$('replaySub').textContent, /^deploy@10\.0\.0\.5:22 · .+ · from alice$/);

    assert.equal(page.terminals.length, 1);
    const [terminal] = page.terminals;
    assert.equal(terminal.written, OPENING + 'Welcome\r\n$ echo MARK\r\nMARK\r\n$ ' + CLOSING);
    assert.equal(terminal.element, page.$('replayTerminalContainer'));
    assert.deepEqual(
      {
        disableStdin: terminal.options.disableStdin,
        convertEol: terminal.options.convertEol,
        cursorBlink: terminal.options.cursorBlink,
        cursorStyle: terminal.options.cursorStyle,
        scrollback: terminal.options.scrollback,
        fontSize: terminal.options.fontSize,
      },
      { disableStdin: true, convertEol: false, cursorBlink: false, cursorStyle: 'block', scrollback: 50000, fontSize: 17 }
    );

    page.$('btnBackToHistory').dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
    await page.settle(6);
    assert.equal(page.window.state.currentView, 'history');
  });

  test('a log of other directions only shows just the banners; an unreadable log the same', async () => {
    const page = await openPage();
    page.entries.set('/logs/h1/in.log', [{ ts: 1, dir: 'in', data: 'secret\r' }]);
    await page.window.openSessionReplay(meta('in'));
    page.fake.fail('session_log_read', 'read log: No such file or directory');
    await page.window.openSessionReplay(meta('gone'));
    assert.deepEqual(page.terminals.map((t) => t.written), [OPENING + CLOSING, OPENING + CLOSING]);
    assert.equal(page.terminals[0].disposed, true, 'each replay starts a new emulator');
  });

  test('a replay opened while another log is still being read keeps only the newer one', async () => {
    const page = await openPage();
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    page.fake.on('session_log_read', async ({ logPath }) => {
      if (logPath.endsWith('slow.log')) await held;
      return [{ ts: 1, dir: 'out', data: logPath }];
    });
    const slow = page.window.openSessionReplay(meta('slow'));
    await page.window.openSessionReplay(meta('fast'));
    release();
    await slow;
    assert.equal(page.terminals[0].written, OPENING);
    assert.equal(page.terminals[1].written, OPENING + '/logs/h1/fast.log' + CLOSING);
  });
});
