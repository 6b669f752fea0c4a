'use strict';

// The catalogue's record operations over the store, the envelope helpers of
// the bridge and the migration of plain secrets, with the real vault client
// (Node's Web Crypto in the page) and the fake shell's store file. Envelopes
// in the file are opened with node:crypto's own AES-256-GCM, so a secret
// that reaches the file in plain, or under the wrong key, shows.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { loadPage, rejectionText } = require('./load-page.js');
const { createFakePageApi } = require('./fake-page-api.js');

const STORE_FILE = 'quorvel-data.json';
const KEY = crypto.createHash('sha256').update('catalogue test key').digest();
const OTHER_KEY = Buffer.alloc(32, 0x5a);
const REFUSAL = 'Unlock the vault to save passwords and keys';

const SCRIPTS = [
  'vault-client.js',
  'shell-api.js',
  'renderer.d/00-globals.js',
  'renderer.d/05-page-access.js',
  'renderer.d/25-vault-migration.js',
  'renderer.d/67-histories.js',
];

function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function seal(text, key = KEY) {
  const iv = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, iv);
  const ct = Buffer.concat([cipher.update(Buffer.from(text, 'utf8')), cipher.final(), cipher.getAuthTag()]);
  return { v: 1, iv: iv.toString('base64'), ct: ct.toString('base64') };
}

function open(envelope, key = KEY) {
  assert.ok(envelope && typeof envelope === 'object' && envelope.v === 1, `an envelope, got ${JSON.stringify(envelope)}`);
  const iv = Buffer.from(envelope.iv, 'base64');
  const sealed = Buffer.from(envelope.ct, 'base64');
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, iv);
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]).toString('utf8');
}

// unlocked: the vault holds KEY; false: locked; 'absent': no vault client.
function openCatalogue({ store = {}, unlocked = true } = {}) {
  const fake = createFakePageApi();
  fake.writeFile(STORE_FILE, store);
  const page = loadPage({
    fake,
    scripts: [],
    beforeScripts: (w) => Object.defineProperty(w, 'crypto', { value: crypto.webcrypto, configurable: true }),
  });
  for (const file of SCRIPTS) page.runScript(file);
  if (unlocked === 'absent') delete page.window.vault;
  else if (unlocked) page.window.vault.installRawMasterKey(KEY.toString('base64'));
  page.api = page.window.api;
  page.stored = () => fake.readFile(STORE_FILE) || {};
  return page;
}

const HOST = { name: 'web', hostname: 'web.example.com', port: 22, username: 'deploy' };

// ---------------------------------------------------------------------
// Ids
// ---------------------------------------------------------------------

describe('record ids', () => {
  test('prefix, time in base 36, "_", at most six base-36 digits of the random fraction', () => {
    const page = openCatalogue();
    page.window.Date.now = () => 1700000000000;
    const table = [
      [0.5, 'h_', 'h_loyw3v28_i'],
      [0.123456789, 'g_', 'g_loyw3v28_4fzzzx'],
      [0, 'k_', 'k_loyw3v28_'],
    ];
    for (const [fraction, prefix, expected] of table) {
      page.window.Math.random = () => fraction;
      assert.equal(page.window.newRecordId(prefix), expected);
    }
  });

  test('saves and id repair make "h_" and "g_" ids; a repaired id is written back and stays', async () => {
    const page = openCatalogue({
      store: { hosts: [{ ...HOST }, { id: 'h_kept', ...HOST }, 'junk'], groups: [{ name: 'prod', color: '#22d3ee' }] },
    });
    const ID = /^([hg])_[0-9a-z]+_[0-9a-z]{0,6}$/;

    const hosts = await page.api.getHosts();
    assert.match(hosts[0].id, ID);
    assert.ok(hosts[0].id.startsWith('h_'));
    assert.equal(hosts[1].id, 'h_kept');
    assert.equal(hosts[2], 'junk');
    assert.equal(page.stored().hosts[0].id, hosts[0].id);
    assert.equal((await page.api.getHosts())[0].id, hosts[0].id);

    const groups = await page.api.getGroups();
    assert.ok(groups[0].id.startsWith('g_'));
    assert.match(groups[0].id, ID);
    assert.equal(page.stored().groups[0].id, groups[0].id);

    const saved = await page.api.saveHost({ ...HOST, name: 'new' });
    assert.ok(saved.id.startsWith('h_'));
    const group = await page.api.saveGroup({ name: 'dev', color: '#a78bfa' });
    assert.ok(group.id.startsWith('g_'));
  });

  test('id repair over envelopes writes the envelopes back, never their plain texts', async () => {
    const page = openCatalogue({ store: { hosts: [{ ...HOST, password: seal('pw-1') }, { ...HOST, id: 'h_x', privateKey: seal('KEY') }] } });
    const hosts = await page.api.getHosts();
    assert.equal(hosts[0].password, 'pw-1');
    const stored = page.stored().hosts;
    assert.equal(open(stored[0].password), 'pw-1');
    assert.equal(open(stored[1].privateKey), 'KEY');
  });
});

// ---------------------------------------------------------------------
// Envelopes in the file
// ---------------------------------------------------------------------

describe('secrets in the store file', () => {
  test('every host secret is an envelope under the vault key; the caller keeps plain texts', async () => {
    const page = openCatalogue();
    const host = { ...HOST, id: 'h_1', password: '123456', privateKey: '-----BEGIN KEY-----\nabc\n', passphrase: 'p ✓', keychainKeyId: 'k_1', extraSshArgs: ['-N'] };
    const answer = await page.api.saveHost(host);
    assert.deepEqual(plain(answer), host);

    const stored = page.stored().hosts[0];
    assert.equal(open(stored.password), '123456');
    assert.equal(open(stored.privateKey), '-----BEGIN KEY-----\nabc\n');
    assert.equal(open(stored.passphrase), 'p ✓');
    assert.equal(stored.keychainKeyId, 'k_1');
    assert.deepEqual(stored.extraSshArgs, ['-N']);
    assert.ok(!JSON.stringify(page.stored()).includes('123456'));

    // Read back as text: a password of digits stays text.
    const [read] = await page.api.getHosts();
    assert.equal(read.password, '123456');
    assert.equal(read.passphrase, 'p ✓');
  });

  test('every keychain secret is an envelope; the argument comes back unchanged', async () => {
    const page = openCatalogue();
    const entries = [
      { id: 'a1b2-c3d4-e5f6', name: 'laptop', type: 'key', keyType: 'ED25519', content: 'KEYTEXT', passphrase: 'pp', path: null, createdAt: 1 },
      { id: 'k_x_y', name: 'db', type: 'password', password: 'dbpw', privateKey: 'PK' },
      'not a record',
    ];
    const answer = await page.api.saveKeychain(entries);
    assert.equal(answer, entries);

    const stored = page.stored().keychain;
    assert.equal(open(stored[0].content), 'KEYTEXT');
    assert.equal(open(stored[0].passphrase), 'pp');
    assert.equal(stored[0].path, null);
    assert.equal(open(stored[1].password), 'dbpw');
    assert.equal(open(stored[1].privateKey), 'PK');
    assert.equal(stored[2], 'not a record');
    assert.deepEqual(plain(await page.api.getKeychain()), plain(entries));
  });

  test('empty, null and absent secrets stay as given; an envelope that does not open stays an envelope', async () => {
    const foreign = seal('other machine', OTHER_KEY);
    const page = openCatalogue({ store: { hosts: [{ ...HOST, id: 'h_f', password: foreign }] } });
    await page.api.saveHost({ ...HOST, id: 'h_e', password: '', privateKey: null });
    const stored = page.stored().hosts.find((h) => h.id === 'h_e');
    assert.equal(stored.password, '');
    assert.equal(stored.privateKey, null);
    assert.equal('passphrase' in stored, false);

    const read = (await page.api.getHosts()).find((h) => h.id === 'h_f');
    assert.deepEqual(plain(read.password), foreign);
    // Saved back as read: still the same envelope.
    await page.api.saveHost(read);
    assert.deepEqual(page.stored().hosts.find((h) => h.id === 'h_f').password, foreign);
  });

  test('a stored keychain value that is not a list comes back unchanged', async () => {
    const page = openCatalogue({ store: { keychain: { odd: true } } });
    assert.deepEqual(plain(await page.api.getKeychain()), { odd: true });
  });
});

// ---------------------------------------------------------------------
// Refusal
// ---------------------------------------------------------------------

describe('no new secret is written in plain', () => {
  for (const [what, unlocked] of [['locked', false], ['absent', 'absent']]) {
    test(`vault ${what}: host and keychain saves with a secret are refused and write nothing`, async () => {
      const page = openCatalogue({ unlocked, store: { hosts: [{ ...HOST, id: 'h_1' }] } });
      const before = page.stored();
      assert.equal(await rejectionText(page.api.saveHost({ ...HOST, id: 'h_1', password: 'typed' })), REFUSAL);
      assert.equal(await rejectionText(page.api.saveHost({ ...HOST, privateKey: 'KEY' })), REFUSAL);
      assert.equal(await rejectionText(page.api.saveKeychain([{ id: 'k1', name: 'n', content: 'KEY' }])), REFUSAL);
      assert.deepEqual(page.stored(), before);
      assert.equal(page.fake.saves, 0);

      // Without a secret the save goes through.
      await page.api.saveHost({ ...HOST, id: 'h_1', name: 'renamed', password: '' });
      assert.equal(page.stored().hosts[0].name, 'renamed');
    });
  }

  test('vault locked: envelopes and plain texts stored by earlier versions may be written back unchanged', async () => {
    const sealed = seal('enveloped');
    const page = openCatalogue({
      unlocked: false,
      store: {
        hosts: [{ ...HOST, id: 'h_old', password: 'legacy-plain' }, { ...HOST, id: 'h_env', password: sealed }],
        keychain: [{ id: 'k1', name: 'old key', content: 'LEGACY KEY' }],
      },
    });
    const hosts = await page.api.getHosts();
    await page.api.saveHost({ ...hosts[0], groupId: 'g_1' });
    await page.api.saveHost({ ...hosts[1], groupId: 'g_1' });
    assert.deepEqual(page.stored().hosts.map((h) => h.groupId), ['g_1', 'g_1']);
    assert.deepEqual(page.stored().hosts[1].password, sealed);

    // Deleting another entry rewrites the list with the legacy key in it.
    const keys = await page.api.getKeychain();
    await page.api.saveKeychain([...keys, { id: 'k2', name: 'no secret', content: '' }]);
    assert.equal(page.stored().keychain.length, 2);

    // A changed password is new, and refused.
    assert.equal(await rejectionText(page.api.saveHost({ ...hosts[0], password: 'changed' })), REFUSAL);
    assert.equal(page.stored().hosts[0].password, 'legacy-plain');
  });

  test('vault open but encryption failing: refused, nothing written', async () => {
    const page = openCatalogue({ store: { hosts: [] } });
    page.window.vault.encrypt = async () => {
      throw new Error('OperationError');
    };
    assert.equal(await rejectionText(page.api.saveHost({ ...HOST, password: 'pw' })), REFUSAL);
    assert.equal(await rejectionText(page.api.saveKeychain([{ id: 'k', content: 'KEY' }])), REFUSAL);
    assert.deepEqual(page.stored(), { hosts: [] });
  });
});

// ---------------------------------------------------------------------
// Save rules that hold whoever saves
// ---------------------------------------------------------------------

describe('save rules', () => {
  test('two overlapping saveHost calls are both kept, and so is an overlapping delete', async () => {
    const page = openCatalogue({ store: { hosts: [{ ...HOST, id: 'h_gone' }] } });
    const [a, b] = await Promise.all([
      page.api.saveHost({ ...HOST, name: 'a', password: 'pa' }),
      page.api.saveHost({ ...HOST, name: 'b', password: 'pb' }),
      page.api.deleteHost('h_gone'),
    ]);
    const stored = page.stored().hosts;
    assert.deepEqual(stored.map((h) => h.id).sort(), [a.id, b.id].sort());
    assert.deepEqual(stored.map((h) => open(h.password)).sort(), ['pa', 'pb']);
  });

  test('a known id is replaced in place, an unknown one appended; deleting an unknown id answers true', async () => {
    const page = openCatalogue({ store: { hosts: [{ ...HOST, id: 'h_1' }, { ...HOST, id: 'h_2' }], groups: [{ id: 'g_1', name: 'x', color: '#22d3ee' }] } });
    await page.api.saveHost({ ...HOST, id: 'h_1', name: 'first, edited' });
    await page.api.saveHost({ ...HOST, id: 'h_3', name: 'third' });
    assert.deepEqual(page.stored().hosts.map((h) => [h.id, h.name]), [['h_1', 'first, edited'], ['h_2', 'web'], ['h_3', 'third']]);

    assert.equal(await page.api.deleteHost('h_nope'), true);
    assert.equal(page.stored().hosts.length, 3);
    assert.equal(await page.api.deleteHost('h_2'), true);
    assert.deepEqual(page.stored().hosts.map((h) => h.id), ['h_1', 'h_3']);

    await page.api.saveGroup({ id: 'g_1', name: 'renamed', color: '#22d3ee' });
    assert.equal(page.stored().groups[0].name, 'renamed');
    assert.equal(await page.api.deleteGroup('g_1'), true);
    assert.deepEqual(page.stored().groups, []);
  });

  test('hostnames and usernames that could reach ssh as options are refused with a clear message', async () => {
    const page = openCatalogue({ store: { hosts: [] } });
    const refused = [
      [{ hostname: '-oProxyCommand=touch /tmp/x' }, /^Hostname must not start with "-"/],
      [{ hostname: 'web example.com' }, /^Hostname/],
      [{ hostname: 'web.example.com\n' }, /^Hostname/],
      [{ hostname: 'web\u00a0example' }, /^Hostname/],
      [{ username: '-l' }, /^Username must not start with "-" or contain spaces or control characters$/],
      [{ username: 'bob\tx' }, /^Username/],
      [{ username: 'bob\u0007' }, /^Username/],
      [{ username: 'bob\u009b' }, /^Username/],
      [{ hostname: 42 }, /^Hostname must be text$/],
    ];
    for (const [change, message] of refused) {
      assert.match(await rejectionText(page.api.saveHost({ ...HOST, ...change })), message, JSON.stringify(change));
    }
    assert.deepEqual(page.stored().hosts, []);

    for (const ok of [{ hostname: '::1' }, { hostname: 'fe80::1%eth0' }, { username: 'first.last-x' }, { hostname: 'a-b.example' }]) {
      await page.api.saveHost({ ...HOST, ...ok });
    }
    assert.equal(page.stored().hosts.length, 4);
    assert.equal(page.window.hostFieldError({ hostname: 'ok', username: '-x' }), 'Username must not start with "-" or contain spaces or control characters');
    assert.equal(page.window.hostFieldError({ hostname: 'ok', username: 'fine' }), null);
  });
});

// ---------------------------------------------------------------------
// Envelope helpers
// ---------------------------------------------------------------------

describe('envelope helpers', () => {
  const FIELDS = ['password', 'privateKey'];

  test('_unwrapVaultEnvelopes: guards, copies, and an envelope that does not open is kept', async () => {
    const page = openCatalogue();
    const w = page.window;
    assert.deepEqual(plain(await w._unwrapVaultEnvelopes(undefined, FIELDS)), []);
    assert.equal(await w._unwrapVaultEnvelopes('odd', FIELDS), 'odd');
    const foreign = seal('x', OTHER_KEY);
    const records = [{ id: 1, password: seal('pw'), privateKey: foreign, passphrase: seal('not named') }, 'text', null];
    const out = await w._unwrapVaultEnvelopes(records, FIELDS);
    assert.notEqual(out, records);
    assert.equal(out[0].password, 'pw');
    assert.deepEqual(plain(out[0].privateKey), foreign);
    assert.equal(out[0].passphrase.v, 1);
    assert.equal(records[0].password.v, 1, 'the input is not changed');
    assert.deepEqual(plain(out.slice(1)), ['text', null]);

    w.vault.clearMaster();
    assert.equal(await w._unwrapVaultEnvelopes(records, FIELDS), records);
  });

  test('_rewrapVaultEnvelopes seals named texts, and refuses rather than keep one in plain', async () => {
    const page = openCatalogue();
    const w = page.window;
    assert.deepEqual(plain(await w._rewrapVaultEnvelopes(null, FIELDS)), []);
    const empty = [];
    assert.equal(await w._rewrapVaultEnvelopes(empty, FIELDS), empty);

    const out = await w._rewrapVaultEnvelopes([{ id: 1, password: 'pw', privateKey: '', passphrase: 'unnamed' }, 7], FIELDS);
    assert.equal(open(out[0].password), 'pw');
    assert.equal(out[0].privateKey, '');
    assert.equal(out[0].passphrase, 'unnamed');
    assert.equal(out[1], 7);

    w.vault.clearMaster();
    const noSecret = [{ id: 1, password: '' }];
    assert.deepEqual(plain(await w._rewrapVaultEnvelopes(noSecret, FIELDS)), plain(noSecret));
    assert.equal(await rejectionText(w._rewrapVaultEnvelopes([{ id: 1, password: 'pw' }], FIELDS)), REFUSAL);

    // With a report the caller decides: the text is kept and the failure listed.
    const report = [];
    const kept = await w._rewrapVaultEnvelopes([{ id: 1, password: 'pw' }], FIELDS, { report });
    assert.equal(kept[0].password, 'pw');
    assert.deepEqual(report.map((r) => [r.index, r.field]), [[0, 'password']]);

    w.vault.installRawMasterKey(KEY.toString('base64'));
    w.vault.encrypt = async () => {
      throw new Error('OperationError');
    };
    assert.equal(await rejectionText(w._rewrapVaultEnvelopes([{ id: 1, privateKey: 'K' }], FIELDS)), REFUSAL);
  });

  test('_unwrapCommandHistory: plain lists kept, envelopes opened only while open, unreadable hosts left out', async () => {
    const page = openCatalogue();
    const w = page.window;
    const map = {
      plain: [{ cmd: 'ls', ts: 1 }],
      sealed: seal(JSON.stringify([{ cmd: 'uptime', ts: 2 }])),
      nulled: seal('null'),
      foreign: seal('[]', OTHER_KEY),
      odd: 'text',
    };
    assert.deepEqual(plain(await w._unwrapCommandHistory(map)), {
      plain: [{ cmd: 'ls', ts: 1 }],
      sealed: [{ cmd: 'uptime', ts: 2 }],
      nulled: [],
    });
    assert.deepEqual(plain(await w._unwrapCommandHistory(null)), {});
    assert.deepEqual(plain(await w._unwrapCommandHistory([1])), {});

    w.vault.clearMaster();
    assert.deepEqual(plain(await w._unwrapCommandHistory(map)), { plain: [{ cmd: 'ls', ts: 1 }] });
  });

  test('_rewrapCommandHistory: a non-list becomes an empty list, lists become envelopes, locked refuses', async () => {
    const page = openCatalogue();
    const w = page.window;
    const out = await w._rewrapCommandHistory({ h1: [{ cmd: 'ls', ts: 1 }], h2: 'odd', h3: [] });
    assert.deepEqual(JSON.parse(open(out.h1)), [{ cmd: 'ls', ts: 1 }]);
    assert.deepEqual(plain(out.h2), []);
    assert.deepEqual(plain(out.h3), []);
    assert.deepEqual(plain(await w._rewrapCommandHistory(undefined)), {});

    w.vault.clearMaster();
    assert.deepEqual(plain(await w._rewrapCommandHistory({ h2: 'odd' })), { h2: [] });
    assert.equal(await rejectionText(w._rewrapCommandHistory({ h1: [{ cmd: 'ls', ts: 1 }] })), REFUSAL);
  });
});

// ---------------------------------------------------------------------
// Migration of plain secrets
// ---------------------------------------------------------------------

describe('migratePlaintextSecretsToVault', () => {
  test('plain host, keychain and command-history secrets become envelopes; nothing else changes', async () => {
    const kept = seal('already sealed');
    const foreignHistory = seal('[{"cmd":"x","ts":1}]', OTHER_KEY);
    const page = openCatalogue({
      store: {
        hosts: [
          { ...HOST, id: 'h_1', password: 'pw1', privateKey: '', groupId: 'g_1' },
          { ...HOST, name: 'no id', passphrase: 'pp' },
          { ...HOST, id: 'h_3', password: kept },
        ],
        keychain: [{ id: 'k1', name: 'key', content: 'KEYTEXT', passphrase: null }],
        commandHistory: { h_1: [{ cmd: 'ls', ts: 1 }], h_3: foreignHistory },
        settings: { theme: 'x' },
      },
    });
    await page.window.migratePlaintextSecretsToVault();
    const s = page.stored();

    assert.equal(open(s.hosts[0].password), 'pw1');
    assert.equal(s.hosts[0].privateKey, '');
    assert.equal(s.hosts[0].groupId, 'g_1');
    assert.equal(open(s.hosts[1].passphrase), 'pp');
    assert.deepEqual(s.hosts[2].password, kept);
    assert.equal(open(s.keychain[0].content), 'KEYTEXT');
    assert.equal(s.keychain[0].passphrase, null);
    assert.deepEqual(JSON.parse(open(s.commandHistory.h_1)), [{ cmd: 'ls', ts: 1 }]);
    assert.deepEqual(s.commandHistory.h_3, foreignHistory);
    assert.deepEqual(s.settings, { theme: 'x' });
    for (const secret of ['pw1', 'KEYTEXT', '"pp"', '"ls"']) assert.ok(!JSON.stringify(s).includes(secret), secret);
    assert.ok(page.logged('log', 'encrypted the secrets of 2 host(s)'));
  });

  test('with every secret already an envelope the store is not written', async () => {
    const page = openCatalogue({
      store: {
        hosts: [{ ...HOST, id: 'h_1', password: seal('pw'), privateKey: '' }],
        keychain: [{ id: 'k1', content: seal('K') }],
        commandHistory: { h_1: seal('[]') },
      },
    });
    await page.window.migratePlaintextSecretsToVault();
    assert.equal(page.fake.saves, 0);
  });

  test('does nothing while locked and never rejects', async () => {
    const store = { hosts: [{ ...HOST, id: 'h_1', password: 'pw' }] };
    const locked = openCatalogue({ unlocked: false, store });
    await locked.window.migratePlaintextSecretsToVault();
    assert.equal(locked.fake.saves, 0);

    const failing = openCatalogue({ store });
    failing.fake.failStoreOpOnce('save', 'disk full');
    await failing.window.migratePlaintextSecretsToVault();
    assert.ok(failing.logged('warn', 'host secrets not migrated'));
    assert.equal(failing.stored().hosts[0].password, 'pw');
  });

  test('lines typed while locked are merged into the stored envelope when the vault opens', async () => {
    const page = openCatalogue({ unlocked: false, store: { commandHistory: { h_1: seal(JSON.stringify([{ cmd: 'old', ts: 1 }])) } } });
    await page.window.captureCommand('h_1', 'export TOKEN=abc');
    assert.equal(page.fake.saves, 0);

    page.window.vault.installRawMasterKey(KEY.toString('base64'));
    await page.window.migratePlaintextSecretsToVault();
    const stored = page.stored().commandHistory.h_1;
    assert.deepEqual(JSON.parse(open(stored)).map((e) => e.cmd), ['old', 'export TOKEN=abc']);
    assert.ok(!JSON.stringify(page.stored()).includes('TOKEN'));
  });

  test('a key that arrives later (the cloud copy) also lets the held lines reach the store', async () => {
    const page = openCatalogue({ unlocked: false });
    await page.window.captureCommand('local', 'ssh-add -l');
    page.window.vault.installRawMasterKey(KEY.toString('base64'));
    // Flushes run one after another: this one finds the work already done.
    assert.deepEqual(plain(await page.window.flushHeldCommandHistory()), { flushed: 0, migrated: 0 });
    assert.deepEqual(JSON.parse(open(page.stored().commandHistory.local)).map((e) => e.cmd), ['ssh-add -l']);
  });
});

// ---------------------------------------------------------------------
// Session recording and the key-file picker
// ---------------------------------------------------------------------

describe('session-log bridge methods', () => {
  test('each calls its command with the named arguments', async () => {
    const page = openCatalogue();
    const meta = { hostId: 'h_1', sessionId: 'ab12-cd34-ef56', path: '/logs/h_1/ab12-cd34-ef56.log' };
    page.fake.reply('session_log_start', meta);
    page.fake.reply('session_log_list', [meta]);
    page.fake.reply('session_log_read', [{ ts: 1, dir: 'out', data: 'hi' }]);
    for (const cmd of ['session_log_append', 'session_log_end', 'session_log_delete']) page.fake.reply(cmd, null);
    const api = page.api;

    assert.deepEqual(plain(await api.sessionLogStart({ hostId: 'h_1', sessionId: 's', hostName: 'web', hostAddress: 'web:22', username: 'bob', extra: 1 })), meta);
    assert.equal(api.sessionLogAppend(meta.path, 'out', 'hi'), undefined);
    await api.sessionLogEnd(meta.path, 1234);
    await api.sessionLogEnd(meta.path);
    assert.deepEqual(plain(await api.sessionLogList()), [meta]);
    assert.deepEqual(plain(await api.sessionLogRead(meta.path)), [{ ts: 1, dir: 'out', data: 'hi' }]);
    await api.sessionLogDelete(meta.path);

    assert.deepEqual(page.fake.calls.map((c) => [c.cmd, c.args]), [
      ['session_log_start', { hostId: 'h_1', sessionId: 's', hostName: 'web', hostAddress: 'web:22', username: 'bob' }],
      ['session_log_append', { logPath: meta.path, dir: 'out', data: 'hi' }],
      ['session_log_end', { logPath: meta.path, bytes: 1234 }],
      ['session_log_end', { logPath: meta.path, bytes: 0 }],
      ['session_log_list', {}],
      ['session_log_read', { logPath: meta.path }],
      ['session_log_delete', { logPath: meta.path }],
    ]);
  });

  test('failures answer null, an empty list or nothing, and never reject', async () => {
    const page = openCatalogue();
    for (const cmd of ['session_log_start', 'session_log_append', 'session_log_end', 'session_log_list', 'session_log_read', 'session_log_delete']) {
      page.fake.fail(cmd, `invalid logPath: outside the logs folder (${cmd})`);
    }
    const api = page.api;
    assert.equal(await api.sessionLogStart({ hostId: '..' }), null);
    api.sessionLogAppend('/etc/passwd', 'out', 'x');
    assert.equal(await api.sessionLogEnd('/etc/passwd', 1), null);
    assert.deepEqual(plain(await api.sessionLogList()), []);
    assert.deepEqual(plain(await api.sessionLogRead('/etc/passwd')), []);
    assert.equal(await api.sessionLogDelete('/etc/passwd'), null);
    await page.settle();
  });
});

describe('selectPrivateKey', () => {
  test('answers of the open dialog', async () => {
    const page = openCatalogue();
    page.fake.on('local_read_text_file', ({ path }) => {
      if (path === '/home/u/.ssh/broken') throw 'read failed: permission denied';
      return `KEY OF ${path}`;
    });
    const table = [
      [null, { success: false, error: 'cancelled' }],
      [[], { success: false, error: 'cancelled' }],
      [{ path: '' }, { success: false, error: 'cancelled' }],
      ['/home/u/.ssh/id_ed25519', { success: true, content: 'KEY OF /home/u/.ssh/id_ed25519', path: '/home/u/.ssh/id_ed25519' }],
      [['/k/a', '/k/b'], { success: true, content: 'KEY OF /k/a', path: '/k/a' }],
      [{ path: '/k/c' }, { success: true, content: 'KEY OF /k/c', path: '/k/c' }],
      ['/home/u/.ssh/broken', { success: false, error: 'read failed: permission denied' }],
    ];
    for (const [answer, expected] of table) {
      page.fake.dialogAnswers.open = answer;
      assert.deepEqual(plain(await page.api.selectPrivateKey()), expected, JSON.stringify(answer));
    }
    const opts = page.fake.dialogCalls[0].args[0];
    assert.equal(opts.title, 'Select SSH private key');
    assert.equal(opts.multiple, false);
  });
});
