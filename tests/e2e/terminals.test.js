'use strict';
// Terminal sessions in the real window, against real peers: an sshd the
// test starts on a loopback port, local shells, a serial line made of a
// socat pseudo-terminal pair, a split workspace with broadcast typing, and
// port forwards through the test's sshd. One launch, steps in order.
//
// Keys are typed with WebDriver into the emulator's own input (the focused
// helper textarea), and what the session answered is read back from the
// emulator's buffer, so both directions cross the real page, core and peer.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const {
  launch,
  pageValue,
  waitInPage,
  waitFor,
  freePort,
  descendants,
  withDeadline,
} = require('./harness');
const { screenText, waitScreen: waitSessionScreen, screenshot: shoot, enterFreshHome, typeIntoSession } = require('./flows');
const { startSshd, portOpen } = require('./sshd');

const REFUSED = 'Connection refused \u2014 the server is not accepting connections on that port.';

// ---- the peers ---------------------------------------------------------------

// A pseudo-terminal at `link` whose other side is `cat`: what is written to
// the line comes back from it.
async function startLoopbackLine(link) {
  const proc = spawn('socat', ['-d', '-d', `pty,raw,echo=0,link=${link}`, 'EXEC:cat,pty,raw,echo=0'], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (c) => {
    stderr += c;
  });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  await waitFor(() => fs.existsSync(link) && /starting data transfer loop/.test(stderr), {
    timeout: 10000,
    what: 'socat to open the line',
  });
  return {
    async stop() {
      proc.kill('SIGTERM');
      await withDeadline(exited, 5000, 'socat to exit').catch(() => proc.kill('SIGKILL'));
    },
  };
}

function startEchoServer() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    socket.pipe(socket);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        close: () =>
          new Promise((done) => {
            for (const s of sockets) s.destroy();
            server.close(() => done());
          }),
      })
    );
  });
}

// Sends `text` to the port and answers what came back once as many bytes
// arrived, or '' when the port refused, closed early or stayed silent.
function roundTrip(port, text) {
  return new Promise((resolve) => {
    let got = '';
    const socket = net.connect({ port, host: '127.0.0.1' });
    const finish = (value) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(value);
    };
    const timer = setTimeout(() => finish(''), 3000);
    socket.once('connect', () => socket.write(text));
    socket.on('data', (chunk) => {
      got += chunk.toString('utf8');
      if (got.length >= text.length) finish(got);
    });
    socket.once('error', () => finish(''));
    socket.once('close', () => finish(got.length >= text.length ? got : ''));
  });
}

// ---- processes of the program --------------------------------------------------

function argv(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// The ssh clients under the program (zombies included: a client not yet
// reaped is not gone) that were pointed at `port` and, when given, carry
// `spec` among their arguments.
function sshClients(app, port, spec) {
  return descendants(app.proc.pid).filter((p) => {
    if (p.comm !== 'ssh') return false;
    const a = argv(p.pid);
    const at = a.indexOf('-p');
    if (at === -1 || a[at + 1] !== String(port)) return false;
    return spec === undefined || a.includes(spec);
  });
}

// ---- page code (each function runs in the page and must stand alone) -----------

function connectionRecord(id) {
  const c = window.state.connections.find((r) => r && r.id === id);
  return c ? { connected: c.connected, connecting: c.connecting, failedEarly: !!c.failedEarly } : null;
}

// ---------------------------------------------------------------------------------

describe('terminal sessions in the real window', () => {
  let app;
  let s;
  let sshd;
  let line;
  let tmp;
  const servers = [];

  const screen = (id) => pageValue(s, screenText, id);
  const record = (id) => pageValue(s, connectionRecord, id);
  const waitScreen = (id, pattern, what) => waitSessionScreen(s, id, pattern, { timeout: 15000, what });
  const waitRecord = (id, test, what) =>
    waitFor(async () => {
      const r = await record(id);
      return r && test(r) ? r : false;
    }, { timeout: 15000, what });

  const typeInto = (id, ...keys) => typeIntoSession(s, id, ...keys);
  const screenshot = (name) => shoot(s, name);

  // Session keys anywhere under the program's private run folder.
  const keyFiles = () => {
    const dir = path.join(app.home.env.XDG_RUNTIME_DIR, 'quorvelterm');
    if (!fs.existsSync(dir)) return [];
    return fs
      .readdirSync(dir, { recursive: true })
      .map(String)
      .filter((n) => path.basename(n).startsWith('quorvel_key_'));
  };

  const closeAll = () =>
    pageValue(s, async () => {
      for (const c of window.state.connections.slice()) await window.closeConnection(c.id);
      return window.state.connections.length;
    });

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-term-'));
    sshd = await startSshd();
    line = await startLoopbackLine(path.join(tmp, 'ttyA'));
    app = await launch({ env: { PATH: `${sshd.bin}:${process.env.PATH}` } });
    s = app.session;
    await enterFreshHome(s);
  });

  after(async () => {
    try {
      if (app) await app.stop();
    } finally {
      for (const server of servers) await server.close();
      if (line) await line.stop();
      if (sshd) await sshd.stop();
      if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
    }
  });

  it('runs a command over SSH against a real sshd, and closing the tab ends the client', async () => {
    const host = { hostname: '127.0.0.1', port: sshd.port, username: sshd.user, privateKey: sshd.privateKey };
    const id = await pageValue(s, (h) => window.connectToHost(h), host);
    assert.match(String(id), /^[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}$/);
    await waitRecord(id, (r) => r.connected, 'the SSH session to be ready').catch((e) => {
      throw new Error(`${e.message}; sshd log: ${sshd.log()}`);
    });
    // The shell's prompt: the session is ready for input.
    await waitScreen(id, /[$#]\s*$/m, 'the remote prompt');
    assert.equal(sshClients(app, sshd.port).length, 1, 'one ssh client runs for the session');
    assert.equal(keyFiles().length, 1, 'the session key sits in the run folder while the session lives');

    await typeInto(id, 'echo MARK-$((6*7))', Key.ENTER);
    // Only the remote shell can have turned the typed line into this.
    await waitScreen(id, /^MARK-42\s*$/m, 'the remote answer MARK-42');

    // The progress card has gone once the session is ready.
    await waitInPage(s, () => document.getElementById('connectionProgressCard').classList.contains('hidden'), {
      what: 'the progress card to hide',
    });

    await s.findElement(By.css(`.connection-tab[data-connection-id="${id}"] .close-btn`)).click();
    await waitInPage(s, (cid) => !window.state.connections.some((c) => c.id === cid) && !document.getElementById('terminal-' + cid), {
      what: 'the tab and its emulator to go',
    }, id);
    await waitFor(() => sshClients(app, sshd.port).length === 0, { what: 'the ssh client to end' });
    assert.deepEqual(keyFiles(), [], 'no session key is left in the run folder');
  });

  // What the card shows after a refused connection; run by the two tests below.
  async function failRefused() {
    const closed = await freePort();
    const host = { hostname: '127.0.0.1', port: closed, username: sshd.user, privateKey: sshd.privateKey };
    const id = await pageValue(s, (h) => window.connectToHost(h), host);
    await waitInPage(s, () => document.getElementById('connectionProgressCard').classList.contains('failed'), {
      timeout: 15000,
      what: 'the failure card',
    });
    // connectToHost has resolved, so the attempt's answer has marked the card too.
    const card = await pageValue(s, () => {
      const steps = {};
      for (const li of document.querySelectorAll('#connProgressSteps .conn-progress-step')) {
        steps[li.dataset.step] = ['pending', 'active', 'done', 'failed'].filter((c) => li.classList.contains(c));
      }
      const actions = document.getElementById('connProgressActions');
      return {
        title: document.getElementById('connProgressTitleText').textContent,
        host: document.getElementById('connProgressHost').textContent,
        error: document.getElementById('connProgressError').textContent,
        steps,
        buttons: actions.classList.contains('hidden') ? [] : Array.from(actions.querySelectorAll('button')).map((b) => b.textContent),
      };
    });
    return { id, port: closed, card };
  }

  async function dismissCardAndClose() {
    await s.findElement(By.id('btnConnProgressClose')).click();
    await waitInPage(s, () => document.getElementById('connectionProgressCard').classList.contains('hidden'), {
      what: 'Close to hide the card',
    });
    assert.equal(await closeAll(), 0);
  }

  it('a refused port shows the failure card with the explanation, and the tab stays', async () => {
    const { id, port, card } = await failRefused();
    try {
      assert.equal(await s.findElement(By.id('connectionProgressCard')).isDisplayed(), true);
      await screenshot('failure-card.png');
      const { steps, ...rest } = card;
      assert.deepEqual(rest, {
        title: 'Connection failed',
        host: `${sshd.user}@127.0.0.1:${port}`,
        error: REFUSED,
        buttons: ['Copy log', 'Edit Host', 'Close', 'Try Again'],
      });
      assert.deepEqual(steps.resolve, ['done']);
      // A session that failed before it was ready keeps its tab, without a client.
      await waitFor(() => sshClients(app, port).length === 0, { what: 'the failed client to end' });
      assert.deepEqual(await record(id), { connected: false, connecting: false, failedEarly: true });
      assert.match(await screen(id), /Session closed\./);
    } finally {
      await dismissCardAndClose();
    }
    assert.deepEqual(keyFiles(), []);
  });

  it(
    'a refused port marks the TCP step failed and leaves the later steps pending',
    async () => {
      const { card } = await failRefused();
      try {
        assert.deepEqual(card.steps, {
          resolve: ['done'],
          tcp: ['failed'],
          handshake: ['pending'],
          auth: ['pending'],
          shell: ['pending'],
        });
      } finally {
        await dismissCardAndClose();
      }
    }
  );

  it('a local shell runs typed commands, and exit greys its tab', async () => {
    const id = await pageValue(s, () => window.openLocalTerminal('cmd'));
    await waitRecord(id, (r) => r.connected, 'the local shell to start');
    await typeInto(id, 'echo hi-$((1+1))', Key.ENTER);
    await waitScreen(id, /^hi-2\s*$/m, 'the shell answer hi-2');

    await typeInto(id, 'exit', Key.ENTER);
    await waitScreen(id, /Terminal session ended\./, 'the end notice');
    assert.deepEqual(await record(id), { connected: false, connecting: false, failedEarly: false });
    const tab = await pageValue(s, (cid) => {
      const t = document.querySelector(`.connection-tab[data-connection-id="${cid}"]`);
      if (!t) return null;
      return {
        name: t.querySelector('.tab-name').textContent,
        disconnected: t.querySelector('.status-dot').classList.contains('disconnected'),
        opacity: getComputedStyle(t.querySelector('.tab-name')).opacity,
        border: getComputedStyle(t).borderTopStyle,
      };
    }, id);
    // An ended shell keeps its tab, drawn dimmed with a dashed edge.
    assert.deepEqual(tab, { name: 'Local: Shell', disconnected: true, opacity: '0.65', border: 'dashed' });
    assert.equal(await closeAll(), 0);
  });

  it('a serial tab writes typed text to the line and shows what comes back', async () => {
    const port = path.join(tmp, 'ttyA');
    const id = await pageValue(s, (p) => window.connectToSerialPort(p, 115200), port);
    await waitRecord(id, (r) => r.connected, 'the serial line to open');
    assert.equal(
      await pageValue(s, (cid) => window.state.connections.find((c) => c.id === cid).name, id),
      'ttyA @ 115200'
    );
    // Nothing echoes locally on a serial line: text on screen came back from cat.
    await typeInto(id, 'serial-echo-7');
    await waitScreen(id, /serial-echo-7/, 'the echoed text');
    assert.equal(await closeAll(), 0);
  });

  it('broadcast typing in a split workspace of two shells reaches both', async () => {
    const a = await pageValue(s, () => window.openLocalTerminal('cmd'));
    const b = await pageValue(s, () => window.openLocalTerminal('cmd'));
    await waitRecord(a, (r) => r.connected, 'the first shell');
    await waitRecord(b, (r) => r.connected, 'the second shell');
    const split = await pageValue(s, (first, second) => {
      window.activateConnection(first);
      const dropped = window.handleSnapDrop('right', second);
      const sv = window.state.splitView;
      return { dropped, enabled: sv.enabled, mode: sv.mode, slots: sv.slots.filter(Boolean) };
    }, a, b);
    assert.deepEqual(split, { dropped: true, enabled: true, mode: 'split-2h', slots: [a, b] });
    // Both panes are on screen side by side.
    const rects = await waitInPage(s, (ids) => {
      const r = ids.map((cid) => document.getElementById('terminal-' + cid).getBoundingClientRect());
      return r.every((x) => x.width > 100 && x.height > 100) && r[0].right <= r[1].left + 1 ? r.map((x) => x.left) : false;
    }, { what: 'two panes side by side' }, [a, b]);
    assert.ok(rects[0] < rects[1]);

    await s.findElement(By.id('btnBroadcast')).click();
    assert.equal(await pageValue(s, () => window.state.splitView.broadcastMode), true);

    await typeInto(a, 'echo BC-$((2*3))', Key.ENTER);
    await waitScreen(a, /^BC-6\s*$/m, 'BC-6 in the typed-in pane');
    await waitScreen(b, /^BC-6\s*$/m, 'BC-6 in the other pane');
    await screenshot('split-workspace.png');

    await s.findElement(By.id('btnBroadcast')).click();
    assert.equal(await pageValue(s, () => window.state.splitView.broadcastMode), false);
    assert.equal(await closeAll(), 0);
    assert.equal(await pageValue(s, () => window.state.splitView.enabled), false);
  });

  it('a local port forward tunnels through the sshd, and a taken local port ends the forward', async () => {
    const echo = await startEchoServer();
    servers.push(echo);
    const localPort = await freePort();
    const hostRecord = {
      id: 'h_test',
      name: 'sshd',
      hostname: '127.0.0.1',
      port: sshd.port,
      username: sshd.user,
      privateKey: sshd.privateKey,
    };
    const fw = { id: 'fw_e2e_ok', type: 'local', localPort, remoteHost: '127.0.0.1', remotePort: echo.port, hostId: 'h_test', label: '' };
    await pageValue(s, async (h, f) => {
      await window.updateStoreKey('hosts', [], (list) => list.filter((x) => x && x.id !== h.id).concat([h]));
      // The page reads its hosts from the store at start-up; read them again.
      window.state.hosts = await window.api.getHosts();
      await window.api.savePortForwards([f]);
    }, hostRecord, fw);

    const id = await pageValue(s, (f) => window.startPortForward(f), fw);
    await waitRecord(id, (r) => r.connected, 'the forward to run');
    const spec = `${localPort}:127.0.0.1:${echo.port}`;
    assert.equal(sshClients(app, sshd.port, spec).length, 1, 'an ssh client carries the forward');
    const echoed = await waitFor(async () => (await roundTrip(localPort, 'through-the-tunnel')) || false, {
      timeout: 15000,
      what: 'bytes to come back through the tunnel',
    });
    assert.equal(echoed, 'through-the-tunnel');

    await pageValue(s, (f) => window.stopPortForward(f), fw);
    await waitFor(() => sshClients(app, sshd.port, spec).length === 0, { what: 'the forward client to end' });
    assert.equal(await roundTrip(localPort, 'x'), '', 'the local port is closed after stopping');
    assert.equal(await record(id), null, 'stopping removes the forward session');

    // A port this test holds on every loopback address: the client cannot
    // listen there and, told to give up on a failed forward, exits.
    const taken = await freePort();
    const holder = net.createServer();
    await new Promise((resolve, reject) => {
      holder.once('error', reject);
      holder.listen(taken, '::', resolve);
    });
    servers.push({ close: () => new Promise((done) => holder.close(() => done())) });
    const blocked = { ...fw, id: 'fw_e2e_taken', localPort: taken };
    await pageValue(s, async (f, g) => window.api.savePortForwards([f, g]), fw, blocked);
    const blockedId = await pageValue(s, (f) => window.startPortForward(f), blocked);
    const blockedSpec = `${taken}:127.0.0.1:${echo.port}`;
    await waitRecord(blockedId, (r) => !r.connected && !r.connecting, 'the blocked forward to end');
    await waitFor(() => sshClients(app, sshd.port, blockedSpec).length === 0, { what: 'the blocked client to end' });

    const rows = await pageValue(s, async () => {
      window.switchToView('portforwards');
      await window.renderPortForwards();
      return Array.from(document.querySelectorAll('#portForwardsList .pf-row')).map((row) => ({
        id: row.dataset.forwardId,
        running: row.classList.contains('running'),
        button: row.querySelector('.pf-row-actions button').textContent,
      }));
    });
    assert.deepEqual(rows, [
      { id: 'fw_e2e_ok', running: false, button: 'Start' },
      { id: 'fw_e2e_taken', running: false, button: 'Start' },
    ]);
    assert.equal(await closeAll(), 0);
    assert.deepEqual(keyFiles(), []);
  });
});
