'use strict';

// The keychain view and the key dialog on index.html, with the bridge's
// keychain operations replaced by a small in-memory store the tests can
// make fail.

const { test, describe, before } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, INDEX_HTML } = require('./load-page.js');

const SCRIPTS = [
  'shell-api.js',
  'renderer.d/00-globals.js',
  'renderer.d/05-page-access.js',
  'renderer.d/10-helpers.js',
  'renderer.d/74-keychain.js',
];

const ED25519_KEY = [
  '-----BEGIN OPENSSH PRIVATE KEY-----',
  'b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW',
  '-----END OPENSSH PRIVATE KEY-----',
].join('\n');

function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

function documentParsed(page) {
  if (page.document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => page.document.addEventListener('DOMContentLoaded', () => resolve(), { once: true }));
}

async function openPage({ stored = [] } = {}) {
  const page = loadPage({ html: INDEX_HTML, scripts: [] });
  const w = page.window;
  await documentParsed(page);
  for (const file of SCRIPTS) page.runScript(file);

  // The store as the bridge's keychain operations see it.
  page.store = { keychain: plain(stored), saveFailure: null, loadFailure: null, loadAnswer: undefined, saves: [] };
  w.api.getKeychain = async () => {
    if (page.store.loadFailure) throw page.store.loadFailure;
    if (page.store.loadAnswer !== undefined) return plain(page.store.loadAnswer);
    return plain(page.store.keychain);
  };
  w.api.saveKeychain = async (list) => {
    if (page.store.saveFailure) throw page.store.saveFailure;
    page.store.saves.push(plain(list));
    page.store.keychain = plain(list);
    return list;
  };
  w.api.selectPrivateKey = async () => page.picked;

  page.alerts = [];
  w.showAlert = async (message, options) => {
    page.alerts.push({ message, danger: !!(options && options.danger) });
  };
  page.confirms = [];
  page.confirmAnswer = true;
  w.showConfirm = async (message, options) => {
    page.confirms.push({ message, options: plain(options) });
    return page.confirmAnswer;
  };

  const $ = (id) => w.document.getElementById(id);
  page.$ = $;
  page.type = (id, value) => {
    $(id).value = value;
    $(id).dispatchEvent(new w.Event('input', { bubbles: true }));
  };
  page.submit = async () => {
    $('addKeyForm').dispatchEvent(new w.Event('submit', { cancelable: true }));
    await page.settle(6);
  };
  page.click = async (el) => {
    el.dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
    await page.settle(6);
  };
  page.modalOpen = () => $('addKeyModal').classList.contains('active');
  page.keys = () => plain(w.keychainState.keys);
  return page;
}

describe('detectKeyType', () => {
  const cases = [
    ['-----BEGIN RSA PRIVATE KEY-----\nMIIE...', 'RSA'],
    ['ssh-rsa AAAA RSA', 'RSA'],
    [ED25519_KEY + '\nssh-ed25519', 'ED25519'],
    ['ED25519 key', 'ED25519'],
    ['-----BEGIN EC PRIVATE KEY----- ECDSA', 'ECDSA'],
    ['ecdsa-sha2-nistp256 AAAA', 'ECDSA'],
    ['-----BEGIN DSA PRIVATE KEY-----', 'DSA'],
    // An OpenSSH key names no algorithm in its text.
    [ED25519_KEY, 'PEM'],
    ['-----BEGIN PRIVATE KEY-----', 'PEM'],
    // Case matters where the table says so.
    ['ssh-rsa lowercase only', 'Unknown'],
    ['just some text', 'Unknown'],
    ['', 'Unknown'],
    [null, 'Unknown'],
  ];
  let page;
  before(async () => {
    page = await openPage();
  });
  for (const [text, kind] of cases) {
    test(`${JSON.stringify(text && text.slice(0, 40))} -> ${kind}`, () => {
      assert.equal(page.window.detectKeyType(text), kind);
    });
  }
});

describe('loadKeychainData', () => {
  const kept = [{ id: 'k1', name: 'old', type: 'key', content: 'x' }];
  const cases = [
    ['a list replaces memory', { loadAnswer: [{ id: 'k2', name: 'new', type: 'key' }] }, ['k2']],
    // A key deleted elsewhere must not come back from memory.
    ['an empty list replaces memory', { loadAnswer: [] }, []],
    ['a failure keeps memory', { loadFailure: 'store unreadable' }, ['k1']],
    ['an answer that is not a list keeps memory', { loadAnswer: { not: 'a list' } }, ['k1']],
  ];
  for (const [name, store, ids] of cases) {
    test(name, async () => {
      const page = await openPage();
      page.window.keychainState.keys = plain(kept);
      Object.assign(page.store, store);
      await page.window.loadKeychainData();
      assert.deepEqual(page.keys().map((k) => k.id), ids);
    });
  }
});

describe('key dialog', () => {
  test('a failed save shows the store failure and keeps the dialog, and a retry adds one key', async () => {
    const page = await openPage();
    await page.click(page.$('btnAddKey'));
    assert.equal(page.modalOpen(), true);
    page.type('keyName', '  deploy  ');
    page.type('keyContent', `\n${ED25519_KEY}\n\n`);
    page.type('keyPassphrase', 'pp');
    page.store.saveFailure = 'disk full';

    await page.submit();
    assert.deepEqual(page.alerts, [{ message: 'Failed to save key: disk full', danger: true }]);
    assert.equal(page.modalOpen(), true, 'the dialog stays open');
    assert.equal(page.$('keyName').value, '  deploy  ', 'what was typed is still there');
    assert.deepEqual(page.keys(), [], 'memory holds what the store holds');
    assert.equal(page.$('btnSaveKey').disabled, false);

    page.store.saveFailure = null;
    await page.submit();
    assert.equal(page.modalOpen(), false);
    assert.equal(page.store.saves.length, 1);
    const [saved] = page.store.keychain;
    assert.match(saved.id, /^[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}$/);
    assert.deepEqual({ ...saved, id: 'ID', createdAt: typeof saved.createdAt }, {
      id: 'ID',
      name: 'deploy',
      type: 'key',
      keyType: 'PEM',
      content: ED25519_KEY,
      path: null,
      passphrase: 'pp',
      createdAt: 'number',
    });
    assert.deepEqual(page.keys(), page.store.keychain);
    // The view shows it.
    assert.deepEqual([...page.$('keychainList').querySelectorAll('.key-card-name')].map((n) => n.textContent), ['deploy']);
  });

  const refusals = [
    ['no name', { name: '   ', content: ED25519_KEY }, 'Please enter a name for the key'],
    ['no pasted content', { name: 'a', content: '  \n ' }, 'Please provide the private key content'],
    ['Import File without a file', { name: 'a', content: ED25519_KEY, method: 'keyMethodFile' }, 'Please provide the private key content'],
  ];
  for (const [name, input, message] of refusals) {
    test(`${name}: "${message}" and nothing saved`, async () => {
      const page = await openPage();
      page.window.openAddKeyModal();
      page.type('keyName', input.name);
      page.type('keyContent', input.content);
      if (input.method) await page.click(page.$(input.method));
      await page.submit();
      assert.deepEqual(page.alerts.map((a) => a.message), [message]);
      assert.equal(page.modalOpen(), true);
      assert.equal(page.store.saves.length, 0);
    });
  }

  test('a chosen file is stored as read, with its path, and shown by its name', async () => {
    const page = await openPage();
    page.window.openAddKeyModal();
    page.type('keyName', 'from file');
    // Pasted text is ignored once Import File is chosen.
    page.type('keyContent', 'pasted RSA text that must not be saved');
    await page.click(page.$('keyMethodFile'));
    assert.equal(page.$('keyPasteSection').classList.contains('hidden'), true);
    assert.equal(page.$('keyFileSection').classList.contains('hidden'), false);

    page.picked = { success: true, content: `  ${ED25519_KEY} ssh-ed25519\n`, path: '/home/bob/.ssh/id_ed25519' };
    await page.click(page.$('btnBrowseKey'));
    assert.equal(page.$('selectedFileName').textContent, 'id_ed25519');
    assert.equal(page.$('selectedFileInfo').classList.contains('hidden'), false);
    assert.equal(page.$('detectedKeyType').textContent, 'ED25519');

    // A cancelled second choice changes nothing.
    page.picked = { success: false, error: 'cancelled' };
    await page.click(page.$('btnBrowseKey'));
    assert.equal(page.$('selectedFileName').textContent, 'id_ed25519');

    await page.submit();
    const [saved] = page.store.keychain;
    assert.equal(saved.content, `  ${ED25519_KEY} ssh-ed25519\n`, 'file text is not trimmed');
    assert.equal(saved.path, '/home/bob/.ssh/id_ed25519');
    assert.equal(saved.keyType, 'ED25519');
  });

  test('the kind shows only for more than 20 characters, and an unknown kind leaves the box as it was', async () => {
    const page = await openPage();
    page.window.openAddKeyModal();
    const box = () => (page.$('keyTypeDetected').classList.contains('hidden') ? null : page.$('detectedKeyType').textContent);
    page.type('keyContent', '   RSA RSA RSA RSA RS   '); // 20 after trimming
    assert.equal(box(), null);
    page.type('keyContent', 'RSA RSA RSA RSA RSA R');
    assert.equal(box(), 'RSA');
    page.type('keyContent', 'nothing recognisable in this text');
    assert.equal(box(), 'RSA');
    page.type('keyContent', 'short');
    assert.equal(box(), null);
  });

  test('editing keeps id, type, path and creation time; a key gone meanwhile is added as new', async () => {
    const original = { id: 'aaaa-bbbb-cccc', name: 'old', type: 'key', keyType: 'RSA', content: 'RSA old', path: '/k', passphrase: 'x', createdAt: 5 };
    const page = await openPage({ stored: [original] });
    await page.window.renderKeychain();
    page.$('keychainList').querySelector('.key-card').dispatchEvent(new page.window.MouseEvent('dblclick', { bubbles: true }));
    assert.equal(page.modalOpen(), true);
    assert.equal(page.$('keyName').value, 'old');
    assert.equal(page.$('keyContent').value, 'RSA old');
    assert.equal(page.$('keyPassphrase').value, 'x');

    page.type('keyName', 'renamed');
    page.type('keyContent', ED25519_KEY);
    page.type('keyPassphrase', '');
    await page.submit();
    const [edited] = page.store.keychain;
    assert.equal(page.store.keychain.length, 1);
    assert.deepEqual({ ...edited, updatedAt: typeof edited.updatedAt }, {
      ...original,
      name: 'renamed',
      keyType: 'PEM',
      content: ED25519_KEY,
      passphrase: null,
      updatedAt: 'number',
    });

    page.window.editKey(edited);
    page.window.keychainState.keys = [];
    page.type('keyName', 'again');
    await page.submit();
    assert.equal(page.store.keychain.length, 1);
    assert.notEqual(page.store.keychain[0].id, original.id);
    assert.equal(page.store.keychain[0].name, 'again');
  });
});

describe('keychain view', () => {
  test('each tab lists its own type; older key entries appear in no tab; empty tabs say so', async () => {
    const page = await openPage({
      stored: [
        { id: 'k1', name: 'web key', type: 'key', keyType: 'ED25519', content: 'c' },
        { id: 'k2', name: 'legacy', type: 'private-key', content: 'c' },
        { id: 'k3', name: 'untyped', content: 'c' },
        { id: 'p1', name: 'db password', type: 'password' },
        { id: 'k4', name: 'no kind', type: 'key', content: 'c' },
      ],
    });
    const shown = () => ({
      cards: [...page.$('keychainList').querySelectorAll('.key-card')].map((c) => [
        c.dataset.keyId,
        c.querySelector('.key-card-name').textContent,
        c.querySelector('.key-card-type').textContent,
      ]),
      empty: (page.$('keychainList').querySelector('.empty-state') || { textContent: '' }).textContent.trim(),
    });
    const tab = (type) => page.$('keychainView').querySelector(`.keychain-tab[data-keytype="${type}"]`);

    await page.window.renderKeychain();
    assert.deepEqual(shown(), { cards: [['k1', 'web key', 'ED25519'], ['k4', 'no kind', 'RSA']], empty: '' });

    await page.click(tab('password'));
    assert.equal(tab('password').classList.contains('active'), true);
    assert.equal(tab('key').classList.contains('active'), false);
    assert.deepEqual(shown().cards, [['p1', 'db password', 'RSA']]);

    await page.click(tab('identity'));
    assert.deepEqual(shown(), { cards: [], empty: 'No identities yet' + 'Click "Add Key" to add your first item' });
  });

  test('delete asks, then the store keeps the other entries and hosts are not touched', async () => {
    const page = await openPage({
      stored: [
        { id: 'k1', name: 'first', type: 'key', content: 'a' },
        { id: 'k2', name: 'second', type: 'key', content: 'b' },
      ],
    });
    page.window.state.hosts = [{ id: 'h1', keychainKeyId: 'k1' }];
    await page.window.renderKeychain();
    const del = () => page.$('keychainList').querySelector('.key-card[data-key-id="k1"] .btn-delete-key');

    page.confirmAnswer = false;
    await page.click(del());
    assert.equal(page.store.saves.length, 0);

    page.confirmAnswer = true;
    await page.click(del());
    assert.deepEqual(page.confirms[1], {
      message: 'Delete key "first"?',
      options: { title: 'Delete key', detail: 'Any host using it will fall back to password auth.', okText: 'Delete', danger: true },
    });
    assert.deepEqual(page.store.keychain.map((k) => k.id), ['k2']);
    assert.deepEqual(page.keys().map((k) => k.id), ['k2']);
    assert.equal(page.modalOpen(), false, 'the delete button does not open the editor');
    assert.deepEqual(plain(page.window.state.hosts), [{ id: 'h1', keychainKeyId: 'k1' }]);

    // Deleting the last key leaves an empty store and the empty state.
    await page.click(page.$('keychainList').querySelector('.btn-delete-key'));
    assert.deepEqual(page.store.keychain, []);
    assert.match(page.$('keychainList').textContent, /No SSH keys yet/);
  });

  test('names and kinds from the store reach the page as text only', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">"\'&';
    const page = await openPage({ stored: [{ id: '"><b id=x>', name: hostile, type: 'key', keyType: '<i>RSA</i>', content: 'c' }] });
    await page.window.renderKeychain();
    const list = page.$('keychainList');
    assert.equal(list.querySelector('img, b, i'), null);
    assert.equal(list.querySelector('.key-card-name').textContent, hostile);
    assert.equal(list.querySelector('.key-card-type').textContent, '<i>RSA</i>');
    assert.equal(list.querySelector('.key-card').dataset.keyId, '"><b id=x>');

    page.window.confirmAnswer = false;
    page.confirmAnswer = false;
    await page.click(list.querySelector('.btn-delete-key'));
    assert.equal(page.confirms[0].message, `Delete key "${hostile}"?`);
  });
});
