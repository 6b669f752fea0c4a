'use strict';
// Time to draw the hosts view with many saved hosts, in jsdom: the page's
// own scripts over index.html, the catalogue set straight into the page
// state, and renderGroups + renderHosts timed together (a full redraw, as
// after every save), then a search redraw (filterHosts) and a group-filter
// redraw. jsdom builds the DOM but has no layout or paint, so these are
// the script and DOM-building part of a redraw, not what a screen shows.
//
//   node scripts/bench-hosts-view.js            # 1,000 and 10,000 hosts
//   BENCH_SIZES=1000,50000 BENCH_ROUNDS=9 node scripts/bench-hosts-view.js
//
// With --window the same redraws run inside the real program's page (it
// needs an X display and the program, as the end-to-end tests do:
//   QUORVEL_BINARY=... xvfb-run -a node scripts/bench-hosts-view.js --window),
// timed there with performance.now() and followed by a forced layout of the
// grid, so the figure includes WebKit's parsing, style and layout.
//
// Prints one JSON line per size: median and worst of the rounds, in ms.

const { performance } = require('node:perf_hooks');
const { loadPage, documentReady, rendererFragments, INDEX_HTML } = require('../src/renderer/tests/load-page.js');
const { median } = require('./bench-stats');

const SIZES = String(process.env.BENCH_SIZES || '1000,10000').split(',').map(Number);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 7);
const GROUPS = Number(process.env.BENCH_GROUPS || 20);

const round1 = (x) => Math.round(x * 10) / 10;
const summary = (xs) => ({ median: round1(median(xs)), worst: round1(Math.max(...xs)) });

function catalogue(n) {
  const groups = [];
  for (let g = 0; g < GROUPS; g++) groups.push({ id: `g_bench_${g}`, name: `Group ${g}`, color: '#22d3ee' });
  const hosts = [];
  for (let i = 0; i < n; i++) {
    hosts.push({
      id: `h_bench_${i}`,
      name: `server-${i} <prod>`,
      hostname: `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`,
      port: 22,
      username: i % 3 ? 'deploy' : 'root',
      groupId: i % 2 ? groups[i % GROUPS].id : null,
      password: 'x',
    });
  }
  return { hosts, groups };
}

async function bootPage() {
  const page = loadPage({ html: INDEX_HTML, scripts: [], clock: true });
  await documentReady(page);
  for (const file of ['shell-api.js', ...rendererFragments()]) page.runScript(file);
  page.window.cacheElements();
  return page;
}

function time(fn) {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

async function measure(n) {
  const page = await bootPage();
  const w = page.window;
  const { hosts, groups } = catalogue(n);
  w.state.hosts = hosts;
  w.state.groups = groups;
  const full = [];
  const search = [];
  const filtered = [];
  // One warm-up round, then the timed ones.
  for (let r = 0; r <= ROUNDS; r++) {
    w.state.activeGroupFilter = null;
    const a = time(() => {
      w.renderGroups();
      w.renderHosts('');
    });
    const b = time(() => w.filterHosts('deploy'));
    w.state.activeGroupFilter = groups[1].id;
    const c = time(() => {
      w.renderGroups();
      w.renderHosts('');
    });
    if (r === 0) continue;
    full.push(a);
    search.push(b);
    filtered.push(c);
  }
  w.state.activeGroupFilter = null;
  w.renderHosts('');
  const cards = page.document.querySelectorAll('#hostsGrid .host-card').length;
  page.close();
  return {
    hosts: n,
    groups: GROUPS,
    cards,
    rounds: ROUNDS,
    fullRedrawMs: summary(full),
    searchRedrawMs: summary(search),
    groupFilterRedrawMs: summary(filtered),
  };
}

// Runs in the page: the same three redraws, each followed by a forced
// layout of the grid.
async function pageRounds(hosts, groups, rounds) {
  const w = window;
  w.state.hosts = hosts;
  w.state.groups = groups;
  const grid = document.getElementById('hostsGrid');
  const settleLayout = () => grid.getBoundingClientRect().height + (grid.lastElementChild ? grid.lastElementChild.getBoundingClientRect().top : 0);
  const time = (fn) => {
    const t = performance.now();
    fn();
    settleLayout();
    return performance.now() - t;
  };
  const out = { full: [], search: [], filtered: [] };
  for (let r = 0; r <= rounds; r++) {
    w.state.activeGroupFilter = null;
    const a = time(() => {
      w.renderGroups();
      w.renderHosts('');
    });
    const b = time(() => w.filterHosts('deploy'));
    w.state.activeGroupFilter = groups[1].id;
    const c = time(() => {
      w.renderGroups();
      w.renderHosts('');
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (r === 0) continue;
    out.full.push(a);
    out.search.push(b);
    out.filtered.push(c);
  }
  w.state.activeGroupFilter = null;
  w.renderHosts('');
  out.cards = grid.querySelectorAll('.host-card').length;
  // A grid that is not shown has no layout to time.
  out.gridHeight = Math.round(grid.getBoundingClientRect().height);
  // Scrolling to the end again and again until every card is drawn: a
  // check that the batches keep coming, not a timing (on a virtual display
  // the web view paints a frame only every second or so, and the batches
  // follow the frames).
  const view = document.getElementById('hostsView');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const t = performance.now();
  let steps = 0;
  while (grid.querySelectorAll('.host-card').length < hosts.length && performance.now() - t < 60000) {
    view.scrollTop = view.scrollHeight;
    await frame();
    await frame();
    steps++;
  }
  out.scrollToEnd = { ms: performance.now() - t, steps, cards: grid.querySelectorAll('.host-card').length };
  view.scrollTop = 0;
  return out;
}

async function measureInWindow() {
  const { launch, runInPage, waitInPage } = require('../tests/e2e/harness');
  const app = await launch();
  try {
    const s = app.session;
    await waitInPage(s, () => typeof window.renderHosts === 'function' && !!document.getElementById('hostsGrid'), {
      timeout: 20000,
      what: 'the page scripts',
    });
    // Nothing else draws the grid while the bench runs: no sign-in yet.
    await runInPage(s, () => {
      document.getElementById('loginScreen').classList.add('hidden');
      document.getElementById('app').classList.remove('hidden');
      const overlay = document.getElementById('vaultOverlay');
      if (overlay) overlay.classList.add('hidden');
    });
    for (const n of SIZES) {
      const { hosts, groups } = catalogue(n);
      const r = await runInPage(s, pageRounds, hosts, groups, ROUNDS);
      if (!r.ok) throw new Error(r.error);
      const v = r.value;
      console.log(JSON.stringify({
        where: 'window',
        hosts: n,
        groups: GROUPS,
        cards: v.cards,
        gridHeightPx: v.gridHeight,
        rounds: ROUNDS,
        fullRedrawMs: summary(v.full),
        searchRedrawMs: summary(v.search),
        groupFilterRedrawMs: summary(v.filtered),
        scrolledToEnd: { steps: v.scrollToEnd.steps, cards: v.scrollToEnd.cards },
      }));
    }
  } finally {
    await app.stop();
  }
}

(async () => {
  if (process.argv.includes('--window')) {
    await measureInWindow();
    return;
  }
  for (const n of SIZES) console.log(JSON.stringify({ where: 'jsdom', ...(await measure(n)) }));
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
