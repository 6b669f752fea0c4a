'use strict';

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, installBrowserClipboard } = require('./load-page.js');
const { createFakePageApi, deferred } = require('./fake-page-api.js');

const STORE_BANNER_TEXT = "QuorvelDoda can't open its data file — saves won't survive reinstall. "
  + 'Restart the app, or run as admin if your AppData is locked.';

// Objects made inside the page come from another realm; compare as data.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function storeBanner(page) {
  return [...page.document.body.children].find((el) => el.textContent === STORE_BANNER_TEXT) || null;
}

function pageWithoutClipboardService() {
  const fake = createFakePageApi({ omit: ['clipboardManager'] });
  const page = loadPage({ fake });
  const browser = installBrowserClipboard(page.window, { text: 'from-browser' });
  return { page, fake, browser };
}

describe('outside the shell', () => {
  test('command helpers answer their neutral value with the "unavailable" error', async () => {
    const page = loadPage({ fake: null });
    const w = page.window;

    await assert.rejects(w.invoke('ssh_write', { connectionId: 'c1', data: 'x' }), /unavailable/);

    const record = await w.invokeOr('ssh_write', { connectionId: 'c1', data: 'x' }, { success: false });
    assert.equal(record.success, false);
    assert.match(record.error, /core is unavailable/);
    assert.equal(await w.invokeOr('local_get_home', {}, ''), '');
    assert.deepEqual(plain(await w.invokeOr('serial_list_ports', {}, [])), []);
  });

  test('subscriptions resolve to a harmless unsubscribe and never fire', async () => {
    const page = loadPage({ fake: null });
    const unlisten = await page.window.listen('ssh-data-c1', () => assert.fail('no events outside the shell'));
    assert.equal(typeof unlisten, 'function');
    unlisten();
    const unsubscribe = page.window.subscribeEvent('ssh-data-c1', () => assert.fail('no events'));
    await page.settle();
    unsubscribe();
  });

  test('the clipboard functions use the browser clipboard', async () => {
    const page = loadPage({ fake: null });
    const browser = installBrowserClipboard(page.window, { text: 'browser text' });
    assert.equal(await page.window.readText(), 'browser text');
    await page.window.writeText('copied');
    assert.deepEqual(browser.writes, ['copied']);
  });

  test('getStore answers the local-storage store at once, without a banner', async () => {
    const page = loadPage({ fake: null });
    const opened = await page.window.getStore();
    assert.equal(page.clock.delays.length, 0);
    assert.equal(storeBanner(page), null);
    await opened.set('hosts', [{ id: 'h1' }]);
    assert.equal(page.window.localStorage.getItem('quorvel:hosts'), '[{"id":"h1"}]');
    assert.equal(page.window.store, opened);
  });

  test('the load line says the page API object is missing', () => {
    const page = loadPage({ fake: null });
    assert.ok(page.logged('warn', 'page API object missing'));
  });
});

describe('invoke and listen', () => {
  test('invoke passes the command and its arguments through and answers unchanged', async () => {
    const page = loadPage();
    page.fake.on('sftp_list', (args) => ({ success: true, files: [args.path] }));
    const answer = await page.window.invoke('sftp_list', { connectionId: 'c1', path: '/tmp' });
    assert.deepEqual(plain(answer), { success: true, files: ['/tmp'] });
    assert.deepEqual(page.fake.calls, [{ cmd: 'sftp_list', args: { connectionId: 'c1', path: '/tmp' } }]);
    assert.ok(page.logged('log', 'page API object present'));
  });

  test('invoke rejects with the core text unchanged', async () => {
    const page = loadPage();
    page.fake.fail('sftp_mkdir', 'Permission denied (13)');
    await assert.rejects(page.window.invoke('sftp_mkdir', {}), (err) => err === 'Permission denied (13)');
  });

  test('a shell call that throws synchronously still becomes a rejection', async () => {
    const page = loadPage({
      pageApi: { core: { invoke() { throw new Error('bridge torn down'); } } },
    });
    const answer = await page.window.invokeOr('ssh_write', {}, { success: false });
    assert.deepEqual(plain(answer), { success: false, error: 'bridge torn down' });
  });
});

describe('method helpers', () => {
  test('errorText reduces any rejection to text', () => {
    const page = loadPage();
    const cases = [
      ['plain text', 'plain text'],
      [new page.window.Error('from an Error'), 'from an Error'],
      [{ message: 'message member' }, 'message member'],
      [{ code: 7 }, '{"code":7}'],
      [42, '42'],
      [undefined, 'undefined'],
    ];
    for (const [input, expected] of cases) assert.equal(page.window.errorText(input), expected);
  });

  test('invokeOr answers the neutral value of the expected shape on a rejection', async () => {
    const page = loadPage();
    page.fake.fail('cmd', 'it broke');
    const cases = [
      [{ success: false, files: [] }, { success: false, files: [], error: 'it broke' }],
      [{ nodePresent: false, claudePresent: false }, { nodePresent: false, claudePresent: false, error: 'it broke' }],
      [[], []],
      ['', ''],
      [null, null],
      [(text) => [{ host: '*', error: text }], [{ host: '*', error: 'it broke' }]],
    ];
    for (const [neutral, expected] of cases) {
      assert.deepEqual(plain(await page.window.invokeOr('cmd', {}, neutral)), expected);
    }
    assert.equal(await page.window.invokeOr('cmd', {}, undefined), undefined);
  });

  test('invokeOr hands out a fresh neutral value to every caller', async () => {
    const page = loadPage();
    page.fake.fail('session_log_list', 'nope');
    const neutral = [];
    const first = await page.window.invokeOr('session_log_list', {}, neutral);
    first.push('leaked');
    assert.deepEqual(plain(await page.window.invokeOr('session_log_list', {}, neutral)), []);
    assert.deepEqual(neutral, []);
  });

  test('invokeOr record, reshape and log options', async () => {
    const page = loadPage();
    const w = page.window;
    page.fake.reply('ssh_connect', 'not a record');
    page.fake.reply('local_terminal_spawn', null);
    page.fake.reply('sftp_list', [{ name: 'a' }]);
    page.fake.fail('ssh_write', 'channel closed');

    const invalid = { success: false, error: 'Invalid response from backend' };
    assert.deepEqual(plain(await w.invokeOr('ssh_connect', {}, { success: false }, { record: true })), invalid);
    assert.deepEqual(plain(await w.invokeOr('local_terminal_spawn', {}, { success: false }, { record: true })), invalid);

    const reshaped = await w.invokeOr('sftp_list', {}, { success: false, files: [] }, {
      reshape: (files) => ({ success: true, files }),
    });
    assert.deepEqual(plain(reshaped), { success: true, files: [{ name: 'a' }] });

    const broken = await w.invokeOr('sftp_list', {}, { success: false, files: [] }, {
      reshape: () => { throw new Error('unexpected listing'); },
    });
    assert.deepEqual(plain(broken), { success: false, files: [], error: 'unexpected listing' });

    await w.invokeOr('ssh_write', {}, { success: false });
    assert.equal(page.lines('error').length, 0, 'silent unless asked to log');
    await w.invokeOr('ssh_write', {}, { success: false }, { log: true });
    assert.deepEqual(page.lines('error'), ['[ssh_write] channel closed']);
  });

  test('invokeOrThrow throws the core text where invokeOr resolves a failure record', async () => {
    const page = loadPage();
    page.fake.fail('ask_agent_for_script', 'agent CLI not found');
    page.fake.fail('sftp_mkdir', 'agent CLI not found');
    await assert.rejects(page.window.invokeOrThrow('ask_agent_for_script', { prompt: 'x' }), (err) => {
      assert.ok(err instanceof page.window.Error);
      assert.equal(err.message, 'agent CLI not found');
      return true;
    });
    assert.deepEqual(plain(await page.window.invokeOr('sftp_mkdir', {}, { success: false })),
      { success: false, error: 'agent CLI not found' });
  });

  test('invokeAndForget returns at once and swallows a rejection', async () => {
    const page = loadPage();
    const answer = deferred();
    page.fake.on('ssh_write_fast', () => answer.promise);
    assert.equal(page.window.invokeAndForget('ssh_write_fast', { connectionId: 'c1', data: 'k' }), undefined);
    assert.equal(page.fake.callsOf('ssh_write_fast').length, 1);
    answer.reject('socket gone');
    await page.settle(); // an unhandled rejection here would fail the test run
  });

  test('callService answers the fallback and logs under its label on failure', async () => {
    const page = loadPage();
    const ok = await page.window.callService('[shell] open failed:', () => 'opened', false);
    assert.equal(ok, 'opened');
    const failed = await page.window.callService('[shell] open failed:', () => {
      throw new Error('refused');
    }, (text) => ({ success: false, error: text }));
    assert.deepEqual(plain(failed), { success: false, error: 'refused' });
    assert.ok(page.logged('warn', '[shell] open failed:'));
  });
});

describe('subscriptions', () => {
  test('the callback gets each payload, or no argument when asked, until unsubscribed', async () => {
    const page = loadPage();
    const data = [];
    const closes = [];
    const stopData = page.window.subscribeEvent('ssh-data-c1', (payload) => data.push(payload));
    const stopClose = page.window.subscribeEvent('ssh-close-c1', (...args) => closes.push(args.length), { payload: false });
    await page.settle();

    page.fake.emit('ssh-data-c1', 'hello');
    page.fake.emit('ssh-data-c2', 'other connection');
    page.fake.emit('ssh-close-c1', { ignored: true });
    assert.deepEqual(data, ['hello']);
    assert.deepEqual(closes, [0]);

    stopData();
    page.fake.emit('ssh-data-c1', 'after');
    await page.settle();
    assert.deepEqual(data, ['hello']);
    assert.equal(page.fake.listenerCount('ssh-data-c1'), 0);
    assert.equal(page.window.eventListeners.has('ssh-data-c1'), false);
    assert.equal(page.window.eventListeners.has('ssh-close-c1'), true);
    stopClose();
  });

  test('unsubscribing before the subscription resolved still ends it once it does', async () => {
    const page = loadPage();
    const release = page.fake.holdListens();
    const seen = [];
    const unsubscribe = page.window.subscribeEvent('terminal-data-t1', (payload) => seen.push(payload));
    assert.ok(page.window.eventListeners.get('terminal-data-t1') instanceof page.window.Promise);

    unsubscribe();
    assert.equal(page.window.eventListeners.has('terminal-data-t1'), false);
    release();
    await page.settle();

    assert.equal(page.fake.listenerCount('terminal-data-t1'), 0);
    assert.equal(page.fake.unlistened.length, 1);
    page.fake.emit('terminal-data-t1', 'late');
    assert.deepEqual(seen, []);
  });

  test('eventListeners keeps the latest subscription of a name', async () => {
    const page = loadPage();
    const stopOld = page.window.subscribeEvent('claude-setup-log', () => {});
    const stopNew = page.window.subscribeEvent('claude-setup-log', () => {});
    const latest = page.window.eventListeners.get('claude-setup-log');
    stopOld();
    assert.equal(page.window.eventListeners.get('claude-setup-log'), latest);
    stopNew();
    assert.equal(page.window.eventListeners.has('claude-setup-log'), false);
    await page.settle();
    assert.equal(page.fake.listenerCount('claude-setup-log'), 0);
  });

  test('a failing subscription is not reported', async () => {
    const page = loadPage();
    page.fake.listenFailure = 'event plugin missing';
    const unsubscribe = page.window.subscribeEvent('ssh-ready-c1', () => assert.fail('never'));
    await page.settle();
    unsubscribe();
    await page.settle();
    assert.equal(page.lines('error').length, 0);
  });
});

describe('clipboard', () => {
  test('readText turns the service answer into text and leaves the browser alone', async () => {
    const cases = [
      ['plain', 'plain'],
      [{ plainText: { label: null, text: 'inner' } }, 'inner'],
      [42, ''],
      [null, ''],
      [{ plainText: 'not a record' }, ''],
    ];
    for (const [answer, expected] of cases) {
      const { page, fake, browser } = pageWithoutClipboardService();
      fake.reply('plugin:clipboard-manager|read_text', answer);
      assert.equal(await page.window.readText(), expected, JSON.stringify(answer));
      assert.equal(browser.reads, 0);
      assert.equal(fake.callsOf('plugin:clipboard-manager|read_text').length, 1);
    }
  });

  test('readText prefers the service page object and falls back when it fails', async () => {
    const fake = createFakePageApi();
    const page = loadPage({ fake });
    fake.clipboard.text = 'from service object';
    assert.equal(await page.window.readText(), 'from service object');
    assert.equal(fake.calls.length, 0);

    fake.clipboard.readFailure = 'no reader';
    fake.reply('plugin:clipboard-manager|read_text', 'from command');
    assert.equal(await page.window.readText(), 'from command');
  });

  test('readText uses the browser only when the command rejects, else answers \'\'', async () => {
    const { page, fake, browser } = pageWithoutClipboardService();
    fake.fail('plugin:clipboard-manager|read_text', 'not allowed');
    assert.equal(await page.window.readText(), 'from-browser');

    browser.readFailure = 'denied';
    assert.equal(await page.window.readText(), '');
    assert.equal(await page.window.api.clipboardReadText(), '');
    const line = page.lines('warn').find((l) => l.startsWith('[clipboard] readText failed:'));
    assert.ok(line && line.includes('not allowed') && line.includes('denied'), line);
  });

  test('writeText tries the argument shapes in order and stops at the first accepted', async () => {
    const shapes = [
      { data: { plainText: { label: null, text: 'T' } } },
      { label: null, text: 'T' },
      { text: 'T' },
    ];
    for (let accepted = 0; accepted < shapes.length; accepted++) {
      const { page, fake, browser } = pageWithoutClipboardService();
      fake.on('plugin:clipboard-manager|write_text', (args) => {
        if (JSON.stringify(args) !== JSON.stringify(shapes[accepted])) throw 'unknown variant';
        return null;
      });
      await page.window.writeText('T');
      const calls = fake.callsOf('plugin:clipboard-manager|write_text').map((c) => c.args);
      assert.deepEqual(calls, shapes.slice(0, accepted + 1));
      assert.deepEqual(browser.writes, []);
      assert.equal(page.lines('warn').length, 0);
    }
  });

  test('writeText falls back to the browser, and logs both failures when that fails too', async () => {
    const { page, fake, browser } = pageWithoutClipboardService();
    let n = 0;
    fake.on('plugin:clipboard-manager|write_text', () => {
      n++;
      throw `rejected shape ${n}`;
    });
    await page.window.writeText('via browser');
    assert.deepEqual(browser.writes, ['via browser']);
    assert.equal(page.lines('warn').length, 0);

    browser.writeFailure = 'document not focused';
    assert.equal(await page.window.writeText('lost'), undefined);
    const line = page.lines('warn').find((l) => l.startsWith('[clipboard] writeText failed:'));
    assert.ok(line && line.includes('rejected shape 6') && line.includes('document not focused'), line);
  });

  test('writeText uses the service page object when it works', async () => {
    const fake = createFakePageApi();
    const page = loadPage({ fake });
    await page.window.writeText('direct');
    assert.deepEqual(fake.clipboard.writes, ['direct']);
    assert.equal(fake.calls.length, 0);
  });

  test('clipboardWriteText resolves with nothing when every way fails', async () => {
    const fake = createFakePageApi();
    const page = loadPage({ fake });
    fake.clipboard.writeFailure = 'service object broken';
    fake.fail('plugin:clipboard-manager|write_text', 'not allowed');
    installBrowserClipboard(page.window, { writeFailure: 'denied' });
    assert.equal(await page.window.api.clipboardWriteText('x'), undefined);

    const noClipboard = loadPage({ fake: null }); // and no browser clipboard at all
    assert.equal(await noClipboard.window.api.clipboardWriteText('x'), undefined);
    assert.equal(await noClipboard.window.api.clipboardReadText(), '');
  });
});

describe('store path', () => {
  test('resolveStorePath joins the data folder, or falls back to the bare name', async () => {
    const page = loadPage();
    assert.equal(await page.window.resolveStorePath(), `${page.fake.appDataDir}/quorvel-data.json`);

    page.fake.pathFailure = 'unknown folder';
    assert.equal(await page.window.resolveStorePath(), 'quorvel-data.json');
    assert.ok(page.logged('warn', 'unknown folder'));

    const noPath = loadPage({ fake: createFakePageApi({ omit: ['path'] }) });
    assert.equal(await noPath.window.resolveStorePath(), 'quorvel-data.json');
  });
});

describe('getStore', () => {
  test('opens the file once and answers the same store to every caller', async () => {
    const page = loadPage();
    page.fake.writeFile('quorvel-data.json', { settings: { fontSize: 14 } });
    const [a, b] = await Promise.all([page.window.getStore(), page.window.getStore()]);
    const c = await page.window.getStore();
    assert.equal(a, b);
    assert.equal(a, c);
    assert.equal(page.window.store, a);
    assert.deepEqual(page.fake.storeLoads, [`${page.fake.appDataDir}/quorvel-data.json`]);
    assert.deepEqual(plain(await a.get('settings')), { fontSize: 14 });
    assert.ok(page.logged('log', `[store] opening ${page.fake.appDataDir}/quorvel-data.json`));
  });

  test('two failed attempts, then the file opens after waits of 200 and 400 ms', async () => {
    const page = loadPage();
    page.fake.failStoreLoads(2, 'file locked');
    let answered = null;
    page.window.getStore().then((s) => { answered = s; });

    await page.settle();
    assert.equal(page.fake.storeLoads.length, 1);
    await page.clock.advance(199);
    assert.equal(page.fake.storeLoads.length, 1, 'no retry before 200 ms');
    await page.clock.advance(1);
    assert.equal(page.fake.storeLoads.length, 2);
    await page.clock.advance(399);
    assert.equal(page.fake.storeLoads.length, 2, 'no retry before a further 400 ms');
    await page.clock.advance(1);

    assert.equal(page.fake.storeLoads.length, 3);
    assert.deepEqual(page.clock.delays, [200, 400]);
    assert.ok(answered && typeof answered.save === 'function');
    await answered.set('hosts', []);
    await answered.save();
    assert.deepEqual(page.fake.readFile('quorvel-data.json'), { hosts: [] }, 'the file store, not local storage');
    assert.equal(storeBanner(page), null);
    assert.ok(!page.lines().some((l) => l.includes('permanent')));
    assert.ok(page.logged('log', 'attempt 2'));
  });

  test('five failures: about 3 s of waits, then the banner and the local-storage store', async () => {
    const page = loadPage();
    page.fake.failStoreLoads(Infinity, 'access denied');
    let answered = null;
    page.window.getStore().then((s) => { answered = s; });

    await page.clock.advance(2999);
    assert.equal(answered, null, 'still waiting after the fifth failure');
    assert.equal(storeBanner(page), null);
    await page.clock.advance(1);

    assert.equal(page.fake.storeLoads.length, 5);
    assert.deepEqual(page.clock.delays.slice(0, 5), [200, 400, 600, 800, 1000]);
    assert.ok(answered);
    assert.ok(page.lines('error').some((l) => l.includes('permanent failure after 5 attempts') && l.includes('access denied')));

    const banner = storeBanner(page);
    assert.ok(banner, 'banner shown');
    const { style } = banner;
    assert.equal(style.position, 'fixed');
    assert.equal(style.top, '8px');
    assert.equal(style.zIndex, '999999');
    assert.equal(style.maxWidth, '560px');
    assert.equal(style.fontSize, '12.5px');
    assert.equal(style.fontWeight, '600');
    assert.equal(style.textAlign, 'center');
    assert.match(style.background, /rgba\(248,\s*113,\s*113,\s*0\.95\)/);

    await answered.set('settings', { theme: 'dark' });
    assert.equal(page.window.localStorage.getItem('quorvel:settings'), '{"theme":"dark"}');
    assert.equal(await page.window.getStore(), answered);
    assert.equal(page.fake.storeLoads.length, 5, 'the fallback is kept for the page life');

    await page.clock.advance(14999);
    assert.ok(storeBanner(page), 'banner still shown just before 15 s');
    await page.clock.advance(1);
    assert.equal(storeBanner(page), null, 'banner removed after 15 s');
  });
});

describe('local-storage store', () => {
  test('get, set and save keep JSON entries under the "quorvel:" prefix', async () => {
    const page = loadPage({ fake: null });
    const s = await page.window.getStore();
    assert.equal(await s.get('groups'), null);
    await s.set('groups', [{ id: 'g1', name: 'Prod' }]);
    assert.deepEqual(plain(await s.get('groups')), [{ id: 'g1', name: 'Prod' }]);
    assert.equal(await s.save(), undefined);

    page.window.localStorage.setItem('quorvel:broken', '{not json');
    await assert.rejects(s.get('broken'));
  });
});

describe('migration from local storage', () => {
  function pageWithLeftovers(entries, fileContent) {
    const fake = createFakePageApi();
    if (fileContent) fake.writeFile('quorvel-data.json', fileContent);
    return loadPage({
      fake,
      beforeScripts(window) {
        for (const [name, value] of Object.entries(entries)) window.localStorage.setItem(name, value);
      },
    });
  }

  test('moves keys absent from the file, saves, and removes every collected entry', async () => {
    const page = pageWithLeftovers({
      'quorvel:hosts': '[{"id":"h1"}]',
      'quorvel:settings': '{"theme":"light"}',
      'quorvel:authState': '{not json',
      'other-app': 'kept',
    }, { settings: { theme: 'dark' }, groups: null });

    const s = await page.window.getStore();
    assert.deepEqual(page.fake.readFile('quorvel-data.json'), {
      settings: { theme: 'dark' },
      groups: null,
      hosts: [{ id: 'h1' }],
    });
    assert.equal(page.fake.saves, 1);
    assert.deepEqual(plain(await s.get('hosts')), [{ id: 'h1' }]);
    const ls = page.window.localStorage;
    assert.equal(ls.getItem('quorvel:hosts'), null);
    assert.equal(ls.getItem('quorvel:settings'), null, 'skipped entries go too');
    assert.equal(ls.getItem('quorvel:authState'), null);
    assert.equal(ls.getItem('other-app'), 'kept');
    assert.ok(page.logged('warn', 'authState'));
  });

  test('a file null counts as absent', async () => {
    const page = pageWithLeftovers({ 'quorvel:groups': '[{"id":"g1"}]' }, { groups: null });
    await page.window.getStore();
    assert.deepEqual(page.fake.readFile('quorvel-data.json'), { groups: [{ id: 'g1' }] });
  });

  test('when the file already holds every key nothing is saved and the entries stay', async () => {
    const page = pageWithLeftovers(
      { 'quorvel:hosts': '[{"id":"stale"}]', 'quorvel:settings': '{}' },
      { hosts: [], settings: false },
    );
    await page.window.getStore();
    assert.equal(page.fake.saves, 0);
    assert.deepEqual(page.fake.readFile('quorvel-data.json'), { hosts: [], settings: false });
    assert.equal(page.window.localStorage.getItem('quorvel:hosts'), '[{"id":"stale"}]');
    assert.equal(page.window.localStorage.getItem('quorvel:settings'), '{}');
  });

  test('a failed save keeps the entries and the opened store is still used', async () => {
    const page = pageWithLeftovers({ 'quorvel:hosts': '[{"id":"h1"}]' });
    page.fake.storeFaults.save = 'disk full';
    const s = await page.window.getStore();
    assert.equal(s, page.window.store);
    assert.equal(typeof s.reload, 'function', 'the file store');
    assert.equal(page.window.localStorage.getItem('quorvel:hosts'), '[{"id":"h1"}]');
    assert.ok(page.logged('warn', 'disk full'));
  });

  test('nothing to move: no save', async () => {
    const page = pageWithLeftovers({ unrelated: '1' });
    await page.window.getStore();
    assert.equal(page.fake.saves, 0);
  });
});

describe('store keys', () => {
  test('readStoreKey replaces absent and empty-ish values by a fresh default', async () => {
    const page = loadPage();
    page.fake.writeFile('quorvel-data.json', {
      hostMemory: {},
      hosts: false,
      count: 0,
      name: '',
      groups: null,
      keychain: [{ id: 'k1' }],
    });
    const cases = [
      ['hostMemory', [], {}],
      ['hosts', [], []],
      ['count', [], []],
      ['name', 'dflt', 'dflt'],
      ['groups', [], []],
      ['missing', { a: 1 }, { a: 1 }],
      ['keychain', [], [{ id: 'k1' }]],
    ];
    for (const [key, dflt, expected] of cases) {
      assert.deepEqual(plain(await page.window.readStoreKey(key, dflt)), expected, key);
    }
    const shared = [];
    (await page.window.readStoreKey('missing', shared)).push('x');
    assert.deepEqual(shared, []);
  });

  test('two overlapping updates of one key both land', async () => {
    const page = loadPage();
    const firstMayFinish = deferred();
    const savesSeenBySecond = [];

    const first = page.window.updateStoreKey('hosts', [], async (hosts) => {
      await firstMayFinish.promise;
      return [...hosts, 'h1'];
    });
    const second = page.window.updateStoreKey('hosts', [], (hosts) => {
      savesSeenBySecond.push(page.fake.saves);
      return [...hosts, 'h2'];
    });

    await page.settle();
    assert.deepEqual(savesSeenBySecond, [], 'the second change waits for the first');
    firstMayFinish.resolve();
    assert.deepEqual(plain(await first), ['h1']);
    assert.deepEqual(plain(await second), ['h1', 'h2']);
    assert.deepEqual(savesSeenBySecond, [1], 'started only after the first change was saved');
    assert.deepEqual(page.fake.readFile('quorvel-data.json'), { hosts: ['h1', 'h2'] });
  });

  test('changes of different keys do not wait for each other', async () => {
    const page = loadPage();
    const hold = deferred();
    const slow = page.window.updateStoreKey('hosts', [], async (v) => {
      await hold.promise;
      return [...v, 'h'];
    });
    await page.window.updateStoreKey('groups', [], (v) => [...v, 'g']);
    assert.deepEqual(page.fake.readFile('quorvel-data.json'), { groups: ['g'] });
    hold.resolve();
    await slow;
    assert.deepEqual(page.fake.readFile('quorvel-data.json'), { groups: ['g'], hosts: ['h'] });
  });

  test('a failing change rejects that call only; the next change of the key runs', async () => {
    const page = loadPage();
    const w = page.window;
    const failures = [
      ['mutate throws', () => w.updateStoreKey('hosts', [], () => { throw new w.Error('bad host'); }), /bad host/],
      ['save fails', () => {
        page.fake.failStoreOpOnce('save', 'disk full');
        return w.updateStoreKey('hosts', [], (v) => [...v, 'unsaved']);
      }, (err) => err === 'disk full'],
      ['get fails', () => {
        page.fake.failStoreOpOnce('get', 'read error');
        return w.updateStoreKey('hosts', [], (v) => v);
      }, (err) => err === 'read error'],
    ];
    for (const [name, start, expected] of failures) {
      const failing = start();
      // Queued behind the failing change, before it has failed.
      const after = w.updateStoreKey('hosts', [], (v) => v.filter((h) => h !== 'unsaved').concat(name));
      await assert.rejects(failing, expected, name);
      assert.ok((await after).includes(name), name);
    }
    assert.deepEqual(page.fake.readFile('quorvel-data.json'), {
      hosts: ['mutate throws', 'save fails', 'get fails'],
    });
  });

  test('a mutate that changes the value in place and returns nothing is kept', async () => {
    const page = loadPage();
    const saved = await page.window.updateStoreKey('hostMemory', {}, (memory) => {
      memory.h1 = { os: 'linux' };
    });
    assert.deepEqual(plain(saved), { h1: { os: 'linux' } });
    assert.deepEqual(page.fake.readFile('quorvel-data.json'), { hostMemory: { h1: { os: 'linux' } } });
  });

  test('updateStoreKey works on the local-storage store outside the shell', async () => {
    const page = loadPage({ fake: null });
    await page.window.updateStoreKey('commandHistory', [], (list) => [...list, 'ls']);
    await page.window.updateStoreKey('commandHistory', [], (list) => [...list, 'pwd']);
    assert.equal(page.window.localStorage.getItem('quorvel:commandHistory'), '["ls","pwd"]');
  });
});
