'use strict';
// The real program in its real window, driven through WebDriver. Sessions run
// one after another: each describe block owns its launch.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const {
  launch,
  makeHome,
  readLog,
  runInPage,
  invoke,
  waitFor,
  sleep,
  isAlive,
  xdotool,
  ensureWindowManager,
  findWindow,
  windowGeometry,
} = require('./harness');

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ACL = (key) => `Command ${key} not allowed by ACL`;

describe('commands, events and assets through the page', () => {
  let app;
  before(async () => {
    app = await launch();
  });
  after(async () => {
    if (app) await app.stop();
  });

  it('serves the page from its own scheme', async () => {
    assert.equal(await app.session.getCurrentUrl(), 'quorvel://app/index.html');
  });

  it('round-trips commands with their arguments and answers', async () => {
    const a = await invoke(app.session, 'generate_uuid');
    const b = await invoke(app.session, 'generate_uuid');
    assert.equal(a.ok, true, a.error);
    assert.match(a.value, UUID);
    assert.notEqual(a.value, b.value);

    const group = { id: 'g-e2e', name: 'Servers «prod» ✓', color: '#22d3ee' };
    const saved = await invoke(app.session, 'save_group', { group });
    assert.equal(saved.ok, true, saved.error);
    const listed = await invoke(app.session, 'get_groups');
    assert.equal(listed.ok, true, listed.error);
    assert.deepEqual(
      listed.value.map((g) => [g.id, g.name, g.color]),
      [[group.id, group.name, group.color]]
    );
    const deleted = await invoke(app.session, 'delete_group', { groupId: group.id });
    assert.equal(deleted.ok, true, deleted.error);
    assert.deepEqual((await invoke(app.session, 'get_groups')).value, []);
  });

  it('rejects unknown commands and bad arguments with text', async () => {
    const cases = [
      { cmd: 'no_such_command', args: {}, exact: 'command no_such_command not found' },
      { cmd: 'plugin_window_minimize', args: {}, exact: 'command plugin_window_minimize not found' },
      { cmd: 'delete_group', args: { groupId: 5 }, prefix: 'invalid args `groupId` for command `delete_group`' },
      { cmd: 'delete_group', args: {}, prefix: 'invalid args `groupId` for command `delete_group`' },
      { cmd: 'save_group', args: { group: 'not an object' }, prefix: 'invalid args `group` for command `save_group`' },
      { cmd: 'automation_emit', args: { name: 'e', count: -1, bytes: 1 }, prefix: 'invalid args `count`' },
    ];
    for (const c of cases) {
      const r = await invoke(app.session, c.cmd, c.args);
      assert.equal(r.ok, false, `${c.cmd} ${JSON.stringify(c.args)} should reject`);
      assert.equal(r.errorType, 'string', `${c.cmd} rejects with text, not an Error`);
      if (c.exact) assert.equal(r.error, c.exact);
      else assert.ok(r.error.startsWith(c.prefix), `${c.cmd}: got ${JSON.stringify(r.error)}`);
    }
  });

  it('refuses service keys outside the capability table with the ACL text', async () => {
    for (const key of [
      'plugin:window|maximize',
      'plugin:window|set_title',
      'plugin:shell|execute',
      'plugin:fs|write_file',
      'plugin:clipboard-manager|read_image',
      'plugin:window|',
    ]) {
      const r = await invoke(app.session, key, {});
      assert.deepEqual([r.ok, r.error], [false, ACL(key)], key);
    }
    // A granted key still runs, so the refusals above are the table's doing.
    const size = await invoke(app.session, 'plugin:window|inner_size');
    assert.equal(size.ok, true, size.error);
    assert.ok(size.value.width > 0 && size.value.height > 0, JSON.stringify(size.value));
  });

  it('delivers an event burst complete and in order', async () => {
    const count = 5000;
    const bytes = 100;
    const r = await runInPage(
      app.session,
      async (n, size) => {
        const got = [];
        let badData = 0;
        let finish;
        const all = new Promise((resolve) => (finish = resolve));
        const unlisten = await window.__QUORVEL__.event.listen('e2e-burst', (e) => {
          if (e.event !== 'e2e-burst' || e.payload.data !== 'x'.repeat(size)) badData++;
          got.push(e.payload.seq);
          if (got.length === n) finish();
        });
        const answer = await window.__QUORVEL__.core.invoke('automation_emit', { name: 'e2e-burst', count: n, bytes: size });
        await Promise.race([all, new Promise((resolve) => setTimeout(resolve, 20000))]);
        unlisten();
        const outOfOrder = got.findIndex((seq, i) => seq !== i);
        return { answer, received: got.length, outOfOrder, badData };
      },
      count,
      bytes
    );
    assert.equal(r.ok, true, r.error);
    assert.deepEqual(r.value, { answer: count, received: count, outOfOrder: -1, badData: 0 });
  });

  it('answers a missing asset with 404 and the page with 200 text/html and a CORS origin', async () => {
    const r = await runInPage(app.session, async () => {
      const missing = await fetch('/missing.js');
      const index = await fetch('/index.html');
      const body = await index.text();
      return {
        missing: missing.status,
        index: index.status,
        type: index.headers.get('content-type'),
        origin: index.headers.get('access-control-allow-origin'),
        looksLikeHtml: /<html/i.test(body),
      };
    });
    assert.equal(r.ok, true, r.error);
    assert.equal(r.value.missing, 404);
    assert.equal(r.value.index, 200);
    assert.match(r.value.type, /^text\/html\b/);
    assert.ok(r.value.origin, 'Access-Control-Allow-Origin is present');
    assert.equal(r.value.looksLikeHtml, true);
  });
});

describe('messages with a wrong key', () => {
  // Z85 of 16 bytes is 20 characters: the first wrong key has the real one's length.
  const WRONG_KEY = 'e2eWrongKey.0123456z';
  const CANARY = 'canaryWrongKeyGroup7731';
  let app;
  let replies;
  before(async () => {
    app = await launch();
    const group = { id: CANARY, name: CANARY, color: '#ff0000' };
    const messages = [
      { k: WRONG_KEY, t: 'invoke', c: 'save_group', a: { group } },
      { k: '', t: 'invoke', c: 'save_group', a: { group } },
      { t: 'invoke', c: 'save_group', a: { group } },
      { k: 12345, t: 'invoke', c: 'save_group', a: { group } },
      { k: WRONG_KEY + WRONG_KEY, t: 'invoke', c: 'save_group', a: { group } },
      { k: WRONG_KEY, t: 'ready' },
    ];
    const r = await runInPage(
      app.session,
      async (list) => {
        const channel = window.webkit.messageHandlers.quorvel;
        const out = [];
        for (const m of list) {
          try {
            out.push({ resolved: await channel.postMessage(JSON.stringify(m)) });
          } catch (e) {
            out.push({ rejected: String((e && e.message) || e) });
          }
        }
        return out;
      },
      messages
    );
    assert.equal(r.ok, true, r.error);
    replies = r.value;
  });
  after(async () => {
    if (app) await app.stop();
  });

  it('refuses each of them', () => {
    assert.deepEqual(
      replies,
      replies.map(() => ({ rejected: 'message refused' }))
    );
  });

  it('dispatches nothing', async () => {
    const groups = await invoke(app.session, 'get_groups');
    assert.deepEqual(groups, { ok: true, value: [] });
  });

  it('writes neither the key nor the message to the log or the output', async () => {
    await app.quitSession(); // the program has ended: its log and output are complete
    const log = readLog(app.home);
    assert.match(log, /started/, 'the log file was written');
    assert.match(app.output, /started/, "the program's output was captured");
    for (const [where, text] of [['log', log], ['output', app.output]]) {
      for (const secret of [WRONG_KEY, CANARY, 'save_group']) {
        assert.ok(!text.includes(secret), `${where} mentions ${secret}`);
      }
    }
  });
});

describe('the store across a restart', () => {
  let app;
  const value = { theme: 'dark', hosts: [{ id: 'h1', port: 22 }], note: 'ünïcødé' };
  before(async () => {
    app = await launch();
  });
  after(async () => {
    if (app) await app.stop();
  });

  it('keeps what one session saved for the next, in a private pretty-printed file', async () => {
    const first = await runInPage(
      app.session,
      async (v) => {
        const store = await window.__QUORVEL__.store.Store.load('quorvel-data.json');
        await store.set('e2e', v);
        await store.set('count', 3);
        await store.save();
        return store.get('e2e');
      },
      value
    );
    assert.equal(first.ok, true, first.error);
    assert.deepEqual(first.value, value);
    await app.quitSession();

    const stat = fs.statSync(app.home.storeFile);
    assert.equal(stat.mode & 0o777, 0o600);
    const text = fs.readFileSync(app.home.storeFile, 'utf8');
    const parsed = JSON.parse(text);
    assert.deepEqual(parsed, { e2e: value, count: 3 });
    assert.ok(text.includes('\n  "'), 'keys sit on indented lines');
    assert.equal(text.trimEnd(), JSON.stringify(parsed, null, 2));

    await app.openSession();
    const second = await runInPage(app.session, async () => {
      const store = await window.__QUORVEL__.store.Store.load('quorvel-data.json');
      return { e2e: await store.get('e2e'), count: await store.get('count'), absent: (await store.get('nope')) ?? 'absent' };
    });
    assert.equal(second.ok, true, second.error);
    assert.deepEqual(second.value, { e2e: value, count: 3, absent: 'absent' });
  });
});

describe('the window under a window manager', () => {
  let app;
  let stopWm;
  let win;
  const windowCall = async (cmd) => {
    const r = await invoke(app.session, `plugin:window|${cmd}`);
    assert.equal(r.ok, true, `${cmd}: ${r.error}`);
    return r.value;
  };
  const waitForState = (cmd, expected) =>
    waitFor(async () => (await windowCall(cmd)) === expected, { timeout: 10000, what: `${cmd} to be ${expected}` });

  before(async () => {
    stopWm = await ensureWindowManager();
    app = await launch({ recordExit: true });
    win = await findWindow();
  });
  after(async () => {
    try {
      if (app) await app.stop();
    } finally {
      try {
        xdotool('mouseup', '1'); // never leave the button held for later tests
      } catch {
        // the display is gone already
      }
      if (stopWm) await stopWm();
    }
  });

  it('moves with the pointer after start_dragging while the button is held', async () => {
    const before = windowGeometry(win);
    // Small enough to keep the window clear of the screen edges, where the
    // window manager's edge resistance would bend the path.
    const step = { x: -10, y: -5 };
    const steps = 4;
    const expected = { x: before.x + step.x * steps, y: before.y + step.y * steps };
    const grabX = before.x + Math.round(before.width / 2);
    const grabY = before.y + Math.round(before.height / 2);
    xdotool('mousemove', String(grabX), String(grabY));
    xdotool('mousedown', '1');
    let dragged;
    try {
      dragged = await invoke(app.session, 'plugin:window|start_dragging');
      // The window manager now owns the pointer; move it in steps as a hand would.
      for (let i = 1; i <= steps; i++) {
        xdotool('mousemove', String(grabX + step.x * i), String(grabY + step.y * i));
        await sleep(30);
      }
    } finally {
      xdotool('mouseup', '1');
    }
    assert.equal(dragged.ok, true, dragged.error);
    let now = before;
    await waitFor(
      () => {
        now = windowGeometry(win);
        return now.x === expected.x && now.y === expected.y;
      },
      { timeout: 5000, what: 'the window to follow the pointer' }
    ).catch(() => {});
    assert.deepEqual(now, { ...before, ...expected });
  });

  it(
    'refuses start_dragging once the button is released, and the window stays put',
    async () => {
      const before = windowGeometry(win);
      const x0 = before.x + Math.round(before.width / 2);
      const y0 = before.y + Math.round(before.height / 2);
      xdotool('mousemove', String(x0), String(y0));
      xdotool('click', '1');
      const r = await invoke(app.session, 'plugin:window|start_dragging');
      xdotool('mousemove', String(x0 - 120), String(y0 - 80));
      await invoke(app.session, 'plugin:window|inner_size'); // let any move land first
      const after = windowGeometry(win);
      xdotool('click', '1'); // ends a move the window manager may have started
      assert.deepEqual([r.ok, r.error], [false, 'no mouse button is held']);
      assert.deepEqual([after.x, after.y], [before.x, before.y]);
    }
  );

  it('toggles maximise on and off', async () => {
    const normal = await windowCall('inner_size');
    assert.equal(await windowCall('is_maximized'), false);
    await windowCall('toggle_maximize');
    await waitForState('is_maximized', true);
    const big = await waitFor(
      async () => {
        const s = await windowCall('inner_size');
        return s.width > normal.width && s.height > normal.height ? s : null;
      },
      { what: 'the maximised size' }
    );
    const [screenWidth, screenHeight] = xdotool('getdisplaygeometry').split(' ').map(Number);
    assert.deepEqual(big, { width: screenWidth, height: screenHeight });
    await windowCall('toggle_maximize');
    await waitForState('is_maximized', false);
    await waitFor(
      async () => {
        const s = await windowCall('inner_size');
        return s.width === normal.width && s.height === normal.height;
      },
      { what: 'the normal size to come back' }
    );
  });

  it('minimises', async () => {
    assert.equal(await windowCall('is_minimized'), false);
    assert.equal(await windowCall('minimize'), null);
    await waitForState('is_minimized', true);
  });

  it('closes the window and the program exits with 0', async () => {
    const pid = app.appPid();
    assert.ok(pid > 0, 'the program runs');
    // The answer may or may not make it back before the window goes.
    await invoke(app.session, 'plugin:window|close').catch(() => {});
    await waitFor(() => !isAlive(pid), { timeout: 10000, what: 'the program to exit' });
    const status = await waitFor(() => app.exitStatus() !== null && { code: app.exitStatus() }, {
      timeout: 5000,
      what: 'the exit status',
    });
    assert.equal(status.code, 0);
    await assert.rejects(app.session.getWindowHandle(), 'the session has no window left');
  });
});
