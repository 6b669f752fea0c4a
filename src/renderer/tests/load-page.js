'use strict';

// Builds a jsdom page for page tests: installs the fake shell API object (or
// none), a controllable clock in place of the page's timers, captures the
// page console, and runs classic scripts from src/renderer in the page the
// way the boot loader does (one shared global scope, in order).
//
//   const page = loadPage({ scripts: ['shell-api.js'] });
//   await page.window.api.clipboardReadText();
//   await page.clock.advance(200);
//   page.logged('warn', 'Clipboard write failed:')

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM, VirtualConsole } = require('jsdom');
const { createFakePageApi } = require('./fake-page-api.js');

const RENDERER_DIR = path.resolve(__dirname, '..');

// The one document of the page, as the tests build their windows from it.
const INDEX_HTML = fs.readFileSync(path.join(RENDERER_DIR, 'index.html'), 'utf8');

// The page's fragments (renderer.d/*.js) in the order the build joins them,
// as paths for loadPage's `scripts`; `keep(name)` leaves fragments out by
// file name.
function rendererFragments(keep = () => true) {
  return fs.readdirSync(path.join(RENDERER_DIR, 'renderer.d'))
    .filter((name) => name.endsWith('.js') && keep(name))
    .sort()
    .map((name) => `renderer.d/${name}`);
}

// Lets every promise reaction that is already queued (and the ones those
// queue) run; the page's fake timers never fire on their own.
function settle(rounds = 3) {
  let chain = Promise.resolve();
  for (let i = 0; i < rounds; i++) chain = chain.then(() => new Promise((resolve) => setImmediate(resolve)));
  return chain;
}

// Waits (a bounded number of rounds) until jsdom has parsed the page's
// markup, so scripts run against a complete document as they would after
// the boot loader.
async function documentReady(page) {
  for (let i = 0; i < 50 && page.document.readyState === 'loading'; i++) await settle(1);
}

// A manual clock for the page's setTimeout/setInterval. Nothing fires until
// the test advances it; `delays` lists every delay the page asked for.
function createClock() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  const delays = [];
  const errors = [];

  function schedule(fn, ms, args, repeat) {
    const wait = Math.max(0, Number(ms) || 0);
    const id = nextId++;
    timers.set(id, { id, at: now + wait, wait, fn, args, repeat });
    delays.push(wait);
    return id;
  }

  function nextDue(limit) {
    let due = null;
    for (const timer of timers.values()) {
      if (timer.at > limit) continue;
      if (!due || timer.at < due.at || (timer.at === due.at && timer.id < due.id)) due = timer;
    }
    return due;
  }

  function fire(timer) {
    now = timer.at;
    if (timer.repeat) timer.at = now + Math.max(1, timer.wait);
    else timers.delete(timer.id);
    try {
      if (typeof timer.fn === 'function') timer.fn(...timer.args);
    } catch (err) {
      errors.push(err);
    }
  }

  const clock = {
    delays,
    errors,
    get now() {
      return now;
    },
    setTimeout: (fn, ms, ...args) => schedule(fn, ms, args, false),
    setInterval: (fn, ms, ...args) => schedule(fn, ms, args, true),
    clearTimeout: (id) => {
      timers.delete(id);
    },
    clearInterval: (id) => {
      timers.delete(id);
    },
    // Pending timers as {delay, remaining}, soonest first.
    pending: () => [...timers.values()]
      .sort((a, b) => a.at - b.at || a.id - b.id)
      .map((t) => ({ delay: t.wait, remaining: t.at - now })),
    // Moves time forward by ms, firing what falls due in order and letting
    // the page's promise chains run between timers.
    async advance(ms) {
      const target = now + ms;
      for (;;) {
        await settle();
        const due = nextDue(target);
        if (!due) break;
        fire(due);
      }
      now = target;
      await settle();
    },
    // Fires timers until none is left (intervals excepted), in time order.
    async runAll(limit = 10000) {
      for (let i = 0; i < limit; i++) {
        await settle();
        const due = nextDue(Infinity);
        if (!due || due.repeat) return;
        fire(due);
      }
      throw new Error('runAll: timers keep scheduling timers');
    },
  };
  return clock;
}

// options:
//   fake      true (default): a new fake shell API object; a fake from
//             createFakePageApi(); null/false: no page API object at all
//   pageApi   a raw object to install as window.__QUORVEL__ instead
//   scripts   files under src/renderer to run, in order (default shell-api.js)
//   html      the document's markup
//   url       the page's address (local storage needs a real origin)
//   clock     true (default): the page's timers run on a manual clock;
//             false: jsdom's real timers
//   beforeScripts(window)  runs after the set-up, before the scripts
function loadPage(options = {}) {
  const logs = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    virtualConsole.on(level, (...args) => logs.push({ level, args }));
  }
  virtualConsole.on('jsdomError', (err) => logs.push({ level: 'jsdomError', args: [err] }));

  const dom = new JSDOM(options.html || '<!DOCTYPE html><html><head></head><body></body></html>', {
    url: options.url || 'http://localhost/',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
    virtualConsole,
  });
  const { window } = dom;

  let fake = null;
  if (options.pageApi) {
    window.__QUORVEL__ = options.pageApi;
  } else if (options.fake === undefined || options.fake === true) {
    fake = createFakePageApi();
  } else if (options.fake) {
    fake = options.fake;
  }
  if (fake) window.__QUORVEL__ = fake.api;

  let clock = null;
  if (options.clock !== false) {
    clock = createClock();
    window.setTimeout = clock.setTimeout;
    window.clearTimeout = clock.clearTimeout;
    window.setInterval = clock.setInterval;
    window.clearInterval = clock.clearInterval;
  }

  if (options.beforeScripts) options.beforeScripts(window);

  const context = dom.getInternalVMContext();
  const page = {
    dom,
    window,
    document: window.document,
    fake,
    clock,
    logs,
    settle,
    // Runs a file from src/renderer as a classic script of this page.
    runScript(file) {
      const filename = path.join(RENDERER_DIR, file);
      new vm.Script(fs.readFileSync(filename, 'utf8'), { filename }).runInContext(context);
    },
    // Evaluates code in the page's global scope.
    run(code) {
      return new vm.Script(code, { filename: 'test-snippet.js' }).runInContext(context);
    },
    // Console lines of a level as text, the arguments joined by spaces.
    lines(level) {
      return logs
        .filter((entry) => !level || entry.level === level)
        .map((entry) => entry.args.map((a) => (typeof a === 'string' ? a : String(a))).join(' '));
    },
    // True when some console line of that level contains the text.
    logged(level, text) {
      return page.lines(level).some((line) => line.includes(text));
    },
    close() {
      window.close();
    },
  };

  for (const file of options.scripts || ['shell-api.js']) page.runScript(file);
  return page;
}

// The text a page promise was rejected with: the bridge rejects with plain
// strings, page code throws errors. A promise that fulfils fails the test.
async function rejectionText(promise) {
  try {
    await promise;
  } catch (err) {
    return typeof err === 'string' ? err : err && err.message;
  }
  assert.fail('expected a rejection');
}

// A browser clipboard for the page (jsdom has none), recording its use.
function installBrowserClipboard(window, { text = '', readFailure = null, writeFailure = null } = {}) {
  const clipboard = {
    text,
    reads: 0,
    writes: [],
    readFailure,
    writeFailure,
    async readText() {
      clipboard.reads++;
      if (clipboard.readFailure) throw new Error(clipboard.readFailure);
      return clipboard.text;
    },
    async writeText(value) {
      clipboard.writes.push(value);
      if (clipboard.writeFailure) throw new Error(clipboard.writeFailure);
      clipboard.text = value;
    },
  };
  Object.defineProperty(window.navigator, 'clipboard', { configurable: true, get: () => clipboard });
  return clipboard;
}

module.exports = { loadPage, createClock, settle, documentReady, installBrowserClipboard, rejectionText, rendererFragments, RENDERER_DIR, INDEX_HTML };
