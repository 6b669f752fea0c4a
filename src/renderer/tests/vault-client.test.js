'use strict';

// The page's vault client: envelopes checked against an independent AES-GCM
// implementation (node:crypto's cipher, not Web Crypto) in both directions,
// the locked and pass-through rules, the raw key install, the zero-fill of
// the held key and the vault commands as the fake shell sees them.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { loadPage, rejectionText } = require('./load-page.js');
const { createFakePageApi } = require('./fake-page-api.js');

const KEY = Buffer.from('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f', 'hex');
const OTHER_KEY = Buffer.alloc(32, 0xab);

// jsdom has no Web Crypto: the page gets Node's. `captured` collects every
// raw key the page imports (the very buffer it passed).
function openVaultPage({ fake, pageApi, withoutShell = false } = {}) {
  const captured = [];
  const subtle = crypto.webcrypto.subtle;
  const pageCrypto = {
    getRandomValues: (array) => crypto.webcrypto.getRandomValues(array),
    subtle: {
      importKey(format, keyData, ...rest) {
        captured.push(keyData);
        return subtle.importKey(format, keyData, ...rest);
      },
      encrypt: (...args) => subtle.encrypt(...args),
      decrypt: (...args) => subtle.decrypt(...args),
    },
  };
  const options = {
    scripts: ['vault-client.js'],
    beforeScripts: (w) => Object.defineProperty(w, 'crypto', { value: pageCrypto, configurable: true }),
  };
  if (withoutShell) options.fake = null;
  else if (pageApi) options.pageApi = pageApi;
  else options.fake = fake || createFakePageApi();
  const page = loadPage(options);
  page.captured = captured;
  page.vault = page.window.vault;
  return page;
}

function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// The envelope's ciphertext opened with node's AES-256-GCM cipher.
function openIndependently(envelope, key = KEY) {
  const iv = Buffer.from(envelope.iv, 'base64');
  const sealed = Buffer.from(envelope.ct, 'base64');
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, iv);
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]).toString('utf8');
}

// An envelope made by node's AES-256-GCM cipher, tag appended as Web Crypto does.
function sealIndependently(text, key = KEY) {
  const iv = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, iv);
  const ct = Buffer.concat([cipher.update(Buffer.from(text, 'utf8')), cipher.final(), cipher.getAuthTag()]);
  return { v: 1, iv: iv.toString('base64'), ct: ct.toString('base64') };
}

describe('envelopes against an independent AES-GCM', () => {
  test('what the page seals, node:crypto opens; the plaintext is the text or the JSON text', async () => {
    const page = openVaultPage();
    assert.equal(page.vault.installRawMasterKey(KEY.toString('base64')), true);
    const cases = [
      ['hunter2', 'hunter2'],
      ['', ''],
      [0, '0'],
      ['0042', '0042'],
      [{ a: 1 }, '{"a":1}'],
      [[{ cmd: 'ls', ts: 1 }], '[{"cmd":"ls","ts":1}]'],
      ['pässwörd ✓ 🔑', 'pässwörd ✓ 🔑'],
      ['-----BEGIN OPENSSH PRIVATE KEY-----\n' + 'A'.repeat(70000) + '\n', '-----BEGIN OPENSSH PRIVATE KEY-----\n' + 'A'.repeat(70000) + '\n'],
    ];
    for (const [value, expected] of cases) {
      const envelope = await page.vault.encrypt(value);
      assert.deepEqual(Object.keys(envelope), ['v', 'iv', 'ct'], `member order for ${JSON.stringify(value).slice(0, 20)}`);
      assert.equal(envelope.v, 1);
      assert.equal(Buffer.from(envelope.iv, 'base64').length, 12);
      assert.match(envelope.ct, /^[A-Za-z0-9+/]*={0,2}$/);
      assert.equal(openIndependently(envelope), expected);
    }
  });

  test('what node:crypto seals, the page opens as text or as JSON', async () => {
    const page = openVaultPage();
    page.vault.installRawMasterKey(KEY.toString('base64'));
    const cases = [
      // text, asJson false, asJson true
      ['hunter2', 'hunter2', 'hunter2'],
      ['12345', '12345', 12345],
      ['{"a":1}', '{"a":1}', { a: 1 }],
      ['null', 'null', null],
      ['', '', ''],
      ['ключ ✓', 'ключ ✓', 'ключ ✓'],
    ];
    for (const [text, asText, asJson] of cases) {
      const envelope = sealIndependently(text);
      assert.equal(await page.vault.decrypt(envelope, { asJson: false }), asText);
      assert.deepEqual(plain(await page.vault.decrypt(envelope)), asJson);
    }
  });

  test('a wrong key or altered data rejects', async () => {
    const page = openVaultPage();
    page.vault.installRawMasterKey(KEY.toString('base64'));
    await assert.rejects(page.vault.decrypt(sealIndependently('x', OTHER_KEY)));
    const altered = sealIndependently('secret');
    const bytes = Buffer.from(altered.ct, 'base64');
    bytes[0] ^= 1;
    altered.ct = bytes.toString('base64');
    await assert.rejects(page.vault.decrypt(altered));
  });

  test('two envelopes of the same text differ in iv and ct', async () => {
    const page = openVaultPage();
    page.vault.installRawMasterKey(KEY.toString('base64'));
    const a = await page.vault.encrypt('same');
    const b = await page.vault.encrypt('same');
    assert.notEqual(a.iv, b.iv);
    assert.notEqual(a.ct, b.ct);
  });
});

describe('values that are not envelopes', () => {
  test('decrypt answers null for empty values and passes plain ones through, even while locked', async () => {
    const page = openVaultPage();
    for (const blob of [null, undefined, '', 0, false]) assert.equal(await page.vault.decrypt(blob), null);
    for (const blob of ['plain password', 42, true]) assert.equal(await page.vault.decrypt(blob), blob);
    const noIv = { v: 1, ct: 'abc' };
    assert.equal(await page.vault.decrypt(noIv), noIv);
    const emptyCt = { v: 1, iv: 'abc', ct: '' };
    assert.equal(await page.vault.decrypt(emptyCt), emptyCt);
  });

  test('isEnvelope needs v exactly 1 and text iv and ct, while decrypt tries any iv and ct', async () => {
    const page = openVaultPage();
    page.vault.installRawMasterKey(KEY.toString('base64'));
    const sealed = sealIndependently('opened anyway');
    const table = [
      [sealed, true],
      [{ ...sealed, v: '1' }, false],
      [{ ...sealed, v: 2 }, false],
      [{ v: 1, iv: 1, ct: 'x' }, false],
      [{ v: 1, iv: 'x' }, false],
      [null, false],
      ['{"v":1,"iv":"a","ct":"b"}', false],
    ];
    for (const [value, expected] of table) assert.equal(page.vault.isEnvelope(value), expected, JSON.stringify(value));
    assert.equal(await page.vault.decrypt({ ...sealed, v: '1' }, { asJson: false }), 'opened anyway');
  });
});

describe('locked vault', () => {
  test('encrypt and decrypt of an envelope reject with "Vault is locked"; null still encrypts to null', async () => {
    const page = openVaultPage();
    assert.equal(page.vault.isUnlocked(), false);
    assert.equal(page.vault.masterKeyBase64(), null);
    assert.equal(await page.vault.encrypt(null), null);
    assert.equal(await page.vault.encrypt(undefined), null);
    assert.equal(await rejectionText(page.vault.encrypt('x')), 'Vault is locked');
    assert.equal(await rejectionText(page.vault.decrypt(sealIndependently('x'))), 'Vault is locked');
  });

  test('the key-needing commands reject with "Vault locked" before any call', async () => {
    const fake = createFakePageApi();
    const page = openVaultPage({ fake });
    assert.equal(await rejectionText(page.vault.setPassword('new-pass')), 'Vault locked');
    assert.equal(await rejectionText(page.vault.setQuickUnlock()), 'Vault locked');
    assert.equal(await rejectionText(page.vault.rotateSeed()), 'Vault locked');
    assert.deepEqual(fake.calls, []);
  });
});

describe('installRawMasterKey', () => {
  test('takes exactly 32 bytes; other sizes and non-texts answer false and change nothing', async () => {
    const page = openVaultPage();
    for (const value of [undefined, null, '', 42, Buffer.alloc(31).toString('base64'), Buffer.alloc(33).toString('base64')]) {
      assert.equal(page.vault.installRawMasterKey(value), false, String(value));
      assert.equal(page.vault.isUnlocked(), false);
    }
    assert.equal(page.vault.installRawMasterKey(KEY.toString('base64')), true);
    assert.equal(page.vault.masterKeyBase64(), KEY.toString('base64'));

    // A wrong size now leaves the held key in place.
    assert.equal(page.vault.installRawMasterKey(Buffer.alloc(33).toString('base64')), false);
    assert.equal(page.vault.masterKeyBase64(), KEY.toString('base64'));
    assert.equal(await page.vault.decrypt(sealIndependently('still mine'), { asJson: false }), 'still mine');
  });

  test('a text that is not base64 throws', () => {
    const page = openVaultPage();
    assert.throws(() => page.vault.installRawMasterKey('not base64 at all!'));
    assert.equal(page.vault.isUnlocked(), false);
  });

  test('a new key replaces the held one, cached AES key included', async () => {
    const page = openVaultPage();
    page.vault.installRawMasterKey(KEY.toString('base64'));
    const underFirst = await page.vault.encrypt('first');
    page.vault.installRawMasterKey(OTHER_KEY.toString('base64'));
    await assert.rejects(page.vault.decrypt(underFirst));
    assert.equal(openIndependently(await page.vault.encrypt('second'), OTHER_KEY), 'second');
  });
});

describe('clearMaster', () => {
  test('zero-fills the held key, forgets it and the cached AES key', async () => {
    const page = openVaultPage();
    page.vault.installRawMasterKey(KEY.toString('base64'));
    const envelope = await page.vault.encrypt('before');
    assert.equal(page.captured.length, 1);
    const held = page.captured[0];
    assert.deepEqual(Buffer.from(held), KEY, 'the page imported the key it holds');

    const events = [];
    page.window.addEventListener('vault:locked', () => events.push('locked'));
    page.vault.clearMaster();

    assert.ok(held.every((b) => b === 0), 'every byte of the held key is zero');
    assert.deepEqual(events, ['locked']);
    assert.equal(page.vault.isUnlocked(), false);
    assert.equal(page.vault.masterKeyBase64(), null);
    assert.equal(await rejectionText(page.vault.decrypt(envelope)), 'Vault is locked');
    assert.equal(await rejectionText(page.vault.encrypt('after')), 'Vault is locked');
  });

  test('reset clears the key before asking the core, even when the core fails', async () => {
    const fake = createFakePageApi();
    fake.fail('vault_reset', 'disk full');
    const page = openVaultPage({ fake });
    page.vault.installRawMasterKey(KEY.toString('base64'));
    await page.vault.encrypt('x');
    const held = page.captured[0];
    assert.equal(await rejectionText(page.vault.reset()), 'disk full');
    assert.equal(page.vault.isUnlocked(), false);
    assert.ok(held.every((b) => b === 0));
    assert.deepEqual(fake.callsOf('vault_reset').map((c) => c.args), [{}]);
  });
});

describe('vault commands', () => {
  const SEED = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

  test('init sends the password (empty as null) and the quick-unlock flag, and holds the key', async () => {
    const fake = createFakePageApi();
    fake.reply('vault_init', { master_key: KEY.toString('base64'), recovery_seed: SEED });
    const page = openVaultPage({ fake });
    const unlocked = [];
    page.window.addEventListener('vault:unlocked', () => unlocked.push(page.vault.isUnlocked()));

    assert.deepEqual(plain(await page.vault.init({ password: '', enableQuickUnlock: true })),
      { masterKey: KEY.toString('base64'), recoverySeed: SEED });
    await page.vault.init({ password: 'correct horse' });
    await page.vault.init();
    assert.deepEqual(fake.callsOf('vault_init').map((c) => c.args), [
      { password: null, enableQuickUnlock: true },
      { password: 'correct horse', enableQuickUnlock: false },
      { password: null, enableQuickUnlock: false },
    ]);
    assert.equal(page.vault.masterKeyBase64(), KEY.toString('base64'));
    assert.deepEqual(unlocked, [true, true, true]);
    assert.equal(openIndependently(await page.vault.encrypt('sealed after init')), 'sealed after init');
  });

  test('initFromSeed passes the phrase unchanged', async () => {
    const fake = createFakePageApi();
    fake.reply('vault_init_from_seed', { master_key: KEY.toString('base64'), recovery_seed: SEED });
    const page = openVaultPage({ fake });
    const result = await page.vault.initFromSeed({ seed: '  Abandon  x ', password: 'pw', enableQuickUnlock: true });
    assert.equal(result.recoverySeed, SEED);
    assert.deepEqual(fake.callsOf('vault_init_from_seed')[0].args, { seed: '  Abandon  x ', password: 'pw', enableQuickUnlock: true });
    assert.equal(page.vault.isUnlocked(), true);
  });

  test('the three unlocks send their argument, hold the key and answer true', async () => {
    const table = [
      ['unlockPassword', 'vault_unlock_password', ['s3cret'], { password: 's3cret' }],
      ['unlockDpapi', 'vault_unlock_dpapi', [], {}],
      ['unlockSeed', 'vault_unlock_seed', [SEED], { seed: SEED }],
    ];
    for (const [method, cmd, args, sent] of table) {
      const fake = createFakePageApi();
      fake.reply(cmd, { master_key: KEY.toString('base64') });
      const page = openVaultPage({ fake });
      assert.equal(await page.vault[method](...args), true, method);
      assert.deepEqual(fake.callsOf(cmd).map((c) => c.args), [sent], method);
      assert.equal(page.vault.masterKeyBase64(), KEY.toString('base64'), method);
    }
  });

  test('a command failure rejects with the core text unchanged and keeps the held key', async () => {
    const fake = createFakePageApi();
    const lockout = 'Too many failed attempts — locked for 5s.';
    fake.fail('vault_unlock_password', lockout);
    fake.reply('vault_unlock_seed', { master_key: Buffer.alloc(16).toString('base64') });
    const page = openVaultPage({ fake });
    page.vault.installRawMasterKey(KEY.toString('base64'));

    await assert.rejects(page.vault.unlockPassword('wrong'), (err) => err === lockout);
    // A key of the wrong size from the core is refused as well.
    await assert.rejects(page.vault.unlockSeed(SEED));
    assert.equal(page.vault.masterKeyBase64(), KEY.toString('base64'));
  });

  test('the key-needing commands send the held key as base64', async () => {
    const fake = createFakePageApi();
    fake.reply('vault_set_password', null);
    fake.reply('vault_set_quick_unlock', null);
    fake.reply('vault_rotate_seed', 'zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong');
    fake.reply('vault_disable_quick_unlock', null);
    fake.reply('vault_status', { exists: true, has_password: true, has_seed: true, has_dpapi: false, version: 1 });
    const page = openVaultPage({ fake });
    page.vault.installRawMasterKey(KEY.toString('base64'));
    const b64 = KEY.toString('base64');

    await page.vault.setPassword('next');
    await page.vault.setQuickUnlock();
    assert.equal(await page.vault.rotateSeed(), 'zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong');
    await page.vault.disableQuickUnlock();
    assert.equal((await page.vault.status()).has_password, true);
    assert.deepEqual(fake.calls.map((c) => [c.cmd, c.args]), [
      ['vault_set_password', { masterKey: b64, newPassword: 'next' }],
      ['vault_set_quick_unlock', { masterKey: b64 }],
      ['vault_rotate_seed', { masterKey: b64 }],
      ['vault_disable_quick_unlock', {}],
      ['vault_status', {}],
    ]);
  });

  test('outside the shell every command rejects at once', async () => {
    const page = openVaultPage({ withoutShell: true });
    for (const call of [() => page.vault.status(), () => page.vault.unlockDpapi(), () => page.vault.init({})]) {
      assert.match(await rejectionText(call()), /native shell is not available/);
    }
    // Envelopes work without the shell.
    page.vault.installRawMasterKey(KEY.toString('base64'));
    assert.equal(openIndependently(await page.vault.encrypt('offline')), 'offline');
  });
});
