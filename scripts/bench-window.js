'use strict';
// Figures from the real window (run through scripts/bench-window.sh, which
// provides the X display):
//
// - command round trip: generate_uuid awaited one after another inside the
//   page, timed there with performance.now(), so WebDriver's own cost is not
//   part of it;
// - event throughput: the page listens, asks the core to emit a burst of
//   4 KiB events and times until the last one arrives;
// - start to load: node's Date.now() just before the WebDriver session is
//   requested (the driver then starts the program) against the page's
//   performance.timeOrigin + the navigation entry's loadEventEnd. Both are
//   wall-clock milliseconds on one machine, so the difference covers process
//   start, GTK and WebKit set-up, the web process launch and the page load,
//   plus the driver's session hand-shake;
// - memory: Rss and Pss from /proc/<pid>/smaps_rollup summed over the
//   program and every process under it (its WebKit web and network processes).
//
// Options (environment): BENCH_CALLS (2000), BENCH_EVENTS (20000),
// BENCH_EVENT_BYTES (4096), BENCH_STARTS (5), BENCH_ROUNDS (3).

const fs = require('node:fs');
const os = require('node:os');
const { launch, pageValue: page, descendants, sleep, binaryPath } = require('../tests/e2e/harness');
const { median } = require('./bench-stats');

const CALLS = Number(process.env.BENCH_CALLS || 2000);
const EVENTS = Number(process.env.BENCH_EVENTS || 20000);
const EVENT_BYTES = Number(process.env.BENCH_EVENT_BYTES || 4096);
const STARTS = Number(process.env.BENCH_STARTS || 5);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);
const BATCH = 50;

// The page's clock ticks in whole milliseconds here, far coarser than one
// call, so calls are timed in batches and each batch gives its mean.
async function roundTrips(driver) {
  return page(
    driver,
    async (n, batch) => {
      const invoke = window.__QUORVEL__.core.invoke;
      for (let i = 0; i < 200; i++) await invoke('generate_uuid'); // warm-up
      const perCall = [];
      const start = performance.now();
      for (let done = 0; done < n; done += batch) {
        const t = performance.now();
        for (let i = 0; i < batch; i++) await invoke('generate_uuid');
        perCall.push((performance.now() - t) / batch);
      }
      return { perCall, total: performance.now() - start };
    },
    CALLS,
    BATCH
  );
}

async function eventBurst(driver) {
  return page(
    driver,
    async (n, bytes) => {
      const q = window.__QUORVEL__;
      let received = 0;
      let finish;
      const done = new Promise((resolve) => (finish = resolve));
      const name = `bench-${Math.random().toString(36).slice(2)}`;
      const unlisten = await q.event.listen(name, (e) => {
        if (e.payload.seq !== received) throw new Error(`event ${received} arrived as ${e.payload.seq}`);
        if (++received === n) finish(performance.now());
      });
      const start = performance.now();
      await q.core.invoke('automation_emit', { name, count: n, bytes });
      const answered = performance.now();
      const end = await done;
      unlisten();
      return { ms: end - start, answeredMs: answered - start, received };
    },
    EVENTS,
    EVENT_BYTES
  );
}

async function loadTiming(driver) {
  return page(driver, async () => {
    const nav = performance.getEntriesByType('navigation')[0];
    if (nav.loadEventEnd === 0) await new Promise((resolve) => addEventListener('load', () => setTimeout(resolve), { once: true }));
    const n = performance.getEntriesByType('navigation')[0];
    return { timeOrigin: performance.timeOrigin, loadEventEnd: n.loadEventEnd };
  });
}

// When a process started, in wall-clock milliseconds: its start in clock
// ticks since boot, placed against the uptime read now (about 10 ms fine).
function processStartEpoch(pid) {
  const now = Date.now();
  const uptimeMs = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const ticksPerS = Number(require('node:child_process').execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  return now - uptimeMs + (startTicks / ticksPerS) * 1000;
}

function memory(appPid) {
  const pids = [appPid, ...descendants(appPid).filter((p) => p.state !== 'Z').map((p) => p.pid)];
  const out = { rss: 0, pss: 0, processes: [] };
  for (const pid of pids) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const kb = (field) => Number((text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
    const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    out.rss += kb('Rss');
    out.pss += kb('Pss');
    out.processes.push({ pid, comm, rss: kb('Rss'), pss: kb('Pss') });
  }
  return out;
}

const mib = (kb) => (kb / 1024).toFixed(1);

async function main() {
  const app = await launch({ session: false });
  try {
    // Start to load, over several starts of the program.
    const starts = [];
    for (let i = 0; i < STARTS; i++) {
      const before = Date.now();
      await app.openSession();
      const t = await loadTiming(app.session);
      const loaded = t.timeOrigin + t.loadEventEnd;
      starts.push({
        total: loaded - before,
        fromProcess: loaded - processStartEpoch(app.appPid()),
        toOrigin: t.timeOrigin - before,
        load: t.loadEventEnd,
      });
      if (process.env.BENCH_VERBOSE) console.error('start', starts[i]);
      if (i < STARTS - 1) await app.quitSession();
    }

    const pid = app.appPid();
    await sleep(1000); // let start-up work settle before reading memory
    const idle = memory(pid);

    const trips = [];
    for (let r = 0; r < ROUNDS; r++) trips.push(await roundTrips(app.session));
    const perCall = trips.flatMap((t) => t.perCall);

    const bursts = [];
    for (let r = 0; r < ROUNDS; r++) bursts.push(await eventBurst(app.session));
    const busy = memory(pid);

    const burstMs = median(bursts.map((b) => b.ms));
    const eventsPerS = EVENTS / (burstMs / 1000);
    const mbPerS = (EVENTS * EVENT_BYTES) / 1e6 / (burstMs / 1000);
    const rows = [
      ['machine', `${os.cpus()[0].model.trim()}, ${os.cpus().length} cores (nproc), ${(os.totalmem() / 2 ** 30).toFixed(0)} GiB`],
      ['program', binaryPath()],
      [
        `command round trip, \`generate_uuid\` (${ROUNDS} × ${CALLS} awaited calls, batches of ${BATCH})`,
        `median ${(median(perCall) * 1000).toFixed(0)} µs, slowest batch ${(Math.max(...perCall) * 1000).toFixed(0)} µs ` +
          `per call (${Math.round(CALLS / (median(trips.map((t) => t.total)) / 1000)).toLocaleString('en')} calls/s)`,
      ],
      [
        `events, ${EVENTS} × ${EVENT_BYTES}-byte payloads (median of ${ROUNDS})`,
        `${Math.round(eventsPerS).toLocaleString('en')} events/s, ${mbPerS.toFixed(0)} MB/s ` +
          `(burst ${burstMs.toFixed(0)} ms; emit command answered after ${median(bursts.map((b) => b.answeredMs)).toFixed(0)} ms)`,
      ],
      [
        `start to \`load\` (median of ${STARTS} starts)`,
        `${median(starts.map((s) => s.total)).toFixed(0)} ms ` +
          `(to the page's time origin ${median(starts.map((s) => s.toOrigin)).toFixed(0)} ms, ` +
          `then to load end ${median(starts.map((s) => s.load)).toFixed(0)} ms); ` +
          `from the program's process start ${median(starts.map((s) => s.fromProcess)).toFixed(0)} ms`,
      ],
      [
        'memory after load (idle)',
        `RSS ${mib(idle.rss)} MiB, PSS ${mib(idle.pss)} MiB over ${idle.processes.length} processes`,
      ],
      ['memory after the runs above', `RSS ${mib(busy.rss)} MiB, PSS ${mib(busy.pss)} MiB`],
    ];
    console.log('| measure | figure |');
    console.log('|---|---|');
    for (const [k, v] of rows) console.log(`| ${k} | ${v} |`);
    console.log();
    console.log('| process (after load) | RSS MiB | PSS MiB |');
    console.log('|---|---|---|');
    for (const p of idle.processes) console.log(`| ${p.comm} | ${mib(p.rss)} | ${mib(p.pss)} |`);
  } finally {
    await app.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
