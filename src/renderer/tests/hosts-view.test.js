'use strict';

// The hosts view over the real bridge and a fake store file: group cards,
// the host grid with search and group filter, dragging a card onto a group,
// and the details panel. Record texts and colours come from the store, so
// the escaping and the colour rule are tried with hostile records.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, documentReady, settle, rendererFragments, INDEX_HTML } = require('./load-page.js');
const { createFakePageApi } = require('./fake-page-api.js');

const FRAGMENTS = rendererFragments();
const DEFAULT_COLOR = '#22d3ee';

const plain = (value) => JSON.parse(JSON.stringify(value));

async function bootHosts({ hosts = [], groups = [], keychain = [] } = {}) {
  const fake = createFakePageApi();
  fake.writeFile('quorvel-data.json', { hosts, groups, keychain });
  const page = loadPage({ html: INDEX_HTML, fake, scripts: [] });
  await documentReady(page);
  for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
  const w = page.window;
  w.cacheElements();
  w.setupEventListeners();
  page.connected = [];
  w.connectToHost = (host) => {
    page.connected.push(plain(host));
    return 'c-1';
  };
  page.synced = 0;
  w.autoSyncToCloud = () => {
    page.synced++;
  };
  w.state.hosts = await w.api.getHosts();
  w.state.groups = await w.api.getGroups();
  w.renderGroups();
  w.renderHosts();
  return page;
}

const byId = (page, id) => page.document.getElementById(id);
const stored = (page, key) => page.fake.readFile('quorvel-data.json')[key];
const cards = (page) => [...page.document.querySelectorAll('#hostsGrid .host-card')];
const groupCard = (page, id) => page.document.querySelector(`#groupsGrid .group-card[data-group-id="${id}"]`);

// The shared alert/confirm dialog, when it is up.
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

function pointer(page, target, type, x, y) {
  const event = new page.window.PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, pointerId: 1 });
  target.dispatchEvent(event);
}

const HOSTS = [
  { id: 'h_web', name: 'web', hostname: 'web.example.org', port: 22, username: 'ana', password: 'pw', groupId: 'g_prod', extraSshArgs: ['-A'] },
  { id: 'h_db', name: 'db', hostname: '10.0.0.5', port: 2222, username: 'root', privateKey: 'INLINE-KEY', groupId: 'g_prod' },
  { id: 'h_lab', name: 'lab box', hostname: 'lab.local', port: 22, username: 'me' },
];
const GROUPS = [
  { id: 'g_prod', name: 'Production', color: '#f43f5e' },
  { id: 'g_lab', name: 'Lab', color: '#10b981' },
];

describe('record texts reach the view as text', () => {
  const EVIL = '<img src=x onerror="window.__pwned=1">"\'&';

  test('host cards, group cards, the filter pill, the search note and the details panel', async () => {
    const page = await bootHosts({
      hosts: [{ id: 'h_"x', name: EVIL, hostname: 'a"b<c>', username: '<u>', groupId: 'g_1' }],
      groups: [{ id: 'g_1', name: EVIL, color: '#123456' }],
    });
    const doc = page.document;
    assert.equal(doc.querySelector('#hostsView img, #hostsView [onerror]'), null);
    assert.equal(doc.querySelector('#hostsGrid .host-name').textContent, EVIL);
    assert.equal(doc.querySelector('#hostsGrid .host-details').textContent, 'ssh, <u>, a"b<c>');
    assert.equal(cards(page)[0].dataset.hostId, 'h_"x');
    assert.equal(doc.querySelector('#groupsGrid .group-name').textContent, EVIL);

    groupCard(page, 'g_1').click();
    assert.equal(page.window.state.activeGroupFilter, 'g_1');
    assert.equal(byId(page, 'groupFilterPill').querySelector('strong').textContent, EVIL);

    page.window.renderHosts(EVIL);
    assert.equal(doc.querySelector('#hostsGrid .empty-state') === null, true, 'the host matches its own name');
    page.window.renderHosts('<b>none</b>');
    assert.equal(doc.querySelector('#hostsGrid .empty-state').textContent, 'No hosts match "<b>none</b>"');

    await page.window.editHost('h_"x');
    assert.equal(byId(page, 'hostDetailName').value, EVIL);
    assert.equal(byId(page, 'hostDetailGroup').selectedOptions[0].textContent, EVIL);
    assert.equal(doc.querySelector('img'), null);
    assert.equal(page.window.__pwned, undefined);
  });
});

describe('group colours', () => {
  const CASES = [
    ['#10b981', '#10b981'],
    ['#ABCDEF', '#ABCDEF'],
    ['red', DEFAULT_COLOR],
    ['#fff', DEFAULT_COLOR],
    ['#12345g', DEFAULT_COLOR],
    ['#123456; background: url(x)', DEFAULT_COLOR],
    ['url(javascript:alert(1))', DEFAULT_COLOR],
    [null, DEFAULT_COLOR],
    [undefined, DEFAULT_COLOR],
  ];

  test('only "#" and six hex digits reach the inline styles', async () => {
    const page = await bootHosts({
      hosts: [{ id: 'h_1', name: 'one', hostname: 'one', username: 'u' }],
      groups: CASES.map(([color], i) => ({ id: `g_${i}`, name: `G${i}`, color })),
    });
    const w = page.window;
    for (const [i, [color, expected]] of CASES.entries()) {
      const card = groupCard(page, `g_${i}`);
      const border = card.style.borderLeft;
      const icon = card.querySelector('.group-icon').style.color;
      const rgb = (hex) => `rgb(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)})`;
      assert.ok(border.includes(rgb(expected)), `${color}: border ${border}`);
      assert.equal(icon, rgb(expected), `${color}: icon tint`);
      assert.ok(!/url|;/.test(card.getAttribute('style').replace(/;\s*(border|box-shadow)/g, '')), `${color}: nothing else in the style`);

      w.state.activeGroupFilter = `g_${i}`;
      w.renderHosts('');
      assert.equal(byId(page, 'groupFilterPill').style.getPropertyValue('--group-color'), expected);
    }
    // The move-to-group menu's dots follow the same rule.
    w.showContextMenu({ clientX: 10, clientY: 10, preventDefault() {} }, w.state.hosts[0]);
    const dots = [...page.document.querySelectorAll('#moveToGroupSubmenu .submenu-group-item[data-group-id^="g_"] .submenu-group-dot')];
    const rgbOf = (hex) => `rgb(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)})`;
    assert.deepEqual(dots.map((d) => d.style.background), CASES.map(([, expected]) => rgbOf(expected)));
  });
});

describe('groups', () => {
  test('deleting the group that filters the grid ungroups its hosts and clears the filter', async () => {
    const page = await bootHosts({ hosts: HOSTS, groups: GROUPS });
    const w = page.window;
    groupCard(page, 'g_prod').click();
    assert.deepEqual(cards(page).map((c) => c.dataset.hostId), ['h_web', 'h_db']);
    assert.equal(byId(page, 'groupFilterPill').classList.contains('hidden'), false);

    groupCard(page, 'g_prod').querySelector('.btn-delete-group').click();
    await settle();
    assert.deepEqual(dialog(page), { title: 'Delete group', text: 'Delete group "Production"?Hosts in this group will become ungrouped.' });
    await answerDialog(page, true);
    await settle();

    assert.equal(w.state.activeGroupFilter, null);
    assert.equal(byId(page, 'groupFilterPill').classList.contains('hidden'), true);
    assert.deepEqual(cards(page).map((c) => c.dataset.hostId), ['h_web', 'h_db', 'h_lab']);
    assert.deepEqual(stored(page, 'groups').map((g) => g.id), ['g_lab']);
    const web = stored(page, 'hosts').find((h) => h.id === 'h_web');
    assert.equal(web.groupId, null);
    assert.deepEqual(web.extraSshArgs, ['-A'], 'ungrouping keeps the other fields');
    assert.equal(page.synced, 1);
  });

  test('no groups hides the section; the first saved group shows it with a new g_ id', async () => {
    const page = await bootHosts({ hosts: HOSTS.slice(2) });
    assert.equal(byId(page, 'groupsSection').classList.contains('hidden'), true);
    page.window.openGroupModal();
    byId(page, 'groupName').value = '  Staging  ';
    byId(page, 'groupColor').value = '#f59e0b';
    await page.window.saveGroup();
    const [group] = stored(page, 'groups');
    assert.match(group.id, /^g_[0-9a-z]+_[0-9a-z]{1,6}$/);
    assert.deepEqual({ name: group.name, color: group.color }, { name: 'Staging', color: '#f59e0b' });
    assert.equal(byId(page, 'groupsSection').classList.contains('hidden'), false);
    assert.equal(byId(page, 'groupsCount').textContent, '1');
    assert.equal(byId(page, 'groupModal').classList.contains('active'), false);
  });

  test('a group filter alone over an empty group shows the drop note; host counts per group', async () => {
    const page = await bootHosts({ hosts: HOSTS, groups: GROUPS });
    assert.deepEqual([...page.document.querySelectorAll('.group-count')].map((e) => e.textContent), ['2 hosts', '0 hosts']);
    groupCard(page, 'g_lab').click();
    assert.equal(page.document.querySelector('#hostsGrid .empty-state').textContent, 'Drop hosts here or assign one to "Lab".');
    groupCard(page, 'g_lab').click();
    assert.equal(page.window.state.activeGroupFilter, null);
    assert.equal(cards(page).length, 3);
  });
});

describe('dragging a host card onto a group', () => {
  async function dragPage() {
    const page = await bootHosts({ hosts: HOSTS, groups: GROUPS });
    // jsdom has no layout: the hit test answers the group card the test
    // points at.
    page.under = null;
    page.document.elementsFromPoint = () => (page.under ? [page.under] : []);
    return page;
  }

  test('7 px is a click that selects, 8 px is a drag that moves the host into the group', async () => {
    const page = await dragPage();
    const lab = cards(page).find((c) => c.dataset.hostId === 'h_lab');
    page.under = groupCard(page, 'g_lab');

    pointer(page, lab, 'pointerdown', 100, 100);
    pointer(page, page.document, 'pointermove', 107, 100);
    pointer(page, page.document, 'pointerup', 107, 100);
    lab.click();
    await settle();
    assert.equal(stored(page, 'hosts').find((h) => h.id === 'h_lab').groupId, undefined);
    assert.equal(page.window.state.selectedHostId, 'h_lab');
    assert.equal(page.document.querySelector('.host-drag-ghost'), null);

    pointer(page, lab, 'pointerdown', 100, 100);
    pointer(page, page.document, 'pointermove', 108, 100);
    const ghost = page.document.querySelector('.host-drag-ghost');
    assert.ok(ghost, 'the ghost follows the pointer');
    assert.equal(ghost.textContent, 'lab boxme@lab.local');
    assert.equal(groupCard(page, 'g_prod').classList.contains('drop-armed'), true);
    assert.equal(groupCard(page, 'g_lab').classList.contains('drop-hover'), true);
    pointer(page, page.document, 'pointerup', 108, 100);
    // The click that ends the drag, landing on the group, must not filter.
    groupCard(page, 'g_lab').click();
    assert.equal(page.window.state.activeGroupFilter, null);
    await settle();

    assert.equal(stored(page, 'hosts').find((h) => h.id === 'h_lab').groupId, 'g_lab');
    assert.equal(page.document.querySelector('.host-drag-ghost, .drop-armed, .drop-hover'), null);
    assert.equal(byId(page, 'connectionStatus').textContent, 'Moved "lab box" to "Lab"');
    assert.equal(page.document.querySelector('#groupsGrid .group-card[data-group-id="g_lab"] .group-count').textContent, '1 host');
    await page.clock.advance(60);
    groupCard(page, 'g_lab').click();
    assert.equal(page.window.state.activeGroupFilter, 'g_lab', 'later clicks filter again');
  });

  test('dropping on the host\'s own group or on nothing saves nothing', async () => {
    const page = await dragPage();
    const before = page.fake.saves;
    for (const target of [groupCard(page, 'g_prod'), null]) {
      page.under = target;
      const web = cards(page).find((c) => c.dataset.hostId === 'h_web');
      pointer(page, web, 'pointerdown', 50, 50);
      pointer(page, page.document, 'pointermove', 90, 90);
      pointer(page, page.document, 'pointerup', 90, 90);
      await settle();
    }
    assert.equal(page.fake.saves, before);
  });
});

describe('details panel', () => {
  const KEY = { id: 'k_1', name: 'deploy', type: 'key', keyType: 'ED25519', content: 'KEY-TEXT' };

  test('authentication label: keychain key, a deleted key, password, nothing', async () => {
    const page = await bootHosts({
      hosts: [
        { id: 'h_k', name: 'k', hostname: 'k', username: 'u', keychainKeyId: 'k_1' },
        { id: 'h_gone', name: 'g', hostname: 'g', username: 'u', keychainKeyId: 'k_deleted' },
        { id: 'h_old', name: 'o', hostname: 'o', username: 'u', keyId: 'k_1' },
        { id: 'h_pw', name: 'p', hostname: 'p', username: 'u', password: 'secret' },
        { id: 'h_none', name: 'n', hostname: 'n', username: 'u' },
      ],
      keychain: [KEY],
    });
    const label = () => byId(page, 'hostDetailAuthLabel').textContent;
    const rows = [];
    for (const id of ['h_k', 'h_gone', 'h_old', 'h_pw', 'h_none']) {
      await page.window.editHost(id);
      rows.push([id, label(), byId(page, 'hostDetailPasswordRow').classList.contains('hidden')]);
    }
    assert.deepEqual(rows, [
      ['h_k', 'SSH key · deploy', true],
      ['h_gone', 'SSH key (inline)', true],
      ['h_old', 'SSH key · deploy', true],
      ['h_pw', 'Password', false],
      ['h_none', 'No auth set', false],
    ]);
    assert.equal(byId(page, 'hostDetailsPanel').classList.contains('open'), true);
  });

  test('"Use Password" with an empty password keeps the inline key; an empty name takes the host name', async () => {
    const page = await bootHosts({
      hosts: [{ id: 'h_1', name: 'old', hostname: 'old.host', username: 'u', privateKey: 'INLINE', keychainKeyId: 'k_1', passphrase: 'pp' }],
      keychain: [KEY],
    });
    await page.window.editHost('h_1');
    byId(page, 'hostDetailKey').value = '';
    byId(page, 'hostDetailName').value = '';
    byId(page, 'hostDetailHostname').value = '  new.host ';
    byId(page, 'hostDetailPort').value = '0';
    byId(page, 'hostDetailSaveBtn').click();
    await settle();
    const [host] = stored(page, 'hosts');
    assert.deepEqual(host, { id: 'h_1', name: 'new.host', hostname: 'new.host', username: 'u', port: 22, groupId: null, privateKey: 'INLINE', keychainKeyId: null, passphrase: 'pp' });
    assert.equal(byId(page, 'connectionStatus').textContent, 'Saved "new.host"');
  });

  test('a host name that would reach ssh as an option is refused and nothing is saved', async () => {
    const page = await bootHosts({ hosts: [{ id: 'h_1', name: 'a', hostname: 'a', username: 'u', password: 'p' }] });
    await page.window.editHost('h_1');
    byId(page, 'hostDetailHostname').value = '-oProxyCommand=touch /tmp/x';
    const saves = page.fake.saves;
    byId(page, 'hostDetailSaveBtn').click();
    await settle();
    assert.deepEqual(dialog(page), { title: 'Error', text: 'Cannot save host: Hostname must not begin with "-".' });
    assert.equal(page.fake.saves, saves);
    assert.equal(stored(page, 'hosts')[0].hostname, 'a');
  });
});

describe('connecting from the grid', () => {
  test('double-click connects the saved host; a stored host with a bad user name is refused', async () => {
    const page = await bootHosts({
      hosts: [
        { id: 'h_ok', name: 'ok', hostname: 'ok.host', username: 'u', password: 'p' },
        { id: 'h_bad', name: 'bad', hostname: 'ok.host', username: 'a\tb', password: 'p' },
      ],
    });
    const dbl = (id) => cards(page).find((c) => c.dataset.hostId === id)
      .dispatchEvent(new page.window.MouseEvent('dblclick', { bubbles: true }));
    dbl('h_ok');
    assert.deepEqual(page.connected.map((h) => h.id), ['h_ok']);
    dbl('h_bad');
    await settle();
    assert.deepEqual(page.connected.map((h) => h.id), ['h_ok']);
    assert.deepEqual(dialog(page), { title: 'Error', text: 'Cannot connect: Username must not contain spaces or control characters.' });
  });

  test('the search box filters by name, host name or user, ignoring case, and later redraws keep it', async () => {
    const page = await bootHosts({ hosts: HOSTS, groups: GROUPS });
    const search = byId(page, 'searchHosts');
    search.value = 'LAB.LO';
    search.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    assert.deepEqual(cards(page).map((c) => c.dataset.hostId), ['h_lab']);
    page.window.renderHosts();
    assert.deepEqual(cards(page).map((c) => c.dataset.hostId), ['h_lab']);
    search.value = 'ROOT';
    search.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    assert.deepEqual(cards(page).map((c) => c.dataset.hostId), ['h_db']);
  });
});

test('a large catalogue is drawn a batch at a time as the end of the grid comes into view', async () => {
  const many = Array.from({ length: 700 }, (_, i) => ({ id: `h_${i}`, name: `n${i}`, hostname: `10.0.${i >> 8}.${i & 255}`, username: 'u' }));
  const page = await bootHosts();
  const observers = [];
  page.window.IntersectionObserver = class {
    constructor(callback, options) {
      this.callback = callback;
      this.options = options;
      this.watched = new Set();
      observers.push(this);
    }
    observe(el) {
      this.watched.add(el);
    }
    unobserve(el) {
      this.watched.delete(el);
    }
    disconnect() {
      this.watched.clear();
    }
    show() {
      this.callback([...this.watched].map((target) => ({ target, isIntersecting: true })));
    }
  };
  page.window.state.hosts = many;
  page.window.renderHosts('');
  assert.equal(cards(page).length, 300);
  assert.equal(page.document.querySelector('#hostsGrid > :last-child').className, 'hosts-grid-more');
  observers[0].show();
  assert.equal(cards(page).length, 600);
  observers[0].show();
  assert.deepEqual(cards(page).map((c) => c.dataset.hostId), many.map((h) => h.id));
  assert.equal(page.document.querySelector('.hosts-grid-more'), null);
  assert.equal(observers[0].watched.size, 0);

  // A redraw starts over and the old batches stop.
  page.window.renderHosts('n1');
  assert.equal(observers[0].watched.size, 0);
  assert.equal(cards(page).length, 111, 'n1, n10..n19, n100..n199');
  page.window.renderHosts('');
  const current = observers[observers.length - 1];
  page.window.renderHosts('n69');
  assert.equal(current.watched.size, 0);
  assert.deepEqual(cards(page).map((c) => c.dataset.hostId), ['h_69', 'h_690', 'h_691', 'h_692', 'h_693', 'h_694', 'h_695', 'h_696', 'h_697', 'h_698', 'h_699']);
});

test('getInitials', async () => {
  const page = await bootHosts();
  const rows = [['web server', 'WS'], ['db-main_01', 'DM'], ['x', 'X'], ['prod', 'PR'], ['', '']];
  assert.deepEqual(rows.map(([name]) => [name, page.window.getInitials(name)]), rows);
});
