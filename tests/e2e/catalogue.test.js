'use strict';
// The host catalogue in the real window, against a real sshd: a group and a
// host made through the page's own dialogs (the fixture's key pasted into
// the host editor and saved to the keychain), the host dragged onto the
// group with the pointer, a double-click that opens the session, quick
// connect from a typed address, and a restart with the same home that
// finds everything again, with every secret sealed in the store file.
// One home, two launches, steps in order.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { launch, makeHome, pageValue, waitInPage, waitFor } = require('./harness');
const {
  waitScreen: waitSessionScreen,
  screenshot: shoot,
  enterAsGuest,
  createPasswordVault,
  waitVaultStage,
  waitWired,
  typeInto,
  typeIntoSession,
  pasteInto,
} = require('./flows');
const { startSshd } = require('./sshd');

const VAULT_PASSWORD = 'correct horse 42';
const GROUP = 'E2E Servers';
const HOST = 'e2e-box';
const KEY_NAME = 'e2e-key';

// ---- page code (each function runs in the page and must stand alone) -----------

function connectedSession(hostFilter) {
  const c = window.state.connections.find((r) => r && r.connected && (hostFilter === null
    ? r.host && r.host.isQuickConnect
    : r.hostId === hostFilter));
  return c ? c.id : null;
}

function isEnvelope(value) {
  return !!value && typeof value === 'object' && value.v === 1 && typeof value.iv === 'string' && typeof value.ct === 'string';
}

// ---------------------------------------------------------------------------------

describe('host catalogue in the real window', () => {
  let sshd;
  let home;
  let clientBin;
  let app;
  let s;

  const byId = (id) => s.findElement(By.id(id));
  const readStore = () => JSON.parse(fs.readFileSync(home.storeFile, 'utf8'));

  const screenshot = (name) => shoot(s, name);
  const type = (id, text) => typeInto(s, id, text);

  async function visible(id) {
    return waitFor(async () => (await byId(id).isDisplayed()) || false, { what: `${id} to show` });
  }

  // Launches the program on the shared home, goes in as a guest and opens
  // the vault through its overlay: a new vault on the first launch, the
  // password on later ones.
  async function start({ firstRun }) {
    app = await launch({ home, env: { PATH: `${clientBin}:${process.env.PATH}` } });
    s = app.session;
    await enterAsGuest(s);
    if (firstRun) {
      await createPasswordVault(s, VAULT_PASSWORD);
    } else {
      await waitVaultStage(s, 'unlock');
      await type('vaultUnlockPassword', VAULT_PASSWORD);
      await byId('vaultUnlockSubmit').click();
    }
    await waitWired(s);
    await waitInPage(s, () => window.vault.isUnlocked() === true, { what: 'the vault to be open' });
  }

  const waitScreen = (id, pattern, what) => waitSessionScreen(s, id, pattern, { what });

  async function closeAllSessions() {
    await pageValue(s, async () => {
      for (const c of window.state.connections.slice()) await window.closeConnection(c.id);
    });
    await pageValue(s, () => window.switchToView('hosts'));
  }

  before(async () => {
    sshd = await startSshd();
    home = makeHome();
    // Quick connect saves nothing and carries no key: on a desktop the
    // user's own client configuration answers for it. Here that is an
    // identity file given to the client by a wrapper in front of the
    // fixture's, so the typed address is all the page sends.
    clientBin = path.join(home.root, 'client-bin');
    fs.mkdirSync(clientBin);
    fs.writeFileSync(
      path.join(clientBin, 'ssh'),
      `#!/bin/sh\nexec ${path.join(sshd.bin, 'ssh')} -o IdentityFile=${path.join(sshd.dir, 'id_ed25519')} "$@"\n`,
      { mode: 0o700 }
    );
    await start({ firstRun: true });
  });

  after(async () => {
    try {
      if (app) await app.stop();
    } finally {
      if (sshd) await sshd.stop();
      if (home) home.remove();
    }
  });

  it('creates a group through the group dialog', async () => {
    await byId('btnNew').click();
    await byId('btnNewGroup').click();
    await visible('groupName');
    await type('groupName', GROUP);
    await s.findElement(By.css('#groupColor option[value="#f43f5e"]')).click();
    await byId('btnSaveGroup').click();
    await waitInPage(s, (name) => [...document.querySelectorAll('#groupsGrid .group-name')].some((e) => e.textContent === name), {
      what: 'the group card',
    }, GROUP);
    const [group] = readStore().groups;
    assert.equal(group.name, GROUP);
    assert.equal(group.color, '#f43f5e');
    assert.match(group.id, /^g_[0-9a-z]+_[0-9a-z]{1,6}$/);
  });

  it('saves a host whose pasted key goes into the keychain', async () => {
    await byId('btnNew').click();
    await byId('btnNewHost').click();
    await visible('hostName');
    await type('hostName', HOST);
    await type('hostHostname', '127.0.0.1');
    await type('hostPort', String(sshd.port));
    await type('hostUsername', sshd.user);
    await s.findElement(By.css('.form-tab[data-tab="auth"]')).click();
    await s.findElement(By.css('input[name="authMethod"][value="key"]')).click();
    await visible('hostPrivateKey');
    // Pasted, as a user brings a key in: through the clipboard and Ctrl+V,
    // which keeps its line breaks.
    await pasteInto(s, 'hostPrivateKey', sshd.privateKey);
    await waitInPage(s, () => document.getElementById('hostPrivateKey').value.includes('END OPENSSH PRIVATE KEY'), {
      what: 'the key to be pasted',
    });
    assert.equal(await pageValue(s, () => document.getElementById('hostPrivateKey').value), sshd.privateKey);
    await type('hostKeyName', KEY_NAME);
    await byId('btnSaveHost').click();
    await waitInPage(s, () => !document.getElementById('hostModal').classList.contains('active'), { what: 'the editor to close' });

    const store = readStore();
    assert.equal(store.hosts.length, 1);
    const host = store.hosts[0];
    assert.deepEqual(
      { name: host.name, hostname: host.hostname, port: host.port, username: host.username, groupId: host.groupId },
      { name: HOST, hostname: '127.0.0.1', port: sshd.port, username: sshd.user, groupId: null }
    );
    assert.equal(store.keychain.length, 1);
    const key = store.keychain[0];
    assert.deepEqual({ name: key.name, type: key.type, keyType: key.keyType }, { name: KEY_NAME, type: 'key', keyType: 'Auto-saved' });
    assert.equal(host.keychainKeyId, key.id);
    assert.equal(await pageValue(s, isEnvelope, key.content), true, 'the key is sealed in the store');
    // What the user pasted is what the keychain gives back.
    const opened = await pageValue(s, async () => (await window.api.getKeychain())[0].content);
    assert.equal(opened.trim(), sshd.privateKey.trim());
  });

  it('drags the host card onto the group with the pointer', async () => {
    const card = await s.findElement(By.css('#hostsGrid .host-card'));
    const target = await s.findElement(By.css('#groupsGrid .group-card'));
    const actions = s.actions({ async: true });
    await actions
      .move({ origin: card })
      .press()
      .move({ origin: card, x: 12, y: 0 })
      .move({ origin: card, x: 30, y: -20 })
      .move({ origin: target })
      .move({ origin: target, x: 2, y: 1 })
      .release()
      .perform();
    const groupId = readStore().groups[0].id;
    await waitFor(() => readStore().hosts[0].groupId === groupId, { what: 'the host to be stored in the group' });
    await waitInPage(s, () => document.querySelector('#groupsGrid .group-count').textContent === '1 host', {
      what: 'the group card to count the host',
    });
    assert.equal(await pageValue(s, () => document.querySelector('.host-drag-ghost, .drop-armed')), null);
    await pageValue(s, (name) => {
      const status = document.getElementById('connectionStatus');
      return status && status.textContent;
    }, GROUP).then((text) => assert.equal(text, `Moved "${HOST}" to "${GROUP}"`));
    await screenshot('hosts-view-groups.png');
  });

  it('double-clicking the host opens the session and runs a command', async () => {
    const hostId = readStore().hosts[0].id;
    const card = await s.findElement(By.css('#hostsGrid .host-card'));
    await s.actions().doubleClick(card).perform();
    const id = await waitFor(() => pageValue(s, connectedSession, hostId), { timeout: 20000, what: 'the session to be ready' })
      .catch((e) => {
        throw new Error(`${e.message}; sshd log: ${sshd.log()}`);
      });
    await waitScreen(id, /[$#]\s*$/m, 'the remote prompt');
    await typeIntoSession(s, id, 'echo MARK', Key.ENTER);
    await waitScreen(id, /^MARK\s*$/m, 'the remote answer MARK');
    await closeAllSessions();
  });

  it('quick connect opens a session to a typed user@host:port', async () => {
    await byId('btnQuickConnect').click();
    await visible('quickHost');
    // The dialog moves the focus to its filter a moment after it opens;
    // typing before that would lose the rest of the address to the filter.
    await waitInPage(s, () => document.activeElement && document.activeElement.id === 'quickSavedFilter', {
      what: 'the quick-connect dialog to settle its focus',
    });
    await type('quickHost', `${sshd.user}@127.0.0.1:${sshd.port}`);
    // A password keeps the page from asking; the server takes the key.
    await type('quickPassword', 'unused');
    await s.findElement(By.css('#quickConnectForm button[type="submit"]')).click();
    const id = await waitFor(() => pageValue(s, connectedSession, null), { timeout: 20000, what: 'the quick session to be ready' })
      .catch(async (e) => {
        const seen = await pageValue(s, () => JSON.stringify({
          conns: window.state.connections.map((c) => ({ id: c.id, connected: c.connected, connecting: c.connecting, host: c.host && { h: c.host.hostname, u: c.host.username, p: c.host.port, q: c.host.isQuickConnect } })),
          card: document.getElementById('connProgress') && document.getElementById('connProgress').textContent.replace(/\s+/g, ' ').slice(0, 400),
          modal: [...document.querySelectorAll('.modal.active')].map((m) => m.id + ': ' + m.textContent.replace(/\s+/g, ' ').slice(0, 300)),
        }));
        throw new Error(`${e.message}; page: ${seen}; sshd log: ${sshd.log()}`);
      });
    await waitScreen(id, /[$#]\s*$/m, 'the remote prompt');
    await typeIntoSession(s, id, 'echo QUICK-$((2+3))', Key.ENTER);
    await waitScreen(id, /^QUICK-5\s*$/m, 'the remote answer QUICK-5');
    const saved = readStore().hosts.length;
    assert.equal(saved, 1, 'quick connect saves nothing');
    await closeAllSessions();
  });

  it('after a restart with the same home, hosts, groups and keys are there, sealed on disk', async () => {
    await app.stop();
    app = null;
    await start({ firstRun: false });

    const seen = await pageValue(s, async () => ({
      hosts: window.state.hosts.map((h) => [h.name, h.groupId, h.keychainKeyId]),
      groups: window.state.groups.map((g) => g.name),
      keys: (await window.api.getKeychain()).map((k) => [k.id, k.name, k.content]),
      cards: [...document.querySelectorAll('#hostsGrid .host-name')].map((e) => e.textContent),
      groupCards: [...document.querySelectorAll('#groupsGrid .group-name')].map((e) => e.textContent),
    }));
    const store = readStore();
    assert.deepEqual(seen.hosts, [[HOST, store.groups[0].id, store.keychain[0].id]]);
    assert.deepEqual(seen.groups, [GROUP]);
    assert.deepEqual(seen.cards, [HOST]);
    assert.deepEqual(seen.groupCards, [GROUP]);
    assert.equal(seen.keys.length, 1);
    assert.equal(seen.keys[0][1], KEY_NAME);
    assert.equal(seen.keys[0][2].trim(), sshd.privateKey.trim());

    // On disk: envelopes only, and no line of the key in the file.
    const raw = fs.readFileSync(home.storeFile, 'utf8');
    const keyBody = sshd.privateKey.split('\n').filter((l) => l && !l.startsWith('-----'));
    for (const line of keyBody) assert.equal(raw.includes(line), false, 'no key text in the store file');
    assert.equal(raw.includes('BEGIN OPENSSH PRIVATE KEY'), false);
    for (const field of ['content', 'privateKey', 'passphrase', 'password']) {
      const value = store.keychain[0][field];
      if (value !== undefined && value !== null && value !== '') assert.equal(await pageValue(s, isEnvelope, value), true, `keychain ${field}`);
    }
    for (const field of ['password', 'privateKey', 'passphrase']) {
      const value = store.hosts[0][field];
      if (value !== undefined && value !== null && value !== '') assert.equal(await pageValue(s, isEnvelope, value), true, `host ${field}`);
    }

    // The restored host still connects with its keychain key.
    const hostId = store.hosts[0].id;
    const card = await s.findElement(By.css('#hostsGrid .host-card'));
    await s.actions().doubleClick(card).perform();
    const id = await waitFor(() => pageValue(s, connectedSession, hostId), { timeout: 20000, what: 'the session after restart' });
    await waitScreen(id, /[$#]\s*$/m, 'the remote prompt after restart');
    await closeAllSessions();
  });
});
