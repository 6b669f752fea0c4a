'use strict';
// Drives the real program in its real window: a WebKitWebDriver on a free
// loopback port launches it with --automation, and page code runs inside the
// window through WebDriver's script commands.
//
// Every launch gets a fresh home (HOME and the XDG folders), set on the driver
// process because the program inherits the driver's environment. The driver
// runs in a process group of its own; the program and its web processes stay
// in that group, so teardown can end exactly what a launch started.
// Variables a test needs the program to see (a server address, a trust
// file) go the same way: launch({ env }) lays them over the home's.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder } = require('selenium-webdriver');

const repoRoot = path.resolve(__dirname, '..', '..');
const APP_ID = 'com.vdx.quorvelterm';
const PRODUCT = 'QuorvelDoda';

function binaryPath() {
  return path.resolve(process.env.QUORVEL_BINARY || path.join(repoRoot, 'build', 'bin', 'quorvel-doda'));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until check() answers something truthy; a wait, not a measurement.
async function waitFor(check, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

function withDeadline(promise, ms, what) {
  let timer;
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// ---- homes -----------------------------------------------------------------

function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-'));
  const dirs = {
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    state: path.join(root, 'state'),
    runtime: path.join(root, 'runtime'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { mode: 0o700 });
  fs.chmodSync(dirs.runtime, 0o700); // the umask must not loosen it
  return {
    root,
    env: {
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_STATE_HOME: dirs.state,
      XDG_RUNTIME_DIR: dirs.runtime,
      XDG_CONFIG_HOME: path.join(dirs.home, '.config'),
      XDG_CACHE_HOME: path.join(dirs.home, '.cache'),
    },
    dataDir: path.join(dirs.data, APP_ID),
    storeFile: path.join(dirs.data, APP_ID, 'quorvel-data.json'),
    logFile: path.join(dirs.state, APP_ID, 'logs', `${PRODUCT}.log`),
    remove() {
      if (!process.env.QUORVEL_E2E_KEEP) fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

function readLog(home) {
  try {
    return fs.readFileSync(home.logFile, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return '';
    throw e;
  }
}

// ---- processes ---------------------------------------------------------------

// {pid, ppid, pgrp, state, comm} for every process, from /proc/<pid>/stat.
function processTable() {
  const rows = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const f = stat.slice(close + 2).split(' ');
    rows.push({ pid: Number(name), comm, state: f[0], ppid: Number(f[1]), pgrp: Number(f[2]) });
  }
  return rows;
}

function descendants(rootPid, table = processTable()) {
  const out = [];
  const queue = [rootPid];
  while (queue.length) {
    const parent = queue.shift();
    for (const p of table) {
      if (p.ppid === parent) {
        out.push(p);
        queue.push(p.pid);
      }
    }
  }
  return out;
}

// Live (non-zombie) members of a process group.
function liveGroupMembers(pgrp) {
  return processTable().filter((p) => p.pgrp === pgrp && p.state !== 'Z');
}

function isAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// ---- the driver --------------------------------------------------------------

// A launcher standing in for the binary that records the program's exit
// status: the driver is the program's parent and never reports it.
function writeExitRecorder(home, binary, n) {
  const script = path.join(home.root, `launch-${n}.sh`);
  const statusFile = path.join(home.root, `exit-status-${n}`);
  const q = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
  fs.writeFileSync(
    script,
    [
      '#!/bin/sh',
      `${q(binary)} "$@" &`,
      'child=$!',
      // Forward a stop request so the program never outlives this launcher.
      'trap \'kill -TERM "$child" 2>/dev/null\' TERM INT HUP',
      'while :; do',
      '  wait "$child"; rc=$?',
      '  kill -0 "$child" 2>/dev/null || break',
      'done',
      `echo "$rc" > ${q(statusFile)}`,
      'exit "$rc"',
      '',
    ].join('\n'),
    { mode: 0o700 }
  );
  return { script, statusFile };
}

class Launch {
  constructor(home, ownsHome, env = {}) {
    this.home = home;
    this.ownsHome = ownsHome;
    this.env = env;
    this.binary = binaryPath();
    this.proc = null;
    this.port = 0;
    this.output = '';
    this.session = null;
    this.sessions = 0;
    this.exitStatusFile = null;
  }

  async startDriver() {
    if (!process.env.DISPLAY) throw new Error('no X display: run the suite through scripts/e2e.sh');
    if (!fs.existsSync(this.binary)) throw new Error(`no program at ${this.binary} (set QUORVEL_BINARY)`);
    this.port = await freePort();
    this.proc = spawn('WebKitWebDriver', [`--port=${this.port}`, '--host=127.0.0.1'], {
      env: { ...process.env, ...this.home.env, ...this.env },
      detached: true, // a process group of its own, ended as one
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.exited = new Promise((resolve) => this.proc.once('exit', (code, signal) => resolve({ code, signal })));
    // The program's standard output and error reach us through the driver's.
    const collect = (chunk) => {
      this.output += chunk.toString('utf8');
    };
    this.proc.stdout.on('data', collect);
    this.proc.stderr.on('data', collect);
    const spawnFailed = new Promise((_, reject) => this.proc.once('error', reject));
    await Promise.race([
      spawnFailed,
      waitFor(() => this.driverAnswers(), { timeout: 10000, what: 'WebKitWebDriver to listen' }),
    ]);
  }

  async driverAnswers() {
    try {
      const res = await fetch(`http://127.0.0.1:${this.port}/status`);
      return res.ok;
    } catch {
      return false;
    }
  }

  // Opens a WebDriver session: the driver starts the program and its window.
  // recordExit puts a launcher in front of the binary that keeps its exit status.
  async openSession({ recordExit = false, args = [] } = {}) {
    if (this.session) throw new Error('a session is already open');
    const n = ++this.sessions;
    let binary = this.binary;
    this.exitStatusFile = null;
    if (recordExit) {
      const rec = writeExitRecorder(this.home, this.binary, n);
      binary = rec.script;
      this.exitStatusFile = rec.statusFile;
    }
    const build = new Builder()
      .usingServer(`http://127.0.0.1:${this.port}`)
      .withCapabilities({
        browserName: PRODUCT,
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
      })
      .build();
    this.session = await withDeadline(build, 30000, 'opening a session');
    await this.session.manage().setTimeouts({ script: 60000 });
    return this.session;
  }

  // The program's process (the driver's child, or the launcher's).
  appPid() {
    if (!this.proc) return 0;
    const p = descendants(this.proc.pid).find((d) => d.comm === 'quorvel-doda' && d.state !== 'Z');
    return p ? p.pid : 0;
  }

  exitStatus() {
    if (!this.exitStatusFile || !fs.existsSync(this.exitStatusFile)) return null;
    const text = fs.readFileSync(this.exitStatusFile, 'utf8').trim();
    return text === '' ? null : Number(text);
  }

  // Ends the session; the window closes and the program exits with it.
  async quitSession() {
    const session = this.session;
    this.session = null;
    if (!session) return;
    const pid = this.appPid();
    try {
      await withDeadline(session.quit(), 15000, 'quitting the session');
    } catch {
      // Already gone (the window was closed from the page) or stuck: the
      // group kill in stop() covers the stuck case.
    }
    if (pid) await waitFor(() => !isAlive(pid), { timeout: 10000, what: 'the program to exit' }).catch(() => {});
  }

  async stop() {
    try {
      await this.quitSession();
    } finally {
      if (this.proc) {
        const pgrp = this.proc.pid;
        signalGroup(pgrp, 'SIGTERM');
        const ended = await waitFor(() => liveGroupMembers(pgrp).length === 0, {
          timeout: 5000,
          what: 'the driver group to end',
        }).catch(() => false);
        if (!ended) signalGroup(pgrp, 'SIGKILL');
        await withDeadline(this.exited, 5000, 'the driver to exit').catch(() => {});
        this.proc = null;
      }
      if (this.ownsHome) this.home.remove();
    }
  }
}

function signalGroup(pgrp, signal) {
  try {
    process.kill(-pgrp, signal);
  } catch (e) {
    if (e.code !== 'ESRCH') throw e;
  }
}

// Starts a driver with a fresh home (or the given one) and opens a session.
// env: extra variables for the driver and so for the program.
async function launch({ home, recordExit = false, session = true, env = {} } = {}) {
  const l = new Launch(home || makeHome(), !home, env);
  try {
    await l.startDriver();
    if (session) await l.openSession({ recordExit });
  } catch (e) {
    await l.stop();
    throw e;
  }
  return l;
}

// ---- page code ----------------------------------------------------------------

// Runs `fn` (an async function, serialised by its source) in the page with
// the given JSON arguments. Answers {ok, value} or {ok: false, error, errorType}.
async function runInPage(driver, fn, ...args) {
  const source = `
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
    Promise.resolve()
      .then(() => (${fn.toString()})(...args))
      .then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({
          ok: false,
          errorType: typeof error,
          error: typeof error === 'string' ? error : String((error && error.message) || error),
        })
      );`;
  return driver.executeAsyncScript(source, ...args);
}

// runInPage for code that must not fail: answers the value, throws the
// page's error text otherwise.
async function pageValue(driver, fn, ...args) {
  const r = await runInPage(driver, fn, ...args);
  if (!r.ok) throw new Error(`page code failed: ${r.error}`);
  return r.value;
}

// Waits until the page function `fn` answers something truthy, and answers it.
function waitInPage(driver, fn, { timeout = 10000, what = 'the page' } = {}, ...args) {
  return waitFor(() => pageValue(driver, fn, ...args), { timeout, what });
}

// A core command through the page API, as page code would call it.
function invoke(driver, cmd, args = {}) {
  return runInPage(driver, (c, a) => window.__QUORVEL__.core.invoke(c, a), cmd, args);
}

// ---- the X side ----------------------------------------------------------------

function x(cmd, args) {
  return execFileSync(cmd, args, { encoding: 'utf8', timeout: 10000 }).trim();
}

function windowManagerRunning() {
  try {
    return /window id #/.test(x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']));
  } catch {
    return false;
  }
}

// Starts openbox on the display unless a window manager already runs there;
// answers a function that stops what was started.
async function ensureWindowManager() {
  if (windowManagerRunning()) return async () => {};
  const home = makeHome();
  const wm = spawn('openbox', ['--sm-disable'], {
    env: { ...process.env, ...home.env },
    detached: true,
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => wm.once('exit', resolve));
  const stop = async () => {
    signalGroup(wm.pid, 'SIGTERM');
    await withDeadline(exited, 5000, 'openbox to exit').catch(() => signalGroup(wm.pid, 'SIGKILL'));
    home.remove();
  };
  try {
    await waitFor(windowManagerRunning, { timeout: 10000, what: 'openbox to manage the display' });
  } catch (e) {
    await stop();
    throw e;
  }
  return stop;
}

// The program's top-level window (X id), found by its title.
async function findWindow() {
  const id = await waitFor(
    () => {
      try {
        return x('xdotool', ['search', '--onlyvisible', '--name', `^${PRODUCT}$`]).split('\n')[0];
      } catch {
        return '';
      }
    },
    { timeout: 10000, what: 'the program window to map' }
  );
  return id;
}

// Position and size in root coordinates.
function windowGeometry(id) {
  const out = x('xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

module.exports = {
  repoRoot,
  binaryPath,
  sleep,
  waitFor,
  withDeadline,
  freePort,
  makeHome,
  readLog,
  processTable,
  descendants,
  isAlive,
  Launch,
  launch,
  runInPage,
  pageValue,
  waitInPage,
  invoke,
  xdotool: (...args) => x('xdotool', args),
  ensureWindowManager,
  findWindow,
  windowGeometry,
};
