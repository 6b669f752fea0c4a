'use strict';

// The host editor, the host menu and quick connect over the real bridge and
// a fake store file. The editor's save rules are checked on what lands in
// the store: fields the form does not show must survive an edit.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, documentReady, settle, rendererFragments, INDEX_HTML } = require('./load-page.js');
const { createFakePageApi } = require('./fake-page-api.js');

const FRAGMENTS = rendererFragments();

const plain = (value) => JSON.parse(JSON.stringify(value));

async function boot({ hosts = [], groups = [], keychain = [] } = {}) {
  const fake = createFakePageApi();
  fake.writeFile('quorvel-data.json', { hosts, groups, keychain });
  const page = loadPage({ html: INDEX_HTML, fake, scripts: [] });
  await documentReady(page);
  for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
  const w = page.window;
  // An open vault whose envelopes show their text, so the store can be
  // read back in plain and checked for plain secrets.
  w.vault = {
    isUnlocked: () => true,
    isEnvelope: (v) => !!v && typeof v === 'object' && v.v === 1 && typeof v.ct === 'string',
    encrypt: async (text) => ({ v: 1, iv: 'iv', ct: 'sealed:' + text }),
    decrypt: async (env) => env.ct.slice('sealed:'.length),
  };
  w.cacheElements();
  w.setupEventListeners();
  page.connected = [];
  w.connectToHost = (host) => {
    page.connected.push(plain(host));
    return 'c-1';
  };
  page.shells = [];
  w.openLocalTerminal = (shell) => {
    page.shells.push(shell);
  };
  w.autoSyncToCloud = () => {};
  w.state.hosts = await w.api.getHosts();
  w.state.groups = await w.api.getGroups();
  w.renderGroups();
  w.renderHosts();
  return page;
}

const byId = (page, id) => page.document.getElementById(id);
const SECRET_FIELDS = ['password', 'privateKey', 'passphrase', 'content'];

// A store list with its envelopes opened; a secret left in plain text
// (other than an empty one) fails the test that reads it.
function stored(page, key) {
  const list = page.fake.readFile('quorvel-data.json')[key];
  return list.map((record) => {
    const copy = { ...record };
    for (const field of SECRET_FIELDS) {
      const value = copy[field];
      if (typeof value === 'string' && value !== '') assert.fail(`${key} ${record.id}: ${field} stored in plain`);
      if (value && typeof value === 'object') copy[field] = value.ct.slice('sealed:'.length);
    }
    return copy;
  });
}

function dialog(page) {
  const modal = byId(page, 'confirmModal');
  if (!modal.classList.contains('active')) return null;
  return { title: byId(page, 'confirmModalTitle').textContent, text: byId(page, 'confirmMessage').textContent };
}

async function answerDialog(page, yes = true) {
  await settle();
  byId(page, yes ? 'btnConfirmConfirm' : 'btnCancelConfirm').click();
  await settle();
}

function setAuth(page, method) {
  const radio = page.document.querySelector(`input[name="authMethod"][value="${method}"]`);
  radio.checked = true;
  radio.dispatchEvent(new page.window.Event('change', { bubbles: true }));
}

function pickKey(page, id) {
  const select = byId(page, 'hostKeySelect');
  select.value = id;
  select.dispatchEvent(new page.window.Event('change', { bubbles: true }));
}

async function submitEditor(page) {
  byId(page, 'hostForm').dispatchEvent(new page.window.Event('submit', { bubbles: true, cancelable: true }));
  await settle(6);
}

// ---------------------------------------------------------------------------

describe('quick-connect parsing', () => {
  const CASES = [
    ['alice@dbhost:2222', 'alice', 'dbhost', 2222],
    ['dbhost', 'root', 'dbhost', 22],
    ['dbhost:abc', 'root', 'dbhost', 22],
    ['dbhost:0', 'root', 'dbhost', 22],
    ['dbhost:70000', 'root', 'dbhost', 22],
    ['a@b@c', 'a', 'b', 22],
    ['[::1]:2200', 'root', '::1', 2200],
    ['[::1]', 'root', '::1', 22],
    ['bob@[fe80::1%eth0]:2022', 'bob', 'fe80::1%eth0', 2022],
    ['::1', 'root', '::1', 22],
    ['deploy@2001:db8::5', 'deploy', '2001:db8::5', 22],
    ['::ffff:192.0.2.1', 'root', '::ffff:192.0.2.1', 22],
    ['ssh root@10.0.0.1:2201', 'root', '10.0.0.1', 2201],
    ['  ana@web.example.org  ', 'ana', 'web.example.org', 22],
  ];

  test('user, host and port from the typed text', async () => {
    const page = await boot();
    const rows = CASES.map(([text]) => {
      const t = page.window.parseQuickConnectTarget(text);
      return [text, t.username, t.hostname, t.port];
    });
    assert.deepEqual(rows, CASES);
  });

  test('the transient host handed to connectToHost', async () => {
    const page = await boot();
    page.window.quickConnectFromSearch('bob@[::1]:2200', 'pw');
    page.window.quickConnectFromSearch('dbhost');
    assert.deepEqual(page.connected, [
      { name: 'bob@::1', hostname: '::1', port: 2200, username: 'bob', isQuickConnect: true, password: 'pw' },
      { name: 'root@dbhost', hostname: 'dbhost', port: 22, username: 'root', isQuickConnect: true },
    ]);
  });

  const REFUSED = [
    ['-oProxyCommand=sh@host', 'Username must not begin with "-".'],
    ['root@-oProxyCommand=sh', 'Hostname must not begin with "-".'],
    ['bad user@host', 'Username must not contain spaces or control characters.'],
    ['root@ho\u0007st', 'Hostname must not contain spaces or control characters.'],
    ['root@ho\tst:22', 'Hostname must not contain spaces or control characters.'],
    ['@host', 'Username is required.'],
    ['', 'Hostname is required.'],
  ];

  for (const [text, message] of REFUSED) {
    test(`refused: ${JSON.stringify(text)}`, async () => {
      const page = await boot();
      page.window.quickConnectFromSearch(text);
      await settle();
      assert.deepEqual(page.connected, []);
      assert.deepEqual(dialog(page), { title: 'Error', text: 'Cannot connect: ' + message });
    });
  }

  test('the dialog: Connect passes host and password, a saved host connects on click, shells open', async () => {
    const page = await boot({
      hosts: [
        { id: 'h_b', name: 'beta', hostname: 'b.example', port: 2222, username: 'u', password: 'p' },
        { id: 'h_a', name: '<alpha>', hostname: 'a.example', port: 22, username: 'root', password: 'p' },
      ],
    });
    page.window.openQuickConnectModal();
    assert.equal(byId(page, 'quickConnectModal').classList.contains('active'), true);
    const list = byId(page, 'quickSavedHosts');
    assert.deepEqual([...list.querySelectorAll('.quick-saved-host')].map((b) => b.textContent), ['<alpha>root@a.example', 'betau@b.example:2222']);
    assert.equal(byId(page, 'quickSavedCount').textContent, '2');

    const filter = byId(page, 'quickSavedFilter');
    filter.value = 'B.EX';
    filter.dispatchEvent(new page.window.Event('input'));
    assert.equal(byId(page, 'quickSavedCount').textContent, '1 / 2');
    filter.value = 'zzz';
    filter.dispatchEvent(new page.window.Event('input'));
    assert.equal(list.textContent, 'No hosts match your filter.');

    page.window.renderQuickConnectSavedHosts('');
    list.querySelector('[data-host-id="h_b"]').click();
    assert.equal(page.connected[0].id, 'h_b');
    assert.equal(byId(page, 'quickConnectModal').classList.contains('active'), false);

    page.window.openQuickConnectModal();
    byId(page, 'quickHost').value = 'me@127.0.0.1:2200';
    byId(page, 'quickPassword').value = 'secret';
    byId(page, 'quickConnectForm').dispatchEvent(new page.window.Event('submit', { bubbles: true, cancelable: true }));
    assert.deepEqual(page.connected[1], { name: 'me@127.0.0.1', hostname: '127.0.0.1', port: 2200, username: 'me', isQuickConnect: true, password: 'secret' });

    page.window.openQuickConnectModal();
    const shells = [...page.document.querySelectorAll('#quickConnectModal .quick-shell-btn')];
    assert.deepEqual(shells.map((b) => [b.dataset.shell, b.textContent]), [['cmd', 'Shell'], ['powershell', 'PowerShell'], ['wsl', 'Bash']]);
    shells[2].click();
    assert.deepEqual(page.shells, ['wsl']);
  });
});

// ---------------------------------------------------------------------------

describe('the editor\'s save rules', () => {
  const KEY = { id: 'k_1', name: 'deploy', type: 'key', keyType: 'ED25519', content: 'KEYCHAIN-KEY', passphrase: 'kp' };

  test('an edit keeps the fields the form does not show', async () => {
    const host = {
      id: 'h_1', name: 'web', hostname: 'web.example', port: 22, username: 'ana', password: 'pw', groupId: null,
      extraSshArgs: ['-o', 'ForwardAgent=yes'], osHint: 'debian', lastUsed: 17,
    };
    const page = await boot({ hosts: [host] });
    await page.window.openHostModal(page.window.state.hosts[0]);
    assert.equal(byId(page, 'hostModalTitle').textContent, 'Edit Host');
    byId(page, 'hostName').value = 'web 2';
    await submitEditor(page);
    assert.deepEqual(stored(page, 'hosts'), [Object.assign({}, host, { name: 'web 2' })]);
    assert.equal(byId(page, 'hostModal').classList.contains('active'), false);
  });

  test('a keychain host saved untouched keeps its key reference and gets no inline copy', async () => {
    const host = { id: 'h_1', name: 'k', hostname: 'k.example', port: 22, username: 'u', keychainKeyId: 'k_1', groupId: null };
    const page = await boot({ hosts: [host], keychain: [KEY] });
    await page.window.openHostModal(page.window.state.hosts[0]);
    assert.equal(page.document.querySelector('input[name="authMethod"]:checked').value, 'key');
    assert.equal(byId(page, 'hostKeySelect').value, 'k_1');
    assert.equal(byId(page, 'hostPrivateKey').value, 'KEYCHAIN-KEY', 'the entry\'s key is shown');
    assert.equal(byId(page, 'hostPassphrase').value, 'kp');
    await submitEditor(page);
    assert.deepEqual(stored(page, 'hosts'), [Object.assign({}, host, { privateKey: '', passphrase: '' })]);
  });

  test('a key reference to an entry that cannot be shown is kept when the selection is not touched', async () => {
    const host = { id: 'h_1', name: 'k', hostname: 'k.example', port: 22, username: 'u', keychainKeyId: 'k_elsewhere', privateKey: 'INLINE', groupId: null };
    const page = await boot({ hosts: [host] });
    await page.window.openHostModal(page.window.state.hosts[0]);
    assert.equal(byId(page, 'hostKeySelect').value, '');
    await submitEditor(page);
    assert.equal(stored(page, 'hosts')[0].keychainKeyId, 'k_elsewhere');

    // Choosing "-- Select from Keychain --" on purpose drops it.
    await page.window.openHostModal(page.window.state.hosts[0]);
    pickKey(page, '');
    await submitEditor(page);
    assert.equal('keychainKeyId' in stored(page, 'hosts')[0], false);
    assert.equal(stored(page, 'hosts')[0].privateKey, 'INLINE');
  });

  test('the password method drops the key fields; the key method drops the password', async () => {
    const page = await boot({
      hosts: [
        { id: 'h_k', name: 'k', hostname: 'k', port: 22, username: 'u', privateKey: 'INLINE', passphrase: 'pp', keychainKeyId: 'k_1', keyId: 'k_1', extraSshArgs: ['-C'] },
        { id: 'h_p', name: 'p', hostname: 'p', port: 22, username: 'u', password: 'pw' },
      ],
      keychain: [KEY],
    });
    const w = page.window;
    await w.openHostModal(w.state.hosts[0]);
    setAuth(page, 'password');
    byId(page, 'hostPassword').value = 'newpw';
    await submitEditor(page);
    await w.openHostModal(w.state.hosts[1]);
    setAuth(page, 'key');
    byId(page, 'hostPrivateKey').value = 'PASTED';
    await submitEditor(page);
    assert.deepEqual(stored(page, 'hosts'), [
      { id: 'h_k', name: 'k', hostname: 'k', port: 22, username: 'u', extraSshArgs: ['-C'], groupId: null, password: 'newpw' },
      { id: 'h_p', name: 'p', hostname: 'p', port: 22, username: 'u', groupId: null, privateKey: 'PASTED', passphrase: '' },
    ]);
  });

  test('"Save key to Keychain as": a new name adds an entry, an existing name is reused', async () => {
    const page = await boot({ keychain: [KEY] });
    const w = page.window;
    const newHost = async (name, keyName, keyText) => {
      await w.openHostModal();
      byId(page, 'hostName').value = name;
      byId(page, 'hostHostname').value = name + '.example';
      byId(page, 'hostUsername').value = 'u';
      setAuth(page, 'key');
      byId(page, 'hostPrivateKey').value = keyText;
      byId(page, 'hostPassphrase').value = 'secret';
      byId(page, 'hostKeyName').value = keyName;
      await submitEditor(page);
    };
    await newHost('one', '  fresh-key ', 'FRESH');
    await newHost('two', 'deploy', 'OTHER-TEXT');

    const keychain = stored(page, 'keychain');
    assert.equal(keychain.length, 2);
    const fresh = keychain[1];
    assert.match(fresh.id, /^k_[0-9a-z]+_[0-9a-z]{1,6}$/);
    assert.deepEqual({ ...fresh, id: 'x' }, { id: 'x', name: 'fresh-key', type: 'key', keyType: 'Auto-saved', content: 'FRESH', passphrase: 'secret' });

    const [one, two] = stored(page, 'hosts');
    assert.match(one.id, /^h_[0-9a-z]+_[0-9a-z]{1,6}$/);
    assert.equal(one.keychainKeyId, fresh.id);
    assert.equal(one.privateKey, '', 'the key lives in the keychain only');
    assert.equal(one.passphrase, '');
    // An entry of that name with another key: the host names it, and the
    // typed key stays inline so that it is the one used.
    assert.equal(two.keychainKeyId, 'k_1');
    assert.equal(two.privateKey, 'OTHER-TEXT');
  });

  const REFUSED = [
    ['hostHostname', '-oProxyCommand=x', 'Hostname must not begin with "-".'],
    ['hostHostname', 'a b', 'Hostname must not contain spaces or control characters.'],
    ['hostHostname', 'host\u0000', 'Hostname must not contain spaces or control characters.'],
    ['hostUsername', '-lroot', 'Username must not begin with "-".'],
    ['hostUsername', 'us\u001ber', 'Username must not contain spaces or control characters.'],
    ['hostUsername', '   ', 'Username is required.'],
    ['hostName', '', 'Label is required.'],
  ];

  test('host and user names that ssh would misread are refused, nothing is saved and the editor stays', async () => {
    const page = await boot();
    const rows = [];
    for (const [field, value, message] of REFUSED) {
      await page.window.openHostModal();
      byId(page, 'hostName').value = 'x';
      byId(page, 'hostHostname').value = 'ok.example';
      byId(page, 'hostUsername').value = 'u';
      byId(page, field).value = value;
      page.window.switchFormTab('auth');
      await submitEditor(page);
      const shown = dialog(page);
      rows.push([field, value, shown && shown.text, byId(page, 'hostModal').classList.contains('active'),
        page.document.querySelector('.form-tab.active').dataset.tab]);
      await answerDialog(page);
    }
    assert.deepEqual(rows, REFUSED.map(([field, value, message]) => [field, value, 'Cannot save host: ' + message, true, 'general']));
    assert.equal(stored(page, 'hosts').length, 0);
  });

  test('a failed store write shows the error and keeps the editor open', async () => {
    const page = await boot();
    await page.window.openHostModal();
    byId(page, 'hostName').value = 'x';
    byId(page, 'hostHostname').value = 'x.example';
    byId(page, 'hostUsername').value = 'u';
    page.fake.failStoreOpOnce('save', 'disk full');
    await submitEditor(page);
    const shown = dialog(page);
    assert.equal(shown.title, 'Error');
    assert.match(shown.text, /^Failed to save host: .*disk full/);
    assert.equal(byId(page, 'hostModal').classList.contains('active'), true);
  });

  test('duplicating twice makes two new hosts named "(copy)" that keep the hidden fields', async () => {
    const host = { id: 'h_1', name: 'web', hostname: 'web', port: 22, username: 'u', password: 'p', groupId: null, extraSshArgs: ['-C'] };
    const page = await boot({ hosts: [{ ...host, password: { v: 1, iv: 'iv', ct: 'sealed:p' } }] });
    const w = page.window;
    for (let i = 0; i < 2; i++) {
      await w.duplicateHost(w.state.hosts[0]);
      assert.equal(byId(page, 'hostModalTitle').textContent, 'New Host');
      assert.equal(byId(page, 'hostId').value, '');
      await submitEditor(page);
    }
    const hosts = stored(page, 'hosts');
    assert.equal(hosts.length, 3);
    assert.equal(new Set(hosts.map((h) => h.id)).size, 3);
    assert.deepEqual(hosts.map((h) => ({ ...h, id: 'x' })), [
      { ...host, id: 'x' },
      { ...host, id: 'x', name: 'web (copy)' },
      { ...host, id: 'x', name: 'web (copy)' },
    ]);
  });

  test('a new host opened under a group filter starts in that group', async () => {
    const page = await boot({ groups: [{ id: 'g_1', name: 'G', color: '#22d3ee' }] });
    page.window.state.activeGroupFilter = 'g_1';
    await page.window.openHostModal();
    assert.equal(byId(page, 'hostGroup').value, 'g_1');
    assert.deepEqual([...byId(page, 'hostGroup').options].map((o) => o.textContent), ['-- No Group --', 'G']);
  });
});

// ---------------------------------------------------------------------------

describe('host context menu', () => {
  const HOSTS = [{ id: 'h_1', name: 'web', hostname: 'web', port: 22, username: 'u', password: 'p', groupId: 'g_a' }];
  const GROUPS = [{ id: 'g_a', name: 'A', color: '#22d3ee' }, { id: 'g_b', name: 'B', color: '#f43f5e' }];

  test('the menu opened near the bottom right corner stays 8 px inside the window', async () => {
    const page = await boot({ hosts: HOSTS, groups: GROUPS });
    const w = page.window;
    const menu = byId(page, 'contextMenu');
    menu.getBoundingClientRect = () => {
      const left = parseFloat(menu.style.left);
      const top = parseFloat(menu.style.top);
      return { left, top, right: left + 200, bottom: top + 300, width: 200, height: 300 };
    };
    w.requestAnimationFrame = (fn) => fn();
    w.showContextMenu({ clientX: w.innerWidth - 5, clientY: w.innerHeight - 5, preventDefault() {} }, w.state.hosts[0]);
    assert.equal(menu.classList.contains('active'), true);
    assert.equal(menu.style.left, `${w.innerWidth - 208}px`);
    assert.equal(menu.style.top, `${w.innerHeight - 308}px`);
    const items = [...byId(page, 'moveToGroupSubmenu').children].map((el) => [el.dataset.groupId, el.textContent, el.dataset.current || '']);
    assert.deepEqual(items, [['', 'No group (ungroup)', ''], ['g_a', 'A ✓', 'true'], ['g_b', 'B', '']]);
  });

  test('moving through the submenu saves the group; ungrouping stores null', async () => {
    const page = await boot({ hosts: HOSTS, groups: GROUPS });
    const w = page.window;
    const pick = async (groupId) => {
      w.showContextMenu({ clientX: 10, clientY: 10, preventDefault() {} }, w.state.hosts[0]);
      w.handleContextMenuAction('moveToGroup');
      assert.equal(page.document.querySelector('.context-menu-submenu-trigger').classList.contains('open'), true);
      page.document.querySelector(`#moveToGroupSubmenu [data-group-id="${groupId}"]`).click();
      await settle();
      assert.equal(byId(page, 'contextMenu').classList.contains('active'), false);
    };
    await pick('g_b');
    assert.equal(stored(page, 'hosts')[0].groupId, 'g_b');
    await pick('');
    assert.equal(stored(page, 'hosts')[0].groupId, null);
    assert.equal(dialog(page), null);
  });

  test('Delete asks first and removes only the host', async () => {
    const page = await boot({ hosts: HOSTS, groups: GROUPS });
    const w = page.window;
    w.showContextMenu({ clientX: 10, clientY: 10, preventDefault() {} }, w.state.hosts[0]);
    w.handleContextMenuAction('delete');
    await settle();
    assert.deepEqual(dialog(page), { title: 'Delete host', text: 'Delete host "web"?This can\'t be undone.' });
    await answerDialog(page, true);
    await settle();
    assert.deepEqual(stored(page, 'hosts'), []);
    assert.equal(stored(page, 'groups').length, 2);
    assert.equal(page.document.querySelector('#hostsGrid .host-card'), null);
  });
});

test('the editor\'s method switch shows its own blocks while the details panel is open', async () => {
  const page = await boot({ hosts: [{ id: 'h_1', name: 'p', hostname: 'p', port: 22, username: 'u', password: 'pw' }] });
  await page.window.editHost('h_1');
  await page.window.openHostModal(page.window.state.hosts[0]);
  setAuth(page, 'key');
  const block = (selector) => page.document.querySelector(`#hostModal ${selector}`).classList.contains('hidden');
  assert.deepEqual([block('.auth-password'), block('.auth-key')], [true, false]);
  const label = byId(page, 'hostDetailAuthLabel');
  assert.equal(label.textContent, 'Password');
  assert.equal(label.style.display, '');
  assert.equal(label.classList.contains('hidden'), false);
});
