'use strict';

// The page's inline boot loader, run against the real index.html. Script
// elements the loader inserts are not fetched by jsdom; each test plays the
// part of the web view by running a script's code and firing its load event,
// or by firing its error event for a missing file.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');
const { loadPage, RENDERER_DIR, INDEX_HTML } = require('./load-page.js');

const CHAIN = [
  './vendor/xterm.js',
  './vendor/xterm-addon-fit.js',
  './vendor/xterm-addon-web-links.js',
  './vendor/xterm-addon-search.js',
  './vendor/addon-webgl.js',
  './vault-client.js',
  './auth-flow.js',
  './shell-api.js',
  './renderer.js',
];

// The loader is the last element of the body.
function loaderSource() {
  const { document } = new JSDOM(INDEX_HTML).window;
  const last = document.body.lastElementChild;
  assert.equal(last.tagName, 'SCRIPT', 'the loader is the last element of the body');
  assert.equal(last.hasAttribute('src'), false);
  return last.textContent;
}

// A stand-in renderer: counts the ready and load events it sees and, like the
// real one, handles the guest button on its own.
const STUB_RENDERER = `
  window.bootEvents = [];
  document.addEventListener('DOMContentLoaded', function () { window.bootEvents.push('ready'); });
  window.addEventListener('load', function () { window.bootEvents.push('load'); });
  document.getElementById('btnGuestLogin').addEventListener('click', function () {
    window.guestClickSawLoginHidden = document.getElementById('loginScreen').classList.contains('hidden');
  });
`;

async function bootPage() {
  const page = loadPage({ scripts: [], html: INDEX_HTML });
  const { document } = page.window;
  // Markup-only load: nothing the markup names has run yet.
  page.run(loaderSource());
  await page.settle();

  const scriptElements = () => [...document.querySelectorAll('script[src]')];
  const boot = {
    page,
    window: page.window,
    document,
    inserted: () => scriptElements().map((s) => s.getAttribute('src')),
    element(src) {
      const found = scriptElements().filter((s) => s.getAttribute('src') === src);
      assert.equal(found.length, 1, `${src} inserted exactly once`);
      return found[0];
    },
    // The web view fetched and ran the script, then fired its load event.
    async serve(src, code = '') {
      const script = boot.element(src);
      if (code) page.run(code);
      script.dispatchEvent(new page.window.Event('load'));
      await page.settle();
    },
    async serveFile(src) {
      const file = src.replace(/^\.\//, '');
      await boot.serve(src, fs.readFileSync(path.join(RENDERER_DIR, file), 'utf8'));
    },
    async missing(src) {
      boot.element(src).dispatchEvent(new page.window.Event('error'));
      await page.settle();
    },
    banners: () => [...document.querySelectorAll('.boot-error-banner')],
  };
  return boot;
}

test('the loader inserts the scripts one at a time, each only after the previous one loaded', async () => {
  const boot = await bootPage();

  for (let i = 0; i < CHAIN.length; i++) {
    assert.deepEqual(boot.inserted(), CHAIN.slice(0, i + 1), `after ${i} loads`);
    await boot.page.settle(5);
    assert.deepEqual(boot.inserted(), CHAIN.slice(0, i + 1), 'nothing more arrives while a script is loading');

    const src = CHAIN[i];
    if (src.startsWith('./vendor/')) await boot.serve(src);
    else if (src === './renderer.js') await boot.serve(src, STUB_RENDERER);
    else await boot.serveFile(src);
  }

  // Inserted at the end of the body, after the loader itself.
  const scripts = [...boot.document.body.children].filter((el) => el.tagName === 'SCRIPT');
  assert.equal(scripts[0].hasAttribute('src'), false);
  assert.deepEqual(scripts.slice(1).map((s) => s.getAttribute('src')), CHAIN);
  assert.deepEqual(boot.banners(), []);
});

test('the ready and load events reach the renderer once, in that order, after it has loaded', async () => {
  const boot = await bootPage();
  for (const src of CHAIN.slice(0, -1)) await boot.serve(src);

  // The document's own ready event is long past; the renderer's handlers must
  // not have run before the renderer exists.
  boot.page.run(STUB_RENDERER);
  assert.deepEqual([...boot.window.bootEvents], []);
  assert.equal(boot.page.logged('log', '[boot] renderer init dispatched'), false);

  await boot.serve('./renderer.js');
  assert.deepEqual([...boot.window.bootEvents], ['ready', 'load']);
  assert.ok(boot.page.logged('log', '[boot] renderer init dispatched'));

  await boot.page.settle(5);
  assert.deepEqual([...boot.window.bootEvents], ['ready', 'load'], 'fired once only');
});

test('a missing script stops the chain with one red banner and no ready events', async (t) => {
  for (const failing of ['./vendor/xterm.js', './vault-client.js', './shell-api.js', './renderer.js']) {
    await t.test(failing, async () => {
      const boot = await bootPage();
      const seen = [];
      boot.document.addEventListener('DOMContentLoaded', () => seen.push('ready'));
      boot.window.addEventListener('load', () => seen.push('load'));

      const index = CHAIN.indexOf(failing);
      for (const src of CHAIN.slice(0, index)) await boot.serve(src);
      await boot.missing(failing);
      await boot.page.settle(5);

      assert.deepEqual(boot.inserted(), CHAIN.slice(0, index + 1), 'no script after the missing one');
      assert.deepEqual(seen, []);
      assert.ok(boot.page.logged('error', '[boot] script load failed'));

      const banners = boot.banners();
      assert.equal(banners.length, 1);
      const lines = banners[0].textContent.split('\n');
      assert.equal(lines.length, 2);
      assert.match(lines[0], /^\[error\] script load failed: .+/);
      assert.ok(lines[0].includes(failing), 'the message names the script');
      assert.equal(lines[1], '  at index.html:0:0');
      assert.equal(banners[0].style.backgroundColor, 'rgb(127, 29, 29)');
    });
  }
});

test('with the renderer missing, the guest button still swaps the screens', async () => {
  const boot = await bootPage();
  for (const src of CHAIN.slice(0, -1)) await boot.serve(src);
  await boot.missing('./renderer.js');

  const login = boot.document.getElementById('loginScreen');
  const app = boot.document.getElementById('app');
  assert.equal(login.classList.contains('hidden'), false);
  assert.equal(app.classList.contains('hidden'), true);

  // A second wiring must not add a second handler.
  boot.page.run('wireEmergencyGuest()');
  boot.document.getElementById('btnGuestLogin').click();

  assert.equal(login.classList.contains('hidden'), true);
  assert.equal(app.classList.contains('hidden'), false);
  assert.equal(boot.page.lines('log').filter((l) => l === '[emergency] Guest button clicked').length, 1);
  assert.equal(boot.document.getElementById('btnGuestLogin').dataset.emergencyWired, '1');
});

test("the guest button's emergency path runs before the renderer's own guest handler", async () => {
  const boot = await bootPage();
  for (const src of CHAIN.slice(0, -1)) await boot.serve(src);
  await boot.serve('./renderer.js', STUB_RENDERER);

  boot.document.getElementById('btnGuestLogin').click();
  assert.equal(boot.window.guestClickSawLoginHidden, true);
});

test('every uncaught error adds its own banner at the top edge, the newer one last', async () => {
  const boot = await bootPage();
  const button = boot.document.getElementById('btnSettings');
  let n = 0;
  button.addEventListener('click', () => {
    n += 1;
    throw new boot.window.Error(`boom ${n}`);
  });

  button.click();
  button.click();

  const banners = boot.banners();
  assert.equal(banners.length, 2);
  assert.match(banners[0].textContent, /^\[error\] boom 1\n {2}at .+:\d+:\d+$/);
  assert.match(banners[1].textContent, /^\[error\] boom 2\n {2}at .+:\d+:\d+$/);
  assert.equal(banners[1].nextElementSibling, null, 'the newest banner is appended last, so it lies on top');
  for (const banner of banners) {
    assert.equal(banner.parentElement, boot.document.body);
    const s = banner.style;
    assert.deepEqual(
      [s.position, s.top, s.left, s.right, s.zIndex, s.color, s.whiteSpace, s.maxHeight, s.overflow],
      ['fixed', '0px', '0px', '0px', '99999', 'rgb(255, 255, 255)', 'pre-wrap', '40vh', 'auto'],
    );
  }
});

test('an unhandled rejection shows the stack, else the message, else the reason itself', async (t) => {
  const cases = [
    { name: 'plain text', reason: () => 'disk full', text: '[promise] disk full' },
    { name: 'error with a stack', reason: () => ({ stack: 'Error: nope\n    at f (x.js:1:2)', message: 'nope' }), text: '[promise] Error: nope\n    at f (x.js:1:2)' },
    { name: 'message only', reason: () => ({ message: 'no stack here' }), text: '[promise] no stack here' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const boot = await bootPage();
      const w = boot.window;
      w.dispatchEvent(new w.PromiseRejectionEvent('unhandledrejection', {
        promise: w.Promise.resolve(),
        reason: c.reason(),
      }));
      const banners = boot.banners();
      assert.equal(banners.length, 1);
      assert.equal(banners[0].textContent, c.text);
      assert.equal(banners[0].style.backgroundColor, 'rgb(154, 52, 18)');
    });
  }
});

// ---- the Sign Out entry's inline action ---------------------------------------

async function signedInPage({ googleLogout, closeAllConnections, withState = true } = {}) {
  const boot = await bootPage();
  const w = boot.window;
  const doc = boot.document;
  if (withState) {
    w.state = {
      hosts: [{ id: 'h_1' }],
      groups: [{ id: 'g_1' }],
      connections: [{ id: 'c1' }],
      terminals: new w.Map([['c1', {}]]),
    };
    w.keychainState = { keys: [{ id: 'k1' }] };
  }
  w.closeAllConnections = closeAllConnections || (() => {});
  w.api = { googleLogout: googleLogout || (async () => ({ success: true })) };

  doc.getElementById('loginScreen').classList.add('hidden');
  doc.getElementById('app').classList.remove('hidden');
  doc.getElementById('userAccountSection').classList.remove('hidden');
  doc.getElementById('userDropdown').classList.remove('hidden');
  doc.getElementById('connectionTabs').innerHTML = '<div class="connection-tab">a</div>';
  doc.getElementById('terminalsContainer').innerHTML = '<div class="terminal-wrapper"></div>';
  const google = doc.getElementById('btnGoogleLogin');
  google.disabled = true;
  google.textContent = 'Signing in...';
  return boot;
}

function screens(doc) {
  return {
    login: !doc.getElementById('loginScreen').classList.contains('hidden'),
    app: !doc.getElementById('app').classList.contains('hidden'),
  };
}

test('Sign Out empties the session, shows the login screen and restores the Google button', async () => {
  const order = [];
  const boot = await signedInPage({
    closeAllConnections: () => order.push('close'),
    googleLogout: async () => {
      order.push('logout');
      return { success: true };
    },
  });
  const w = boot.window;
  const doc = boot.document;
  const connections = w.state.connections;

  await w.signOutFromAccountMenu();

  assert.deepEqual(order, ['close', 'logout']);
  assert.deepEqual([w.state.hosts.length, w.state.groups.length, w.state.terminals.size], [0, 0, 0]);
  assert.equal(w.state.connections, connections, 'emptied in place');
  assert.equal(connections.length, 0);
  assert.equal(w.keychainState.keys.length, 0);
  assert.equal(doc.getElementById('connectionTabs').children.length, 0);
  assert.equal(doc.getElementById('terminalsContainer').children.length, 0);
  assert.deepEqual(screens(doc), { login: true, app: false });
  assert.ok(doc.getElementById('userAccountSection').classList.contains('hidden'));
  assert.ok(doc.getElementById('userDropdown').classList.contains('hidden'));

  const google = doc.getElementById('btnGoogleLogin');
  assert.equal(google.disabled, false);
  assert.equal(google.textContent.trim(), 'Sign in with Google');
  assert.ok(google.querySelector('svg'), 'the Google logo comes back before the label');
});

test('Sign Out goes on past a failing closeAllConnections and a missing page state', async () => {
  const boot = await signedInPage({
    withState: false,
    closeAllConnections: () => {
      throw new Error('tab gone');
    },
  });
  await boot.window.signOutFromAccountMenu();

  assert.ok(boot.page.logged('error', 'closeAllConnections error:'));
  assert.ok(boot.page.logged('error', 'state clear error:'));
  assert.equal(boot.page.logged('error', 'Logout error:'), false);
  assert.deepEqual(screens(boot.document), { login: true, app: false });
  assert.equal(boot.document.getElementById('btnGoogleLogin').disabled, false);
});

test('Sign Out whose store write fails still returns to the login screen', async () => {
  const boot = await signedInPage({
    googleLogout: async () => {
      throw new Error('store unavailable');
    },
  });
  await boot.window.signOutFromAccountMenu();

  assert.ok(boot.page.logged('error', 'Logout error:'));
  assert.deepEqual(screens(boot.document), { login: true, app: false });
  assert.equal(boot.window.state.hosts.length, 1, 'nothing after the failed step ran');
});

test('the Sign Out entry calls the inline action', () => {
  const { document } = new JSDOM(INDEX_HTML).window;
  assert.match(document.getElementById('btnLogout').getAttribute('onclick'), /\bwindow\.signOutFromAccountMenu\(\)/);
});
