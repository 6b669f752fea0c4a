'use strict';

// Port forwards, operating-system detection and icons, the connect history
// and the command history with its line capture. The page is index.html
// with the bridge, the shared globals and helpers, and these three features;
// the store is the fake shell's store file and the vault a small fake with
// the vault client's surface.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, RENDERER_DIR, INDEX_HTML } = require('./load-page.js');
const { createFakePageApi } = require('./fake-page-api.js');

const STORE_FILE = 'quorvel-data.json';
const PROBE = 'cat /etc/os-release 2>/dev/null; uname -s 2>/dev/null\n';

const SCRIPTS = [
  'shell-api.js',
  'renderer.d/00-globals.js',
  'renderer.d/05-page-access.js',
  'renderer.d/10-helpers.js',
  'renderer.d/65-port-forwards.js',
  'renderer.d/66-os-detect.js',
  'renderer.d/67-histories.js',
];

// Objects made in the page have the page's prototypes; compare their data.
function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

function documentParsed(page) {
  if (page.document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => page.document.addEventListener('DOMContentLoaded', () => resolve(), { once: true }));
}

// The vault client's surface. An envelope's iv names the key it was made
// with, so an envelope "under another key" is one with a different iv.
function fakeVault({ unlocked = true, key = 'key-1' } = {}) {
  const vault = {
    unlocked,
    key,
    encrypts: 0,
    isUnlocked: () => vault.unlocked,
    isEnvelope: (x) => !!x && typeof x === 'object' && x.v === 1 && typeof x.iv === 'string' && typeof x.ct === 'string',
    async encrypt(text) {
      if (!vault.unlocked) throw new Error('Vault is locked');
      vault.encrypts++;
      return { v: 1, iv: vault.key, ct: Buffer.from(String(text)).toString('base64') };
    },
    async decrypt(blob, { asJson = true } = {}) {
      if (!vault.unlocked) throw new Error('Vault is locked');
      if (blob.iv !== vault.key) throw new Error('The operation failed for an operation-specific reason');
      const text = Buffer.from(blob.ct, 'base64').toString();
      return asJson ? JSON.parse(text) : text;
    },
  };
  return vault;
}

function envelopeOf(value, key = 'key-1') {
  return { v: 1, iv: key, ct: Buffer.from(JSON.stringify(value)).toString('base64') };
}

function openEnvelope(envelope) {
  return JSON.parse(Buffer.from(envelope.ct, 'base64').toString());
}

function fakeTerminal(line = 'bob@web:~$ ', type = 'normal') {
  const terminal = {
    line,
    buffer: {
      active: {
        type,
        baseY: 0,
        cursorY: 0,
        getLine: () => ({ translateToString: () => terminal.line }),
      },
    },
  };
  return terminal;
}

async function openPage({ store = {}, vault = null } = {}) {
  const fake = createFakePageApi();
  fake.writeFile(STORE_FILE, store);
  fake.on('ssh_write', () => null);
  fake.on('ssh_disconnect', () => ({ success: true }));
  const page = loadPage({ html: INDEX_HTML, scripts: [], fake });
  await documentParsed(page);
  if (vault) page.window.vault = vault;
  for (const file of SCRIPTS) page.runScript(file);

  page.alerts = [];
  page.window.showAlert = async (message, options) => {
    page.alerts.push({ message, title: options && options.title });
  };
  page.confirms = [];
  page.confirmAnswer = true;
  page.window.showConfirm = async (message, options) => {
    page.confirms.push({ message, options });
    return page.confirmAnswer;
  };
  page.stored = () => fake.readFile(STORE_FILE) || {};
  return page;
}

// ---------------------------------------------------------------------
// Operating-system detection
// ---------------------------------------------------------------------

describe('detectOSFromText', () => {
  const cases = [
    // os-release identifier lines
    ['ID=ubuntu', 'linux', 'ubuntu'],
    ['ID=debian', 'linux', 'debian'],
    ['ID=centos', 'linux', 'centos'],
    ['ID=rhel', 'linux', 'redhat'],
    ['ID=redhat', 'linux', 'redhat'],
    ['ID="rocky"', 'linux', 'redhat'],
    ['ID=almalinux', 'linux', 'redhat'],
    ['ID="ol"', 'linux', 'redhat'],
    ['ID=fedora', 'linux', 'fedora'],
    ['ID=arch', 'linux', 'arch'],
    ['ID=alpine', 'linux', 'alpine'],
    ['ID="opensuse-leap"', 'linux', 'suse'],
    ['ID=opensuse-tumbleweed', 'linux', 'suse'],
    ['ID=opensuse-microos', 'linux', 'suse'],
    ['ID=sles', 'linux', 'suse'],
    ['ID=sled', 'linux', 'suse'],
    ['ID=freebsd', 'bsd', 'freebsd'],
    ['ID=openbsd', 'bsd', 'openbsd'],
    ['NAME="Some OS"\n  id = "debian"\nVERSION_ID="12"', 'linux', 'debian'],
    // an unknown identifier falls through to the banner words
    ['ID=nixos', 'unknown', 'unknown'],
    ['ID=nixos\nID_LIKE=fedora', 'linux', 'fedora'],
    ['VERSION_ID=arch', 'unknown', 'unknown'],
    // banner words, in their order
    ['Welcome to Ubuntu 22.04.3 LTS (GNU/Linux 5.15.0-91-generic x86_64)', 'linux', 'ubuntu'],
    ['Debian GNU/Linux comes with ABSOLUTELY NO WARRANTY', 'linux', 'debian'],
    ['Linux web 6.1.0-13-amd64 #1 SMP Debian 6.1.55-1', 'linux', 'debian'],
    ['debianutils on GNU/Linux', 'linux', 'linux'],
    ['CentOS Stream release 9', 'linux', 'centos'],
    ['Red Hat Enterprise Linux 9.3', 'linux', 'redhat'],
    ['kernel 5.14.0-362.el9 rhel', 'linux', 'redhat'],
    ['Fedora Linux 39 (Server Edition)', 'linux', 'fedora'],
    ['Arch Linux 6.6.1-arch1-1', 'linux', 'arch'],
    ['Welcome to Alpine Linux 3.19!', 'linux', 'alpine'],
    ['alpine:~#', 'linux', 'alpine'],
    ['SUSE Linux Enterprise Server 15 SP5', 'linux', 'suse'],
    ['Rocky Linux 9.3 (Blue Onyx)', 'linux', 'redhat'],
    ['AlmaLinux 9.3', 'linux', 'redhat'],
    ['FreeBSD 14.0-RELEASE (GENERIC)', 'bsd', 'freebsd'],
    ['OpenBSD 7.4 (GENERIC.MP) #1397', 'bsd', 'openbsd'],
    ['Darwin mac.local 23.1.0', 'macos', 'macos'],
    ['Last login on macOS Sonoma', 'macos', 'macos'],
    ['Mac OS X 10.15', 'macos', 'macos'],
    // earlier banner rows win over later ones
    ['Ubuntu on a Debian base', 'linux', 'ubuntu'],
    // generic Linux
    ['Linux host 6.5.0 x86_64', 'linux', 'linux'],
    ['GNU bash, version 5.2.15', 'linux', 'linux'],
    ['linuxbrew is not a word match', 'unknown', 'unknown'],
    // Windows
    ['Microsoft Windows [Version 10.0.22631.2861]', 'windows', 'windows'],
    ['PowerShell 7.4.0', 'windows', 'windows'],
    ['Windows Server 2022 Datacenter', 'windows', 'windows'],
    ['PowerShell', 'unknown', 'unknown'],
    // nothing
    ['', 'unknown', 'unknown'],
    ['$ ', 'unknown', 'unknown'],
  ];

  test('every rule gives its system', async () => {
    const page = await openPage();
    for (const [text, os, distro] of cases) {
      const got = page.window.detectOSFromText(text);
      assert.deepEqual({ os: got.os, distro: got.distro }, { os, distro }, JSON.stringify(text));
    }
  });
});

describe('passive detection in a session', () => {
  async function sessionPage({ detected = {}, line = 'bob@web:~$ ', type = 'normal', connected = true } = {}) {
    const page = await openPage({ store: { detectedOS: detected } });
    await page.window.loadDetectedOS();
    const terminal = fakeTerminal(line, type);
    page.window.state.connections.push({ id: 'c1', hostId: 'h1', host: { id: 'h1' }, connected, connecting: !connected });
    page.window.state.terminals.set('c1', { terminal });
    page.probes = () => page.fake.callsOf('ssh_write').filter((c) => c.args.connectionId === 'c1' && c.args.data === PROBE);
    page.terminal = terminal;
    return page;
  }

  test('a banner naming Ubuntu is stored at once and no probe is typed', async () => {
    const page = await sessionPage();
    page.window.startPassiveOSDetection('c1', 'h1');
    page.window.processPassiveOSDetection('c1', 'Welcome to Ubuntu 22.04.3 LTS (GNU/Linux 5.15.0 x86_64)\r\n');
    await page.settle();
    assert.deepEqual({ ...page.window.detectedOS.h1 }, { os: 'linux', distro: 'ubuntu' });
    assert.deepEqual(page.stored().detectedOS.h1, { os: 'linux', distro: 'ubuntu' });
    await page.clock.advance(20000);
    assert.equal(page.probes().length, 0);
    assert.deepEqual({ ...page.window.detectedOS.h1 }, { os: 'linux', distro: 'ubuntu' });
  });

  test('a silent host gets the probe at 6 s and its os-release answer decides', async () => {
    const page = await sessionPage();
    page.window.startPassiveOSDetection('c1', 'h1');
    await page.clock.advance(5999);
    assert.equal(page.probes().length, 0);
    await page.clock.advance(1);
    assert.equal(page.probes().length, 1);
    page.window.processPassiveOSDetection('c1', PROBE.replace('\n', '\r\n') + 'PRETTY_NAME="x"\r\nID=debian\r\nLinux\r\n');
    await page.settle();
    assert.deepEqual(page.stored().detectedOS.h1, { os: 'linux', distro: 'debian' });
  });

  test('one probe per session although readiness restarts detection', async () => {
    const page = await sessionPage({ detected: { h1: { os: 'linux', distro: 'linux' } } });
    page.window.startPassiveOSDetection('c1', 'h1');
    await page.clock.advance(3000);
    page.window.startPassiveOSDetection('c1', 'h1');
    await page.clock.advance(20000);
    assert.equal(page.probes().length, 1);
    // A host stored as generic still becomes specific from a later answer.
    page.window.processPassiveOSDetection('c1', 'NAME="Rocky Linux"\nID="rocky"\n');
    await page.settle();
    assert.deepEqual(page.stored().detectedOS.h1, { os: 'linux', distro: 'redhat' });
  });

  const unsafe = [
    ['a password prompt', { line: "bob@web's password: " }],
    ['a sudo prompt', { line: '[sudo] password for bob: ' }],
    ['a key passphrase prompt', { line: "Enter passphrase for key '/home/bob/.ssh/id_ed25519': " }],
    ['a full-screen program', { type: 'alternate' }],
    ['a session not ready yet', { connected: false }],
  ];
  for (const [what, options] of unsafe) {
    test(`no probe is typed into ${what}`, async () => {
      const page = await sessionPage(options);
      page.window.startPassiveOSDetection('c1', 'h1');
      await page.clock.advance(7000);
      assert.equal(page.probes().length, 0);
    });
  }

  test('the probe waits for a later restart when the prompt was unsafe at first', async () => {
    const page = await sessionPage({ line: 'Password: ' });
    page.window.startPassiveOSDetection('c1', 'h1');
    await page.clock.advance(7000);
    assert.equal(page.probes().length, 0);
    page.terminal.line = 'bob@web:~$ ';
    page.window.startPassiveOSDetection('c1', 'h1');
    await page.clock.advance(6000);
    assert.equal(page.probes().length, 1);
  });

  test('a hint of GNU alone is not stored; the 14 s fallback stores the generic guess', async () => {
    const page = await sessionPage();
    page.window.startPassiveOSDetection('c1', 'h1');
    page.window.processPassiveOSDetection('c1', 'GNU bash, version 5.2\r\n');
    await page.clock.advance(13999);
    assert.equal(page.window.detectedOS.h1, undefined);
    await page.clock.advance(1);
    assert.deepEqual(page.stored().detectedOS.h1, { os: 'linux', distro: 'linux' });
  });
});

describe('stored and synced systems', () => {
  test('values outside the known systems are ignored and never reach markup', async () => {
    const page = await openPage({
      store: {
        detectedOS: {
          h1: { os: 'linux', distro: 'ubuntu' },
          h2: { os: 'plan9', distro: 'linux' },
          h3: { os: 'linux', distro: '"><img src=x onerror=alert(1)>' },
          h4: { distro: 'debian' },
          h5: 'linux',
          h6: { os: 'bsd', distro: 'openbsd' },
          h7: { os: 'linux', distro: 42 },
          h8: { os: 'linux' },
        },
      },
    });
    await page.window.loadDetectedOS();
    assert.deepEqual(Object.keys(page.window.detectedOS).sort(), ['h1', 'h6', 'h8']);
    assert.equal(page.window._isGenericOSGuess('h8'), true);

    // A value put into memory behind the loader's back is not trusted either.
    page.window.detectedOS.h9 = { os: 'linux', distro: 'ubuntu" onload="x' };
    for (const id of ['h2', 'h3', 'h9', 'nope']) {
      const html = page.window.getOSIcon(id);
      assert.match(html, /class="os-icon-default"/, id);
      assert.doesNotMatch(html, /<img|onerror|onload/, id);
    }
  });

  test('each system shows its own logo file', async () => {
    const page = await openPage();
    const files = {
      ubuntu: 'ubuntu-tile', debian: 'debian', centos: 'centos-icon', redhat: 'redhat', fedora: 'fedora',
      arch: 'arch-linux', alpine: 'alpine-linux', suse: 'suse', macos: 'macos-opened',
      windows: 'windows-applications', freebsd: 'freebsd', openbsd: 'freebsd', linux: 'linux', unknown: 'linux',
    };
    for (const [distro, file] of Object.entries(files)) {
      const os = distro === 'freebsd' || distro === 'openbsd' ? 'bsd' : 'linux';
      page.window.detectedOS.h1 = { os, distro };
      const holder = page.document.createElement('div');
      holder.innerHTML = page.window.getOSIcon('h1');
      const badge = holder.firstElementChild;
      assert.ok(badge.classList.contains('os-icon') && badge.classList.contains(`os-${distro}`), distro);
      const img = badge.querySelector('img');
      assert.equal(img.getAttribute('src'), `./assets/icons/${file}.svg`, distro);
      assert.equal(img.getAttribute('alt'), distro);
      assert.ok(fs.existsSync(path.join(RENDERER_DIR, 'assets', 'icons', `${file}.svg`)), `${file}.svg exists`);
    }
  });

  test('a logo that fails to load gives way to the drawn server icon', async () => {
    const page = await openPage();
    page.window.detectedOS.h1 = { os: 'linux', distro: 'fedora' };
    const slot = page.document.createElement('span');
    slot.innerHTML = page.window.getOSIcon('h1');
    page.document.body.appendChild(slot);
    slot.querySelector('img').dispatchEvent(new page.window.Event('error'));
    assert.equal(slot.querySelector('img'), null);
    assert.ok(slot.querySelector('svg.os-icon-default'));
  });
});

// ---------------------------------------------------------------------
// Connect history
// ---------------------------------------------------------------------

describe('connect history', () => {
  test('the 51st connection drops the oldest; newest first; a host twice is two entries', async () => {
    const page = await openPage();
    await page.window.loadSessionHistory();
    for (let i = 1; i <= 51; i++) {
      const n = i === 51 ? 50 : i;
      await page.window.addToSessionHistory({ id: `h${n}`, name: `host ${n}`, hostname: `10.0.0.${n}`, username: 'bob', port: 22 });
    }
    const stored = page.stored().sessionHistory;
    assert.equal(stored.length, 50);
    assert.deepEqual(stored.slice(0, 2).map((e) => e.hostId), ['h50', 'h50']);
    assert.equal(stored[49].hostId, 'h2');
    assert.deepEqual(Object.keys(stored[0]).sort(), ['hostId', 'hostname', 'name', 'port', 'timestamp', 'username']);
    assert.deepEqual(plain(page.window.state.sessionHistory), stored);
  });
});

// ---------------------------------------------------------------------
// Command history
// ---------------------------------------------------------------------

describe('command history', () => {
  async function storedCommands(page, hostId) {
    const entry = page.stored().commandHistory[hostId];
    assert.ok(!Array.isArray(entry), 'stored as an envelope');
    return openEnvelope(entry).map((e) => e.cmd);
  }

  test('repeats are folded, A B A is kept, and the 201st command drops the oldest', async () => {
    const page = await openPage({ vault: fakeVault() });
    await page.window.captureCommand('h1', 'ls');
    await page.window.captureCommand('h1', 'ls');
    assert.deepEqual(await storedCommands(page, 'h1'), ['ls']);
    await page.window.captureCommand('h2', 'A');
    await page.window.captureCommand('h2', 'B');
    await page.window.captureCommand('h2', 'A');
    assert.deepEqual(await storedCommands(page, 'h2'), ['A', 'B', 'A']);

    for (let i = 1; i <= 201; i++) await page.window.captureCommand('h3', `cmd ${i}`);
    const list = await storedCommands(page, 'h3');
    assert.equal(list.length, 200);
    assert.equal(list[0], 'cmd 2');
    assert.equal(list[199], 'cmd 201');
  });

  test('overlapping captures of two hosts both reach the store', async () => {
    const page = await openPage({ vault: fakeVault() });
    await Promise.all([
      page.window.captureCommand('h1', 'uptime'),
      page.window.captureCommand('h2', 'df -h'),
      page.window.captureCommand('h1', 'free -m'),
    ]);
    assert.deepEqual(await storedCommands(page, 'h1'), ['uptime', 'free -m']);
    assert.deepEqual(await storedCommands(page, 'h2'), ['df -h']);
  });

  for (const [what, vault] of [['locked', () => fakeVault({ unlocked: false })], ['absent', () => null]]) {
    test(`with the vault ${what} nothing is written in plain`, async () => {
      const before = { commandHistory: { h1: envelopeOf([{ cmd: 'old', ts: 1 }]) } };
      const page = await openPage({ store: before, vault: vault() });
      await page.window.captureCommand('h1', 'export TOKEN=s3cr3t');
      await page.window.captureCommand('h2', 'mysql -u root');
      assert.deepEqual(plain(await page.window.flushHeldCommandHistory()), { flushed: 0, migrated: 0 });
      assert.deepEqual(page.stored(), before);
      assert.equal(page.fake.saves, 0);
    });
  }

  test('at unlock the held commands are merged into the stored list, plain lists migrate', async () => {
    const vault = fakeVault({ unlocked: false });
    const page = await openPage({
      vault,
      store: {
        commandHistory: {
          h1: envelopeOf([{ cmd: 'old1', ts: 1 }, { cmd: 'old2', ts: 2 }]),
          h2: [{ cmd: 'legacy', ts: 3 }, 'bare text'],
          h3: envelopeOf([{ cmd: 'kept', ts: 4 }]),
        },
      },
    });
    await page.window.captureCommand('h1', 'old2');
    await page.window.captureCommand('h1', 'ls');
    await page.window.captureCommand('h1', 'pwd');
    assert.equal(page.fake.saves, 0);

    vault.unlocked = true;
    const result = await page.window.flushHeldCommandHistory();
    assert.deepEqual(plain(result), { flushed: 1, migrated: 1 });
    const map = page.stored().commandHistory;
    assert.deepEqual(openEnvelope(map.h1).map((e) => e.cmd), ['old1', 'old2', 'ls', 'pwd']);
    assert.deepEqual(openEnvelope(map.h2), [{ cmd: 'legacy', ts: 3 }, { cmd: 'bare text', ts: 0 }]);
    assert.deepEqual(map.h3, envelopeOf([{ cmd: 'kept', ts: 4 }]));

    // Nothing is held any more: a second flush writes no command twice.
    await page.window.captureCommand('h1', 'whoami');
    assert.deepEqual(openEnvelope(page.stored().commandHistory.h1).map((e) => e.cmd), ['old1', 'old2', 'ls', 'pwd', 'whoami']);
  });

  test('an envelope under another key is replaced by a fresh list', async () => {
    const page = await openPage({
      vault: fakeVault({ key: 'key-2' }),
      store: { commandHistory: { h1: envelopeOf([{ cmd: 'unreadable', ts: 1 }], 'key-1') } },
    });
    await page.window.captureCommand('h1', 'hostname');
    const entry = page.stored().commandHistory.h1;
    assert.equal(entry.iv, 'key-2');
    assert.deepEqual(openEnvelope(entry).map((e) => e.cmd), ['hostname']);
  });

  test('a failed encryption keeps the commands in memory, not in the file', async () => {
    const vault = fakeVault();
    const encrypt = vault.encrypt;
    vault.encrypt = async () => {
      throw new Error('OperationError');
    };
    const page = await openPage({ vault });
    await page.window.captureCommand('h1', 'id');
    assert.equal((page.stored().commandHistory || {}).h1, undefined);
    vault.encrypt = encrypt;
    await page.window.captureCommand('h1', 'date');
    assert.deepEqual(await storedCommands(page, 'h1'), ['id', 'date']);
  });
});

describe('line capture', () => {
  const lines = [
    ['lsxxxx\x7f\x7f\r', ['lsxx']],
    ['abc\x08d\r', ['abd']],
    ['rm -rf /\x03ls\r', ['ls']],
    ['  echo hi  \n', ['echo hi']],
    ['ls\r\npwd\n', ['ls', 'pwd']],
    ['\r\n   \r', []],
    ['\x1b[A\r', ['[A']],
    ['caf\u00e9\r', ['caf']],
    ['\x7fx\r', ['x']],
    ['half typed', []],
  ];

  test('typed input becomes command lines', async () => {
    const page = await openPage();
    for (const [typed, expected] of lines) {
      const recorded = [];
      const capture = page.window.createCommandLineCapture({
        hostId: 'h1',
        terminal: fakeTerminal(),
        record: (hostId, line) => recorded.push(line),
      });
      capture.feed(typed);
      assert.deepEqual(recorded, expected, JSON.stringify(typed));
    }
  });

  const prompts = [
    ['Password: ', true],
    ["bob@web's password: ", true],
    ['[sudo] password for bob: ', true],
    ["Enter passphrase for key '/home/bob/.ssh/id_rsa': ", true],
    ['Enter PEM pass phrase:', true],
    ['Enter PIN for \'PIV Card\': ', true],
    ['Verification code: ', true],
    ['Enter password: ', true],
    ['bob@web:~$ ', false],
    ['bob@web:~/passwords$ ', false],
    ['mysql> ', false],
    ['Password changed.', false],
    ['', false],
  ];

  test('prompts that ask for a secret are recognised', async () => {
    const page = await openPage();
    for (const [line, secret] of prompts) {
      assert.equal(page.window.looksLikeSecretPrompt(line), secret, JSON.stringify(line));
    }
  });

  test('a line typed at a secret prompt is not recorded; the next command is', async () => {
    const page = await openPage();
    const recorded = [];
    const terminal = fakeTerminal('bob@web:~$ ');
    const capture = page.window.createCommandLineCapture({
      hostId: 'h1',
      terminal,
      record: (hostId, line) => recorded.push([hostId, line]),
    });
    capture.feed('sudo apt update\r');
    terminal.line = '[sudo] password for bob: ';
    capture.feed('hunter2\r');
    // A pasted secret whose prompt is still on screen when the line ends.
    capture.feed('s3cr3t-pa');
    capture.feed('ss\r');
    terminal.line = 'bob@web:~$ ';
    capture.feed('uptime\r');
    assert.deepEqual(recorded, [['h1', 'sudo apt update'], ['h1', 'uptime']]);
  });

  test('a session\'s typed input is recorded for its host, its serial port, or "local"', async () => {
    const page = await openPage();
    const recorded = [];
    page.window.captureCommand = async (hostId, line) => {
      recorded.push([hostId, line]);
    };
    const s = page.window.state;
    s.connections.push({ id: 'a', host: { id: 'h1' }, hostId: 'h1' });
    s.connections.push({ id: 'b', host: null, hostId: 'serial:/dev/ttyUSB0', isSerial: true });
    s.terminals.set('a', { terminal: fakeTerminal() });
    s.terminals.set('b', { terminal: fakeTerminal('') });
    page.window.captureTypedInput('a', 'uname -a\r');
    page.window.captureTypedInput('b', 'show ver');
    page.window.captureTypedInput('b', '\r');
    page.window.captureTypedInput('gone', 'ls\r');
    assert.deepEqual(recorded, [['h1', 'uname -a'], ['serial:/dev/ttyUSB0', 'show ver'], ['local', 'ls']]);
  });
});

// ---------------------------------------------------------------------
// Port forwards
// ---------------------------------------------------------------------

const PROD = { id: 'h1', name: 'prod', hostname: '10.0.0.5', username: 'bob', port: 2222, keychainKeyId: 'k1' };

describe('tunnel host', () => {
  const cases = [
    [{ type: 'local', localPort: 15432, remoteHost: 'db.internal', remotePort: 5432 }, ['-N', '-L', '15432:db.internal:5432']],
    [{ type: 'remote', localPort: 3000, remoteHost: 'localhost', remotePort: 8080 }, ['-N', '-R', '3000:localhost:8080']],
    [{ type: 'dynamic', localPort: 1080, remoteHost: '', remotePort: 0 }, ['-N', '-D', '1080']],
  ];

  test('each kind of forward asks the client for exactly its tunnel', async () => {
    const page = await openPage();
    for (const [fw, args] of cases) {
      const tunnel = page.window.buildTunnelHost({ id: 'fw_1', hostId: 'h1', label: '', ...fw }, PROD);
      assert.deepEqual([...tunnel.extraSshArgs], args, fw.type);
      assert.equal(tunnel.label, `Forward ${args[2]}`);
      assert.equal(tunnel.hostname, '10.0.0.5');
      assert.equal(PROD.extraSshArgs, undefined, 'the saved host is not changed');
    }
  });

  test('texts of each kind', async () => {
    const page = await openPage();
    const local = { type: 'local', localPort: 8080, remoteHost: 'web', remotePort: 80 };
    const remote = { type: 'remote', localPort: 9000, remoteHost: 'localhost', remotePort: 9090 };
    const socks = { type: 'dynamic', localPort: 1080, remoteHost: '', remotePort: 0 };
    assert.equal(page.window.portForwardShortText(local), ':8080 → web:80');
    assert.equal(page.window.portForwardShortText(remote), ':9000 → localhost:9090');
    assert.equal(page.window.portForwardShortText(socks), 'SOCKS :1080');
    assert.equal(page.window.portForwardListText(local), 'localhost:8080 → web:80');
    assert.equal(page.window.portForwardListText(remote), 'localhost:9000 ← localhost:9090');
    assert.equal(page.window.portForwardListText(socks), 'SOCKS proxy on localhost:1080');
    assert.equal(page.window.portForwardLabel(remote, PROD), 'prod: 9000 ← localhost:9090');
  });
});

describe('starting and stopping a forward', () => {
  const FW = { id: 'fw_a_0001', type: 'local', localPort: 15432, remoteHost: 'db.internal', remotePort: 5432, hostId: 'h1', label: 'Postgres' };

  async function forwardPage(answer = { success: true }) {
    const page = await openPage({
      store: { portForwards: [FW], keychain: [{ id: 'k1', name: 'deploy', content: 'PRIVATE KEY', passphrase: 'pp' }] },
    });
    page.window.state.hosts = [PROD];
    page.connects = [];
    page.fake.on('ssh_connect', (args) => {
      page.connects.push(args);
      return answer;
    });
    return page;
  }

  test('the session carries the tunnel host, with the keychain key filled in', async () => {
    const page = await forwardPage();
    const id = await page.window.startPortForward(FW);
    assert.equal(page.connects.length, 1);
    const sent = page.connects[0];
    assert.equal(sent.connectionId, id);
    assert.deepEqual(sent.host.extraSshArgs, ['-N', '-L', '15432:db.internal:5432']);
    assert.equal(sent.host.label, 'Postgres');
    assert.equal(sent.host.privateKey, 'PRIVATE KEY');
    assert.equal(sent.host.passphrase, 'pp');

    const record = page.window.state.connections.find((c) => c.id === id);
    assert.equal(record.name, 'Forward :15432 → db.internal:5432');
    assert.equal(record.isPortForward, true);
    assert.equal(record.forwardId, FW.id);
    assert.equal(record.hostId, 'h1');
    assert.equal(record.connected, true);
    assert.equal(record.connecting, false);
    assert.equal(record.host.privateKey, undefined, 'the key is not kept on the record');
    assert.equal(page.document.getElementById('connectionStatus').textContent, 'Forward started: :15432 → db.internal:5432');

    await page.window.renderPortForwards();
    const row = page.document.querySelector('.pf-row');
    assert.match(row.textContent, /● running/);
    assert.equal(row.querySelector('.pf-row-actions .btn').textContent, 'Stop');

    page.fake.emit(`ssh-close-${id}`);
    await page.settle();
    assert.equal(record.connected, false);
    assert.equal(page.document.querySelector('.pf-row .pf-row-actions .btn').textContent, 'Start');
  });

  test('a refused forward is reported and its tab stays', async () => {
    const page = await forwardPage({ success: false, error: 'Failed to spawn ssh: boom' });
    const id = await page.window.startPortForward(FW);
    assert.deepEqual(page.alerts.map((a) => a.message), ['Forward failed: Failed to spawn ssh: boom']);
    const record = page.window.state.connections.find((c) => c.id === id);
    assert.equal(record.connected, false);
    assert.equal(record.connecting, false);
  });

  test('a tunnel that ends before the connect answer is not shown as running', async () => {
    const page = await forwardPage();
    page.fake.on('ssh_connect', (args) => {
      page.fake.emit(`ssh-close-${args.connectionId}`);
      return { success: true };
    });
    const id = await page.window.startPortForward(FW);
    const record = page.window.state.connections.find((c) => c.id === id);
    assert.equal(record.connected, false);
    assert.equal(record.connecting, false);
  });

  test('a forward whose host was deleted does not start', async () => {
    const page = await forwardPage();
    page.window.state.hosts = [];
    await page.window.startPortForward(FW);
    assert.deepEqual(page.alerts.map((a) => a.message), ['Host not found for this forward.']);
    assert.equal(page.connects.length, 0);
    assert.equal(page.window.state.connections.length, 0);
  });

  test('Stop closes the running session of that forward', async () => {
    const page = await forwardPage();
    const closed = [];
    page.window.closeConnection = async (id) => {
      closed.push(id);
    };
    await page.window.startPortForward({ ...FW, id: 'fw_other_0002' });
    const id = await page.window.startPortForward(FW);
    await page.window.stopPortForward(FW);
    assert.deepEqual(closed, [id]);
  });
});

describe('port forwards view and dialog', () => {
  function click(page, id) {
    page.document.getElementById(id).click();
  }

  function key(page, id, name) {
    page.document.getElementById(id).dispatchEvent(new page.window.KeyboardEvent('keydown', { key: name, bubbles: true }));
  }

  function type(page, id, value) {
    const field = page.document.getElementById(id);
    field.value = value;
    field.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  }

  async function dialogPage(store = {}) {
    const page = await openPage({ store });
    page.window.state.hosts = [PROD, { id: 'h2', name: 'stage', hostname: 'stage.example', username: 'ci', port: 22 }];
    click(page, 'btnAddForward');
    await page.settle();
    return page;
  }

  test('with no saved hosts the dialog does not open', async () => {
    const page = await openPage();
    click(page, 'btnAddForward');
    await page.settle();
    assert.deepEqual(page.alerts, [{ message: 'Add at least one SSH host first.', title: 'No hosts' }]);
    assert.equal(page.document.getElementById('portForwardModal').classList.contains('active'), false);
  });

  test('a dynamic forward on 1080 is stored without a remote end, labelled after its host', async () => {
    const page = await dialogPage();
    assert.ok(page.document.getElementById('portForwardModal').classList.contains('active'));
    page.document.querySelector('#pfTypeRow [data-type="dynamic"]').click();
    assert.ok(page.document.getElementById('portForwardModal').classList.contains('dynamic-mode'));
    type(page, 'pfLocalPort', '1080');
    type(page, 'pfHostSearch', 'PRO');
    assert.deepEqual([...page.document.querySelectorAll('#pfHostList .pf-host-option')].map((o) => o.textContent),
      ['prodbob@10.0.0.5:2222']);
    key(page, 'pfHostSearch', 'Enter');
    assert.match(page.document.getElementById('pfHostSelected').textContent, /^prodbob@10\.0\.0\.5:2222/);
    click(page, 'btnSavePortForward');
    await page.settle();

    const [fw] = page.stored().portForwards;
    assert.match(fw.id, /^fw_[0-9a-z]+_[0-9a-z]{4}$/);
    assert.deepEqual({ ...fw, id: 'x' }, {
      id: 'x', type: 'dynamic', localPort: 1080, remoteHost: '', remotePort: 0, hostId: 'h1', label: 'prod: SOCKS :1080',
    });
    assert.equal(page.document.getElementById('portForwardModal').classList.contains('active'), false);
    assert.equal(page.document.querySelectorAll('#portForwardsList .pf-row').length, 1);
  });

  const invalid = [
    [{ local: '0' }, 'Local port must be a number between 1 and 65535.', 'Invalid port'],
    [{ local: '70000' }, 'Local port must be a number between 1 and 65535.', 'Invalid port'],
    [{ local: '80a' }, 'Local port must be a number between 1 and 65535.', 'Invalid port'],
    [{ pick: false }, 'Pick the SSH host that will tunnel this forward.', 'No host selected'],
    [{ remoteHost: '  ' }, 'Remote host is required for local/remote forwards.', 'Missing field'],
    [{ remoteHost: 'db;rm -rf' }, null, 'Invalid host'],
    [{ remotePort: '0' }, 'Remote port must be a number between 1 and 65535.', 'Invalid port'],
  ];
  for (const [fields, message, title] of invalid) {
    test(`saving with ${JSON.stringify(fields)} alerts "${title}" and stores nothing`, async () => {
      const page = await dialogPage();
      if (fields.local !== undefined) type(page, 'pfLocalPort', fields.local);
      if (fields.remoteHost !== undefined) type(page, 'pfRemoteHost', fields.remoteHost);
      if (fields.remotePort !== undefined) type(page, 'pfRemotePort', fields.remotePort);
      if (fields.pick !== false) {
        type(page, 'pfHostSearch', 'stage');
        key(page, 'pfHostSearch', 'Enter');
      }
      click(page, 'btnSavePortForward');
      await page.settle();
      assert.equal(page.alerts.length, 1);
      assert.equal(page.alerts[0].title, title);
      if (message) assert.equal(page.alerts[0].message, message);
      assert.equal(page.stored().portForwards, undefined);
      assert.ok(page.document.getElementById('portForwardModal').classList.contains('active'));
    });
  }

  test('the host list: no match, Arrow Down, Escape closes only the list, × changes the host', async () => {
    const page = await dialogPage();
    type(page, 'pfHostSearch', 'zzz<b>');
    const list = page.document.getElementById('pfHostList');
    assert.equal(list.textContent, 'No hosts match "zzz<b>"');
    assert.equal(list.querySelector('b'), null);
    type(page, 'pfHostSearch', '');
    key(page, 'pfHostSearch', 'ArrowDown');
    key(page, 'pfHostSearch', 'ArrowDown');
    assert.equal(list.querySelector('.highlighted').dataset.hostId, 'h2');
    key(page, 'pfHostSearch', 'Escape');
    assert.ok(list.classList.contains('hidden'));
    assert.ok(page.document.getElementById('portForwardModal').classList.contains('active'));
    key(page, 'pfHostSearch', 'ArrowDown');
    key(page, 'pfHostSearch', 'Enter');
    const chip = page.document.getElementById('pfHostSelected');
    assert.match(chip.textContent, /^prod/);
    chip.querySelector('button[title="Change host"]').click();
    assert.ok(chip.classList.contains('hidden'));
    assert.equal(page.document.getElementById('pfHostSearch').classList.contains('hidden'), false);
  });

  test('the list shows stored texts as text and deletes after confirmation', async () => {
    const page = await openPage({
      store: {
        portForwards: [
          { id: 'fw_1_aaaa', type: 'remote', localPort: 9000, remoteHost: 'localhost', remotePort: 9090, hostId: 'gone', label: '<img src=x onerror=alert(1)>' },
          { id: 'fw_2_bbbb', type: 'local', localPort: 8080, remoteHost: 'web', remotePort: 80, hostId: 'h1', label: '' },
        ],
      },
    });
    page.window.state.hosts = [PROD];
    await page.window.renderPortForwards();
    const rows = [...page.document.querySelectorAll('#portForwardsList .pf-row')];
    assert.equal(rows.length, 2);
    assert.equal(page.document.querySelector('#portForwardsList img'), null);
    assert.equal(rows[0].querySelector('.pf-row-label').textContent, '<img src=x onerror=alert(1)>');
    assert.equal(rows[0].querySelector('.pf-row-detail').textContent, 'localhost:9000 ← localhost:9090 · via unknown host');
    assert.equal(rows[1].querySelector('.pf-row-label').textContent, 'localhost:8080 → web:80');
    assert.equal(rows[1].querySelector('.pf-row-detail').textContent, 'localhost:8080 → web:80 · via prod');

    rows[1].querySelector('button[title="Delete"]').click();
    await page.settle();
    assert.deepEqual(page.confirms.map((c) => [c.message, c.options.detail, c.options.okText, c.options.danger]),
      [['Delete port forward?', '8080', 'Delete', true]]);
    assert.deepEqual(page.stored().portForwards.map((f) => f.id), ['fw_1_aaaa']);
    assert.equal(page.document.querySelectorAll('#portForwardsList .pf-row').length, 1);
  });

  test('with no forwards the list says so and names the button', async () => {
    const page = await openPage();
    await page.window.renderPortForwards();
    const text = page.document.getElementById('portForwardsList').textContent;
    assert.match(text, /No port forwards yet/);
    assert.match(text, /New forward to tunnel a remote port to your local machine\./);
  });
});
