'use strict';
// The page shell in the real window: the login gate, view switching, the
// shared dialogs and toasts, the main menu and About dialog, and the page's
// own window buttons under a window manager. One launch, steps in order:
// each step starts from where the previous one left the page, and the last
// one closes the window.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { By, Key } = require('selenium-webdriver');
const {
  launch,
  pageValue,
  waitInPage,
  invoke,
  waitFor,
  isAlive,
  xdotool,
  ensureWindowManager,
  findWindow,
  windowGeometry,
} = require('./harness');
const { passVaultSetup, waitWired } = require('./flows');

const VERSION = require('../../package.json').version;

// What the page shows: the active view(s), view tabs and sidebar entries.
// Runs in the page, so it must stand on its own.
function shellMarks() {
  const pick = (selector, read) => Array.from(document.querySelectorAll(selector)).map(read);
  return {
    views: pick('#mainContent > .view.active', (el) => el.id),
    tabs: pick('.app-tab.active', (el) => el.dataset.view),
    nav: pick('.nav-item.active', (el) => el.dataset.section),
    currentView: window.state.currentView,
  };
}

describe('the page shell in the real window', () => {
  let app;
  let stopWm;
  let win;
  let s; // the WebDriver session

  const byId = (id) => s.findElement(By.id(id));
  const click = async (locator) => (await s.findElement(locator)).click();
  const press = (...keys) => s.actions().sendKeys(...keys).perform();
  const hasClass = (id, cls) =>
    pageValue(s, (i, c) => document.getElementById(i).classList.contains(c), id, cls);
  const waitClass = (id, cls, present) =>
    waitInPage(
      s,
      (i, c, want) => document.getElementById(i).classList.contains(c) === want,
      { what: `#${id} ${present ? 'to gain' : 'to lose'} .${cls}` },
      id,
      cls,
      present
    );
  const windowCall = async (cmd) => {
    const r = await invoke(s, `plugin:window|${cmd}`);
    assert.equal(r.ok, true, `${cmd}: ${r.error}`);
    return r.value;
  };
  const waitWindow = (cmd, expected) =>
    waitFor(async () => (await windowCall(cmd)) === expected, { what: `${cmd} to answer ${expected}` });

  before(async () => {
    stopWm = await ensureWindowManager();
    app = await launch({ recordExit: true });
    s = app.session;
    win = await findWindow();
  });
  after(async () => {
    try {
      if (app) await app.stop();
    } finally {
      if (stopWm) await stopWm();
    }
  });

  it('shows the login screen at start, with the application frame hidden', async () => {
    // The start-up has answered once the login buttons are wired.
    await waitInPage(s, () => window.loginListenersSetup === true, { what: 'the login buttons to be wired' });
    assert.equal(await byId('loginScreen').isDisplayed(), true);
    assert.equal(await byId('app').isDisplayed(), false);
    assert.equal(await byId('btnGuestLogin').getText(), 'Continue as Guest');
  });

  it('"Continue as Guest" leads to the hosts view and stores the guest record', async () => {
    await byId('btnGuestLogin').click();
    await passVaultSetup(s);
    await waitWired(s);
    assert.equal(await byId('loginScreen').isDisplayed(), false);
    assert.equal(await byId('app').isDisplayed(), true);
    assert.equal(await byId('hostsView').isDisplayed(), true);
    assert.deepEqual(await pageValue(s, shellMarks), {
      views: ['hostsView'],
      tabs: ['hosts'],
      nav: ['hosts'],
      currentView: 'hosts',
    });
    const stored = await pageValue(s, () => window.readStoreKey('authState', null));
    assert.deepEqual(stored, { isAuthenticated: false, isGuest: true, user: null, lastSync: null });
  });

  it('switches views from the sidebar and the view tabs', async () => {
    // Each step moves away from the view the previous one showed.
    const steps = [
      { click: ['nav', 'sftp'], view: 'sftpView', tabs: ['sftp'], nav: ['sftp'] },
      { click: ['nav', 'keychain'], view: 'keychainView', tabs: [], nav: ['keychain'] },
      { click: ['nav', 'portforwards'], view: 'portForwardsView', tabs: [], nav: ['portforwards'] },
      { click: ['nav', 'history'], view: 'historyView', tabs: [], nav: ['history'] },
      { click: ['nav', 'hosts'], view: 'hostsView', tabs: ['hosts'], nav: ['hosts'] },
      { click: ['tab', 'sftp'], view: 'sftpView', tabs: ['sftp'], nav: ['sftp'] },
      { click: ['nav', 'keychain'], view: 'keychainView', tabs: [], nav: ['keychain'] },
      { click: ['tab', 'hosts'], view: 'hostsView', tabs: ['hosts'], nav: ['hosts'] },
    ];
    let previous = 'hostsView';
    for (const step of steps) {
      const [kind, name] = step.click;
      const label = `${kind} ${name}`;
      await click(By.css(kind === 'nav' ? `.nav-item[data-section="${name}"]` : `.app-tab[data-view="${name}"]`));
      await waitInPage(s, (id) => document.getElementById(id).classList.contains('active'), { what: label }, step.view);
      const section = { hostsView: 'hosts', sftpView: 'sftp', keychainView: 'keychain', portForwardsView: 'portforwards', historyView: 'history' };
      assert.deepEqual(
        await pageValue(s, shellMarks),
        { views: [step.view], tabs: step.tabs, nav: step.nav, currentView: section[step.view] },
        label
      );
      assert.equal(await byId(step.view).isDisplayed(), true, `${label}: ${step.view} shows`);
      assert.equal(await byId(previous).isDisplayed(), false, `${label}: ${previous} is gone`);
      previous = step.view;
    }
  });

  it('"AI Run Script" asks for its dialog and keeps the view and its highlight', async (t) => {
    await click(By.css('.nav-item[data-section="history"]'));
    await waitClass('historyView', 'active', true);
    // Count the calls of the opener the sidebar looks up at click time.
    const opener = await pageValue(s, () => {
      const original = window.openRunScriptMultiModal;
      window.__e2eRunScriptOpener = original;
      window.__e2eRunScriptCalls = 0;
      window.openRunScriptMultiModal = function (...args) {
        window.__e2eRunScriptCalls++;
        return original.apply(this, args);
      };
      return original.toString().replace(/\s+/g, ' ');
    });
    await click(By.css('.nav-item[data-section="run-script"]'));
    await waitInPage(s, () => window.__e2eRunScriptCalls === 1, { what: 'the run-script opener to be called' });
    assert.deepEqual(await pageValue(s, shellMarks), {
      views: ['historyView'],
      tabs: [],
      nav: ['history'],
      currentView: 'history',
    });
    // An opener with an empty body is the stand-in of the agent feature,
    // which is not in the page yet: then no dialog can open.
    if (/^(async )?function\s*\w*\s*\(\)\s*\{\s*\}$/.test(opener)) {
      t.diagnostic('openRunScriptMultiModal is still a placeholder: only the view and highlight are checked');
      assert.equal(await hasClass('runScriptMultiModal', 'active'), false);
    } else {
      await waitClass('runScriptMultiModal', 'active', true);
      await press(Key.ESCAPE);
      await waitClass('runScriptMultiModal', 'active', false);
    }
    await pageValue(s, () => {
      window.openRunScriptMultiModal = window.__e2eRunScriptOpener;
      delete window.__e2eRunScriptOpener;
      delete window.__e2eRunScriptCalls;
    });
  });

  it('opens About from the main menu with the running version, and Escape closes it', async () => {
    await byId('hamburgerMenu').click();
    await waitFor(() => byId('hamburgerDropdown').isDisplayed(), { what: 'the main menu to open' });
    await click(By.xpath("//button[contains(@class,'hamburger-menu-item')][normalize-space(.)='About QuorvelDoda']"));
    await waitClass('aboutModal', 'active', true);
    assert.equal(await byId('hamburgerDropdown').isDisplayed(), false, 'the menu closes behind its item');
    assert.equal(await byId('aboutVersion').isDisplayed(), true);
    // The label starts as a placeholder and is rewritten shortly after start.
    const expected = `Version ${VERSION}`;
    await waitFor(async () => (await byId('aboutVersion').getText()) === expected, {
      what: `the About dialog to read "${expected}"`,
    });
    await press(Key.ESCAPE);
    await waitClass('aboutModal', 'active', false);
    assert.equal(await byId('aboutModal').isDisplayed(), false);
  });

  it('closes an open feature dialog on Escape, sticky ones included', async () => {
    for (const id of ['groupModal', 'hostModal', 'settingsModal']) {
      await pageValue(s, (i) => document.getElementById(i).classList.add('active'), id);
      await waitFor(() => byId(id).isDisplayed(), { what: `${id} to show` });
      await press(Key.ESCAPE);
      await waitClass(id, 'active', false);
    }
  });

  it('shows a toast that goes away by itself', async () => {
    const message = 'Saved «web-01» & <b>done</b>';
    await pageValue(s, (m) => showNotification(m, 'success'), message);
    const toast = await waitFor(async () => (await s.findElements(By.css('#toast-container .toast.toast-success')))[0], {
      what: 'the toast to appear',
    });
    await waitFor(() => toast.isDisplayed(), { what: 'the toast to show' });
    assert.equal(await toast.getText(), message, 'the message is text, not markup');
    // Counted inside the page: an element handle taken from outside can go
    // stale between finding it and reading it while the toast leaves.
    await waitFor(() => pageValue(s, () => document.querySelectorAll('#toast-container .toast').length === 0), {
      what: 'the toast to go',
    });
  });

  it('answers the shared dialogs from the keyboard', async () => {
    const SETTLED = '(settled)';
    const cases = [
      { kind: 'alert', modal: 'confirmModal', focus: 'btnConfirmConfirm', cancelShown: false, keys: [Key.ENTER], want: SETTLED },
      { kind: 'confirm', modal: 'confirmModal', focus: 'btnConfirmConfirm', cancelShown: true, keys: [Key.ENTER], want: true },
      { kind: 'confirm', modal: 'confirmModal', focus: 'btnConfirmConfirm', cancelShown: true, keys: [Key.ESCAPE], want: false },
      { kind: 'prompt', modal: 'promptModal', focus: 'promptInput', keys: ['web-01 prod', Key.ENTER], want: 'web-01 prod' },
      { kind: 'prompt', modal: 'promptModal', focus: 'promptInput', value: 'kept', keys: ['x', Key.ESCAPE], want: null },
    ];
    for (const c of cases) {
      const label = `${c.kind} with ${c.keys.map((k) => (k === Key.ENTER ? 'Enter' : k === Key.ESCAPE ? 'Escape' : JSON.stringify(k))).join(' ')}`;
      await pageValue(
        s,
        (kind, value, settled) => {
          window.__e2eDialog = { settled: false };
          const open = {
            alert: () => showAlert('Heads up'),
            confirm: () => showConfirm('Delete host?'),
            prompt: () => showPrompt('Name it', value),
          }[kind];
          open().then(
            (v) => (window.__e2eDialog = { settled: true, value: v === undefined ? settled : v }),
            (e) => (window.__e2eDialog = { settled: true, error: String(e) })
          );
        },
        c.kind,
        c.value ?? '',
        SETTLED
      );
      await waitClass(c.modal, 'active', true);
      // Keys go where a user's would: to what the dialog focused.
      await waitInPage(s, (id) => document.activeElement && document.activeElement.id === id, { what: `${label}: focus` }, c.focus);
      if (c.cancelShown !== undefined) {
        assert.equal(await byId('btnCancelConfirm').isDisplayed(), c.cancelShown, `${label}: Cancel shown`);
      }
      await press(...c.keys);
      const answer = await waitInPage(s, () => window.__e2eDialog.settled && window.__e2eDialog, { what: `${label} to settle` });
      assert.deepEqual(answer, { settled: true, value: c.want }, label);
      assert.equal(await hasClass(c.modal, 'active'), false, `${label}: the dialog closed`);
    }
    await pageValue(s, () => {
      delete window.__e2eDialog;
    });
  });

  it('maximises, restores and minimises with the page window buttons', async () => {
    const [screenWidth, screenHeight] = xdotool('getdisplaygeometry').split(' ').map(Number);
    assert.equal(await windowCall('is_maximized'), false);
    const normal = windowGeometry(win);

    await byId('winMaximize').click();
    await waitWindow('is_maximized', true);
    await waitFor(
      () => {
        const g = windowGeometry(win);
        return g.x === 0 && g.y === 0 && g.width === screenWidth && g.height === screenHeight;
      },
      { what: 'the window to fill the screen' }
    );
    await waitInPage(s, () => document.body.classList.contains('window-maximized'), { what: 'the restore icon' });

    await byId('winMaximize').click();
    await waitWindow('is_maximized', false);
    let now = normal;
    await waitFor(
      () => {
        now = windowGeometry(win);
        return now.width === normal.width && now.height === normal.height;
      },
      { what: 'the normal size to come back' }
    ).catch(() => {});
    assert.deepEqual(now, normal);
    await waitInPage(s, () => !document.body.classList.contains('window-maximized'), { what: 'the maximise icon' });

    await byId('winMinimize').click();
    await waitWindow('is_minimized', true);
    xdotool('windowactivate', win); // the window manager maps it again
    await waitWindow('is_minimized', false);
  });

  it('closes with the page close button, and the program exits with 0', async () => {
    const pid = app.appPid();
    assert.ok(pid > 0, 'the program runs');
    // The window may be gone before the click's answer comes back.
    await byId('winClose')
      .click()
      .catch(() => {});
    await waitFor(() => !isAlive(pid), { what: 'the program to exit' });
    const code = await waitFor(() => app.exitStatus() !== null && { code: app.exitStatus() }, {
      timeout: 5000,
      what: 'the exit status',
    });
    assert.deepEqual(code, { code: 0 });
  });
});
