'use strict';
// The terminal emulator in the real window (run through
// scripts/bench-terminal.sh, which provides the X display), once with the
// WebGL renderer and once with the emulator's own DOM renderer:
//
// - keystroke echo: a local shell tab runs `cat` with the line discipline's
//   own echo on, so every character comes straight back. Each keystroke goes
//   in through `terminal.input()` — the path a typed key takes: the
//   emulator's data event, the page's session write, the core, the
//   pseudo-terminal — and is timed in the page until the emulator has parsed
//   the echo (the write callback) and until its next `onRender` (the frame
//   that shows it). The page is idle between keystrokes, as between typed keys.
// - output throughput: the shell `cat`s a large generated text file followed
//   by an end marker; timed from the command's input to the marker's chunk
//   being parsed and then rendered. Every chunk written into the emulator is
//   counted (the terminal's newline translation makes that a little more than
//   the file).
//
// The renderer is chosen the way the page chooses it: the session code loads
// the WebGL add-on only when `window.WebglAddon` is a class, so the DOM runs
// hide it before the tab is created and put it back afterwards. Each round
// opens one tab per renderer (the order alternating between rounds), measures
// and closes it, so both see the same machine load.
//
// Options (environment): BENCH_KEYS (200), BENCH_WARMUP_KEYS (20),
// BENCH_KEY_GAP_MS (20), BENCH_OUTPUT_MIB (32), BENCH_ROUNDS (3).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, pageValue: page, waitInPage, binaryPath } = require('../tests/e2e/harness');
const { median, quantile } = require('./bench-stats');

const KEYS = Number(process.env.BENCH_KEYS || 200);
const WARMUP_KEYS = Number(process.env.BENCH_WARMUP_KEYS || 20);
const KEY_GAP_MS = Number(process.env.BENCH_KEY_GAP_MS || 20);
const OUTPUT_MIB = Number(process.env.BENCH_OUTPUT_MIB || 32);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);

// Plain printable lines of varying length, like a log; deterministic.
function writeOutputFile(file, bytes) {
  const words = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet',
    '0x7f3a', '[INFO]', '[WARN]', 'session', 'request=42', 'path=/var/log/app', 'ok', '{"k":1}'];
  const fd = fs.openSync(file, 'w');
  let written = 0;
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  try {
    while (written < bytes) {
      const lines = [];
      for (let i = 0; i < 4096; i++) {
        const n = 3 + (next() % 14);
        const parts = [];
        for (let w = 0; w < n; w++) parts.push(words[next() % words.length]);
        lines.push(parts.join(' '));
      }
      let chunk = lines.join('\n') + '\n';
      if (written + chunk.length > bytes) chunk = chunk.slice(0, bytes - written - 1) + '\n';
      fs.writeSync(fd, chunk);
      written += chunk.length;
    }
  } finally {
    fs.closeSync(fd);
  }
  return written;
}

// Installed once per page: a watcher over what the session writes into an
// emulator, so the runs below can wait for a text and time its parse and
// its frame. Runs in the page, so it must stand on its own.
function installPageHelpers() {
  const entryOf = (id) => {
    const t = window.state.terminals;
    return t instanceof Map ? t.get(id) : t[id];
  };
  const helpers = {
    // Wraps the emulator's write: counts what is written and, while a text
    // is awaited, looks for it (across chunk boundaries).
    watch(id) {
      const entry = entryOf(id);
      const term = entry.terminal;
      const original = term.write;
      const w = { term, bytes: 0, tail: '', waiting: null };
      term.write = function (data, callback) {
        const text = typeof data === 'string' ? data : new TextDecoder().decode(data);
        w.bytes += text.length;
        const wait = w.waiting;
        if (wait) {
          const seen = w.tail + text;
          if (seen.includes(wait.text)) {
            w.waiting = null;
            w.tail = '';
            wait.arrived = performance.now();
            return original.call(this, data, () => {
              if (callback) callback();
              wait.parsed = performance.now();
              const sub = term.onRender(() => {
                sub.dispose();
                wait.resolve({ arrived: wait.arrived, parsed: wait.parsed, rendered: performance.now() });
              });
            });
          }
          w.tail = seen.slice(-wait.text.length);
        }
        return original.call(this, data, callback);
      };
      helpers.watches.set(id, w);
      return w;
    },
    // Resolves with the moments the text arrived, was parsed and rendered.
    expect(id, text, timeoutMs) {
      const w = helpers.watches.get(id);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          w.waiting = null;
          reject(new Error(`no ${JSON.stringify(text)} within ${timeoutMs} ms`));
        }, timeoutMs);
        w.tail = '';
        w.waiting = {
          text,
          resolve: (v) => {
            clearTimeout(timer);
            resolve(v);
          },
        };
      });
    },
    // The path a typed key takes: the emulator's data event and the page's
    // session write behind it.
    type(id, data) {
      const term = entryOf(id).terminal;
      if (typeof term.input === 'function') term.input(data, true);
      else window.sendToSession(id, data);
    },
    rendererOf(id) {
      const wrapper = document.getElementById('terminal-' + id);
      const canvas = wrapper && wrapper.querySelector('.xterm-screen canvas');
      const rows = wrapper && wrapper.querySelector('.xterm-rows');
      if (canvas && !rows) return 'webgl';
      if (rows && !canvas) return 'dom';
      return `unclear (canvas ${!!canvas}, rows ${!!rows})`;
    },
    watches: new Map(),
    savedWebgl: window.WebglAddon,
  };
  window.__qbBenchTerminal = helpers;

  // Whether the page gets a WebGL context at all (WebKit masks the name of
  // what renders it).
  let gl = 'none';
  try {
    const c = document.createElement('canvas');
    gl = c.getContext('webgl2') ? 'webgl2' : c.getContext('webgl') ? 'webgl' : 'none';
  } catch (e) {
    gl = 'error: ' + e.message;
  }
  return { gl, webglAddon: typeof window.WebglAddon, input: typeof window.Terminal.prototype.input };
}

// Opens a local shell tab with the given renderer and waits for its prompt.
async function openTab(driver, renderer) {
  return page(
    driver,
    async (useWebgl) => {
      const h = window.__qbBenchTerminal;
      window.WebglAddon = useWebgl ? h.savedWebgl : undefined;
      let id;
      try {
        id = await window.openLocalTerminal('cmd');
      } finally {
        window.WebglAddon = h.savedWebgl;
      }
      h.watch(id);
      // The shell answers once it reads input; the marker is built by the
      // shell so the echoed command line does not contain it.
      await new Promise((r) => setTimeout(r, 300));
      const ready = h.expect(id, '__QB_READY_2__', 15000);
      h.type(id, 'echo __QB_READY_$((1+1))__\r');
      await ready;
      const term = h.watches.get(id).term;
      return { id, renderer: h.rendererOf(id), cols: term.cols, rows: term.rows };
    },
    renderer === 'webgl'
  );
}

async function echoLatency(driver, id) {
  return page(
    driver,
    async (connectionId, keys, warmup, gapMs) => {
      const h = window.__qbBenchTerminal;
      const pause = (ms) => new Promise((r) => setTimeout(r, ms));
      // `cat` reads lines; the line discipline echoes each key as it comes.
      const started = h.expect(connectionId, 'cat', 10000);
      h.type(connectionId, 'cat\r');
      await started;
      await pause(500);
      const letters = 'abcdefghijklmnopqrstuvwxyz';
      const parsed = [];
      const rendered = [];
      for (let i = 0; i < warmup + keys; i++) {
        // A line kill every 60 keys keeps the line short (its echo is not timed).
        if (i % 60 === 59) {
          h.type(connectionId, '\x15');
          await pause(100);
        }
        const ch = letters[i % letters.length];
        const echoed = h.expect(connectionId, ch, 5000);
        const t0 = performance.now();
        h.type(connectionId, ch);
        const t = await echoed;
        if (i >= warmup) {
          parsed.push(t.parsed - t0);
          rendered.push(t.rendered - t0);
        }
        await pause(gapMs);
      }
      // End `cat` and wait for the shell again.
      const back = h.expect(connectionId, '__QB_BACK_3__', 10000);
      h.type(connectionId, '\x03');
      await pause(200);
      h.type(connectionId, 'echo __QB_BACK_$((1+2))__\r');
      await back;
      return { parsed, rendered };
    },
    id,
    KEYS,
    WARMUP_KEYS,
    KEY_GAP_MS
  );
}

async function outputThroughput(driver, id, file) {
  return page(
    driver,
    async (connectionId, path) => {
      const h = window.__qbBenchTerminal;
      const w = h.watches.get(connectionId);
      await new Promise((r) => setTimeout(r, 300));
      const done = h.expect(connectionId, '__QB_END_42__', 300000);
      const before = w.bytes;
      const t0 = performance.now();
      h.type(connectionId, `cat '${path}'; echo __QB_END_$((40+2))__\r`);
      const t = await done;
      return {
        bytes: w.bytes - before,
        arrivedMs: t.arrived - t0,
        parsedMs: t.parsed - t0,
        renderedMs: t.rendered - t0,
      };
    },
    id,
    file
  );
}

async function closeTab(driver, id) {
  await page(
    driver,
    async (connectionId) => {
      window.__qbBenchTerminal.watches.delete(connectionId);
      await window.closeConnection(connectionId);
    },
    id
  );
}

const ms = (x) => x.toFixed(1);
const range = (xs, f) => `${f(Math.min(...xs))}–${f(Math.max(...xs))}`;

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bench-terminal-'));
  const app = await launch();
  try {
    const file = path.join(dir, 'output.txt');
    const fileBytes = writeOutputFile(file, OUTPUT_MIB * 2 ** 20);
    const s = app.session;
    await waitInPage(s, () => window.loginListenersSetup === true, { what: 'the login buttons to be wired' });
    await page(s, () => document.getElementById('btnGuestLogin').click());
    await waitInPage(s, () => document.getElementById('btnBackToHistory').dataset.wired === '1', {
      timeout: 20000,
      what: 'the application to be wired',
    });
    const env = await page(s, installPageHelpers);
    if (env.webglAddon !== 'function') throw new Error(`the WebGL add-on is not loaded (${env.webglAddon})`);

    const runs = { webgl: [], dom: [] };
    let size = null;
    for (let r = 0; r < ROUNDS; r++) {
      const order = r % 2 === 0 ? ['webgl', 'dom'] : ['dom', 'webgl'];
      for (const mode of order) {
        const tab = await openTab(s, mode);
        if (tab.renderer !== mode) {
          // The page no longer loads the WebGL renderer: measure what it ships.
          await closeTab(s, tab.id);
          continue;
        }
        size = `${tab.cols}×${tab.rows}`;
        const echo = await echoLatency(s, tab.id);
        const out = await outputThroughput(s, tab.id, file);
        await closeTab(s, tab.id);
        const run = {
          echoMedian: median(echo.rendered),
          echoP95: quantile(echo.rendered, 0.95),
          parsedMedian: median(echo.parsed),
          parsedP95: quantile(echo.parsed, 0.95),
          mbps: out.bytes / 1e6 / (out.renderedMs / 1000),
          out,
        };
        runs[mode].push(run);
        if (process.env.BENCH_VERBOSE) console.error(`round ${r + 1} ${mode}`, JSON.stringify(run));
      }
    }

    console.log(`machine: ${os.cpus()[0].model.trim()}, ${os.cpus().length} cores (nproc), ` +
      `load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
    console.log(`program: ${binaryPath()}`);
    console.log(`WebGL context: ${env.gl}; terminal.input: ${env.input}; terminal ${size}`);
    console.log(`keystrokes: ${KEYS} timed (+${WARMUP_KEYS} warm-up), ${KEY_GAP_MS} ms apart; ` +
      `output: ${(fileBytes / 2 ** 20).toFixed(0)} MiB file; ${ROUNDS} rounds`);
    console.log();
    console.log('| renderer | echo to frame, median | echo to frame, p95 | echo parsed, median | output MB/s | output time |');
    console.log('|---|---|---|---|---|---|');
    for (const mode of ['webgl', 'dom']) {
      const rs = runs[mode];
      if (rs.length === 0) {
        console.log(`| ${mode === 'webgl' ? 'WebGL' : 'DOM'} | not used by the page | | | | |`);
        continue;
      }
      const col = (f, fmt) => `${fmt(median(rs.map(f)))} (${range(rs.map(f), fmt)})`;
      console.log(
        `| ${mode === 'webgl' ? 'WebGL' : 'DOM'} | ${col((x) => x.echoMedian, ms)} ms | ${col((x) => x.echoP95, ms)} ms | ` +
          `${col((x) => x.parsedMedian, ms)} ms | ${col((x) => x.mbps, (v) => v.toFixed(1))} | ` +
          `${col((x) => x.out.renderedMs / 1000, (v) => v.toFixed(2))} s |`
      );
    }
    console.log();
    console.log('Each cell: median over the rounds (lowest–highest round).');
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
