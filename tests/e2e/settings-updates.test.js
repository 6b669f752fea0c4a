'use strict';
// The update check, the terminal themes and the settings dialog in the real
// window. The program fetches its release manifest from a loopback https
// server with a certificate authority made for this run; the test changes
// what that server answers between checks. One launch, steps in order.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { By } = require('selenium-webdriver');
const {
  repoRoot,
  launch,
  pageValue,
  waitInPage,
  waitFor,
  withDeadline,
  ensureWindowManager,
  findWindow,
  windowGeometry,
} = require('./harness');
const { enterFreshHome } = require('./flows');

const VERSION = require('../../package.json').version;
const SHOTS = path.join(repoRoot, 'build', 'screenshots');
const SERVER_SCRIPT = path.join(repoRoot, 'native', 'tests', 'fixtures', 'https_server.py');

// ---- a loopback https server with its own root ---------------------------------

function openssl(args) {
  execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'], timeout: 20000 });
}

// A throwaway root and a server certificate for 127.0.0.1 issued by it.
function makePki(dir) {
  const f = (name) => path.join(dir, name);
  openssl([
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-keyout', f('ca.key'), '-out', f('ca.pem'), '-subj', '/CN=Quorvel e2e root',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
  ]);
  fs.writeFileSync(
    f('server.ext'),
    'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n' +
      'extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n'
  );
  openssl([
    'req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=quorvel e2e server',
  ]);
  openssl([
    'x509', '-req', '-days', '2', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'),
    '-set_serial', '1001', '-extfile', f('server.ext'), '-out', f('server.pem'),
  ]);
  return { ca: f('ca.pem'), cert: f('server.pem'), key: f('server.key') };
}

// The fixture server reads each file from disk per request, so rewriting a
// file under `root` changes the next answer.
async function startServer(dir, pki) {
  const root = path.join(dir, 'root');
  const log = path.join(dir, 'requests.jsonl');
  fs.mkdirSync(root);
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const proc = spawn(python, [SERVER_SCRIPT, pki.cert, pki.key, root, log], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (c) => (stderr += c));
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const firstLine = new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('error', reject);
    exited.then(() => reject(new Error(`the https server ended: ${stderr}`)));
  });
  const port = Number(await withDeadline(firstLine, 10000, 'starting the https server'));
  return {
    port,
    url: (p) => `https://127.0.0.1:${port}${p}`,
    put: (name, text) => fs.writeFileSync(path.join(root, name), text),
    remove: (name) => fs.rmSync(path.join(root, name), { force: true }),
    requests: () =>
      fs.existsSync(log)
        ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
        : [],
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill('SIGTERM');
      await withDeadline(exited, 5000, 'the https server to stop').catch(() => proc.kill('SIGKILL'));
    },
  };
}

// ---- what the page shows ---------------------------------------------------------

// The update dialog as the user sees it. Runs in the page.
function updateDialog() {
  const el = (id) => document.getElementById(id);
  const shown = (node) => !!node && node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
  const notes = el('updateNotes');
  return {
    open: el('updateModal').classList.contains('active') && shown(el('updateModal').querySelector('.modal-content')),
    title: el('updateModalTitle').textContent,
    headline: el('updateHeadline').textContent,
    current: el('updateCurrent').textContent,
    latest: el('updateLatest').textContent,
    notes: shown(notes) ? notes.textContent : null,
    notesMarkup: notes.children.length,
    icon: ['up-to-date', 'error'].filter((c) => el('updateIcon').classList.contains(c)),
    buttons: Array.from(el('updateModal').querySelectorAll('.modal-footer button'))
      .filter(shown)
      .map((b) => b.textContent.trim()),
    closeCross: shown(el('btnCloseUpdate')),
  };
}

// Whether the two update dots are showing; the entry's dot lives in the
// main menu, so it counts as showing when its menu would show it.
function updateDots() {
  const hidden = (id) => document.getElementById(id).classList.contains('hidden');
  return { burger: !hidden('burgerUpdateDot'), entry: !hidden('updateAvailableDot') };
}

// Still once nothing moves: transitions and finite animations have ended
// and two frames have been drawn.
async function settle(s) {
  await waitInPage(
    s,
    () =>
      document.getAnimations().every((a) => {
        const timing = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : {};
        return a.playState !== 'running' || timing.iterations === Infinity;
      }),
    { what: 'animations to end' }
  );
  await pageValue(s, () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// ---- what the window shows ---------------------------------------------------------

// One pixel of the window as the X server holds it, '#rrggbb'.
function windowPixel(win, x, y) {
  const out = execFileSync('import', ['-window', win, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], {
    encoding: 'utf8',
    timeout: 10000,
  });
  const m = /#([0-9a-f]{6})\b/i.exec(out.split('\n')[1] || '');
  return m ? `#${m[1].toLowerCase()}` : out;
}

// A point inside the element and the colour the page paints there: the
// background of the first opaque box under the point. Runs in the page; the
// page fills the window, so page and window coordinates agree.
function paintProbe(selector, fx, dy) {
  const r = document.querySelector(selector).getBoundingClientRect();
  const x = Math.round(fx >= 0 ? r.left + fx : r.right + fx);
  const y = Math.round(dy >= 0 ? r.top + dy : r.bottom + dy);
  for (let el = document.elementFromPoint(x, y); el; el = el.parentElement) {
    const m = /^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(getComputedStyle(el).backgroundColor);
    if (m && (m[4] === undefined || Number(m[4]) === 1)) {
      return { x, y, colour: '#' + m.slice(1, 4).map((v) => Number(v).toString(16).padStart(2, '0')).join('') };
    }
  }
  return { x, y, colour: null };
}

describe('update check, themes and settings in the real window', () => {
  let dir;
  let server;
  let app;
  let stopWm;
  let win;
  let s;

  const byId = (id) => s.findElement(By.id(id));
  const dialog = () => pageValue(s, updateDialog);
  const dots = () => pageValue(s, updateDots);
  const waitClosed = () =>
    waitInPage(s, () => !document.getElementById('updateModal').classList.contains('active'), {
      what: 'the update dialog to close',
    });
  // The window's picture trails the page by a moment: a shot waits until the
  // probed point shows what the page has painted there.
  const waitPainted = (probe, what) =>
    waitFor(() => windowPixel(win, probe.x, probe.y) === probe.colour, { what: `${what} to reach the window` });
  const shootWindow = async (name, probe) => {
    await settle(s);
    assert.ok(probe.colour, `${name}: a colour to wait for`);
    await waitPainted(probe, name);
    const g = windowGeometry(win);
    const file = path.join(SHOTS, `${name}-${g.width}x${g.height}.png`);
    execFileSync('import', ['-window', win, file]);
    return file;
  };
  const manifest = (version) =>
    JSON.stringify({ version, url: server.url('/dl'), notes: '<b>bold</b> notes' });

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-updates-'));
    const pki = makePki(dir);
    server = await startServer(dir, pki);
    // Served from the start: the silent check the page makes soon after it
    // loads finds a newer release.
    server.put('latest.json', manifest('9.9.9'));
    fs.mkdirSync(SHOTS, { recursive: true });
    stopWm = await ensureWindowManager();
    app = await launch({
      env: {
        QUORVEL_PRODUCT_SITE: `https://127.0.0.1:${server.port}`,
        QUORVEL_BUILTIN_CA_FILE: pki.ca,
        // Both tries trust only this run's root.
        QUORVEL_SYSTEM_CA_FILE: pki.ca,
      },
    });
    s = app.session;
    win = await findWindow();
    await enterFreshHome(s);
  });
  after(async () => {
    try {
      if (app) await app.stop();
    } finally {
      try {
        if (stopWm) await stopWm();
      } finally {
        if (server) await server.stop();
        if (dir && !process.env.QUORVEL_E2E_KEEP) fs.rmSync(dir, { recursive: true, force: true });
      }
    }
  });

  it('checks quietly after start: the dots show a newer release and no dialog opens', async () => {
    await waitInPage(s, () => !document.getElementById('burgerUpdateDot').classList.contains('hidden'), {
      timeout: 20000,
      what: 'the start-up check to show the update dot',
    });
    assert.deepEqual(await dots(), { burger: true, entry: true });
    assert.equal(await byId('burgerUpdateDot').isDisplayed(), true);
    assert.equal((await dialog()).open, false);

    const first = server.requests()[0];
    assert.equal(first.method, 'GET');
    assert.equal(first.path, '/latest.json');
    const headers = Object.fromEntries(first.headers.map(([k, v]) => [k.toLowerCase(), v]));
    assert.equal(headers.accept, 'application/json');
    assert.equal(headers['user-agent'], 'QuorvelDoda-Updater');
  });

  it('offers the newer release from the menu entry, notes as text, and its buttons open https addresses', async () => {
    await byId('hamburgerMenu').click();
    await waitFor(() => byId('hamburgerDropdown').isDisplayed(), { what: 'the main menu to open' });
    assert.equal(await byId('updateAvailableDot').isDisplayed(), true, 'the menu entry carries the dot');
    await byId('btnCheckUpdate').click();
    await waitInPage(s, () => document.getElementById('updateHeadline').textContent !== '', {
      what: 'the update dialog to be filled',
    });
    await waitFor(async () => (await dialog()).open, { what: 'the update dialog to show' });
    assert.deepEqual(await dialog(), {
      open: true,
      title: 'Update available',
      headline: 'QuorvelDoda 9.9.9 is available',
      current: VERSION,
      latest: '9.9.9',
      notes: '<b>bold</b> notes',
      notesMarkup: 0,
      icon: [],
      buttons: ['Later', 'Website', 'Download installer'],
      closeCross: true,
    });
    await shootWindow('update-available', await pageValue(s, paintProbe, '#updateModal .modal-content', 8, 40));

    // The browser is not started here: the opener records what it was given.
    await pageValue(s, () => {
      window.__e2eOpened = [];
      window.__e2eShellOpen = window.api.shellOpen;
      window.api.shellOpen = async (url) => {
        window.__e2eOpened.push(url);
      };
    });
    try {
      await byId('btnUpdateOpen').click();
      await byId('btnUpdateDownload').click();
      await waitClosed();
      assert.deepEqual(await pageValue(s, () => window.__e2eOpened), [
        `https://127.0.0.1:${server.port}/`,
        server.url('/dl'),
      ]);
    } finally {
      await pageValue(s, () => {
        window.api.shellOpen = window.__e2eShellOpen;
        delete window.__e2eShellOpen;
        delete window.__e2eOpened;
      });
    }
  });

  it('moves only the dots on a silent check, whatever the server answers', async () => {
    // Each step starts from the dots the previous one left.
    const steps = [
      { serve: manifest(VERSION), dots: false, what: 'the running version hides them' },
      { serve: null, dots: false, what: 'a failure leaves them hidden' },
      { serve: manifest('9.9.9'), dots: true, what: 'a newer release shows them' },
      { serve: null, dots: true, what: 'a failure leaves them shown' },
      { serve: '{"version": ', dots: true, what: 'a broken manifest leaves them shown' },
    ];
    for (const step of steps) {
      if (step.serve === null) server.remove('latest.json');
      else server.put('latest.json', step.serve);
      const before = server.requests().length;
      await pageValue(s, () => checkForUpdates({ silent: true }));
      assert.equal(server.requests().length, before + 1, `${step.what}: one request`);
      assert.deepEqual(await dots(), { burger: step.dots, entry: step.dots }, step.what);
      assert.equal((await dialog()).open, false, `${step.what}: no dialog`);
    }
  });

  it('says when the running version is the latest, and OK closes the dialog', async () => {
    server.put('latest.json', manifest(VERSION));
    await pageValue(s, () => checkForUpdates());
    assert.deepEqual(await dialog(), {
      open: true,
      title: 'Up to date',
      headline: "You're on the latest version",
      current: VERSION,
      latest: VERSION,
      notes: null,
      notesMarkup: 0,
      icon: ['up-to-date'],
      buttons: ['OK'],
      closeCross: true,
    });
    assert.deepEqual(await dots(), { burger: false, entry: false });
    await byId('btnUpdateLater').click();
    await waitClosed();
  });

  it("shows the core's failure text when the check fails, and keeps the dots", async () => {
    server.put('latest.json', manifest('9.9.9'));
    await pageValue(s, () => checkForUpdates({ silent: true }));
    assert.deepEqual(await dots(), { burger: true, entry: true });

    const address = server.url('/latest.json');
    const cases = [
      {
        what: 'a 404',
        serve: () => server.remove('latest.json'),
        error: (t) => assert.equal(t, `${address}: status code 404`),
      },
      {
        what: 'a body that is not JSON',
        serve: () => server.put('latest.json', '{"version": '),
        error: (t) => assert.ok(t.startsWith('update manifest parse (is latest.json valid JSON?): '), t),
      },
      {
        what: 'a server that is gone',
        serve: () => server.stop(),
        error: (t) => {
          assert.ok(t.startsWith(`${address}: `), t);
          assert.match(t, /connect/i);
        },
      },
    ];
    for (const c of cases) {
      await c.serve();
      await pageValue(s, () => checkForUpdates());
      const shown = await dialog();
      c.error(shown.notes);
      assert.deepEqual(
        { ...shown, notes: typeof shown.notes },
        {
          open: true,
          title: 'Update check failed',
          headline: "Couldn't reach the update server",
          current: '—',
          latest: '—',
          notes: 'string',
          notesMarkup: 0,
          icon: ['error'],
          buttons: ['Close'],
          closeCross: true,
        },
        c.what
      );
      assert.deepEqual(await dots(), { burger: true, entry: true }, `${c.what}: the dots stay`);
      await byId(c.what === 'a 404' ? 'btnCloseUpdate' : 'btnUpdateLater').click();
      await waitClosed();
    }
  });

  it('restyles every session terminal with the chosen theme', async () => {
    const ids = ['e2e-theme-a', 'e2e-theme-b'];
    const original = await pageValue(
      s,
      (terminalIds) => {
        const box = document.createElement('div');
        box.id = 'e2eThemeBox';
        box.style.cssText =
          'position:fixed;left:40px;top:120px;z-index:100000;display:flex;flex-direction:column;gap:8px;';
        document.body.appendChild(box);
        const sample = [
          '\x1b[1;32muser\x1b[0m@\x1b[1;34mweb-01\x1b[0m:~$ ls --color',
          '\x1b[34mbin\x1b[0m  \x1b[32mdeploy.sh\x1b[0m  \x1b[31mcore.dump\x1b[0m  \x1b[33mnotes.txt\x1b[0m  ' +
            '\x1b[35mpics\x1b[0m  \x1b[36mlink\x1b[0m',
          '\x1b[90m# bright black\x1b[0m \x1b[91mred\x1b[0m \x1b[92mgreen\x1b[0m \x1b[93myellow\x1b[0m ' +
            '\x1b[94mblue\x1b[0m \x1b[95mmagenta\x1b[0m \x1b[96mcyan\x1b[0m \x1b[97mwhite\x1b[0m',
          '\x1b[1;32muser\x1b[0m@\x1b[1;34mweb-01\x1b[0m:~$ ',
        ].join('\r\n');
        const writes = terminalIds.map((id) => {
          const wrapper = document.createElement('div');
          wrapper.className = 'terminal-wrapper';
          wrapper.id = 'terminal-' + id;
          wrapper.style.cssText = 'position:relative;display:block;width:720px;height:150px;';
          box.appendChild(wrapper);
          const terminal = new Terminal({
            theme: terminalThemeColors(getTerminalTheme()),
            fontSize: appSettings.fontSize,
            fontFamily: terminalFontStack(appSettings.fontFamily),
          });
          const fitAddon = new FitAddon();
          terminal.loadAddon(fitAddon);
          terminal.open(wrapper);
          fitAddon.fit();
          state.terminals.set(id, { terminal, fitAddon });
          return new Promise((resolve) => terminal.write(sample, resolve));
        });
        return Promise.all(writes).then(() => appSettings.theme);
      },
      ids
    );

    try {
      for (const key of ['dracula', 'solarized-light']) {
        const seen = await pageValue(
          s,
          (theme, terminalIds) => {
            appSettings.theme = theme;
            applyThemeToAllTerminals();
            return terminalIds.map((id) => {
              const t = state.terminals.get(id).terminal;
              return { background: t.options.theme.background, foreground: t.options.theme.foreground };
            });
          },
          key,
          ids
        );
        const want = await pageValue(s, (theme) => terminalThemes[theme], key);
        assert.deepEqual(
          seen,
          ids.map(() => ({ background: want.background, foreground: want.foreground })),
          key
        );
        // What was painted, not only what was set: a blank cell at the right
        // of the first line shows the theme's background in the window.
        await settle(s);
        const probe = await pageValue(s, paintProbe, `#terminal-${ids[0]} .xterm`, -12, 8);
        await waitPainted({ ...probe, colour: want.background }, `the ${key} background`);
        const box = await pageValue(s, (sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return [r.width, r.height, r.left, r.top].map(Math.round);
        }, `#terminal-${ids[0]}`);
        execFileSync('import', [
          '-window', win, '-crop', `${box[0]}x${box[1]}+${box[2]}+${box[3]}`, '+repage',
          path.join(SHOTS, `theme-${key}.png`),
        ]);
      }
    } finally {
      await pageValue(
        s,
        (theme, terminalIds) => {
          for (const id of terminalIds) {
            const entry = state.terminals.get(id);
            state.terminals.delete(id);
            if (entry) entry.terminal.dispose();
          }
          document.getElementById('e2eThemeBox').remove();
          appSettings.theme = theme;
          applyThemeToAllTerminals();
        },
        original,
        ids
      );
    }
  });

  it('opens the settings dialog from the top bar with the theme grid', async () => {
    await byId('btnSettings').click();
    await waitInPage(s, () => document.getElementById('settingsModal').classList.contains('active'), {
      what: 'the settings dialog to open',
    });
    const grid = await pageValue(s, () => ({
      cards: document.querySelectorAll('#themeGrid .theme-card').length,
      themes: Object.keys(terminalThemes).length,
      selected: Array.from(document.querySelectorAll('#themeGrid .theme-card.selected')).map((c) => c.dataset.theme),
      theme: appSettings.theme,
      fontSize: document.getElementById('settingsFontSize').value,
      stored: String(appSettings.fontSize),
    }));
    assert.ok(grid.themes > 0);
    assert.equal(grid.cards, grid.themes);
    assert.deepEqual(grid.selected, [grid.theme]);
    assert.equal(grid.fontSize, grid.stored);
    assert.equal(await byId('settingsModal').isDisplayed(), true);
    await shootWindow('settings', await pageValue(s, paintProbe, '#settingsModal .modal-content', 8, 40));
    await byId('btnCancelSettings').click();
    await waitInPage(s, () => !document.getElementById('settingsModal').classList.contains('active'), {
      what: 'the settings dialog to close',
    });
  });
});
