'use strict';

// The update check: version comparison, the manifest's fields, the two menu
// dots, the three states of the update dialog and what its buttons open.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, documentReady, settle, rendererFragments, INDEX_HTML } = require('./load-page.js');

const FRAGMENTS = rendererFragments();

// The running version is the fake shell's, 1.0.57. `manifest` answers the
// release command; `failure` makes it reject with that text instead.
async function bootPage({ manifest, failure, productSite } = {}) {
  const page = loadPage({ html: INDEX_HTML, scripts: [] });
  await documentReady(page);
  if (productSite !== undefined) page.fake.api.app.productSite = productSite;
  if (failure !== undefined) page.fake.fail('fetch_latest_release', failure);
  else page.fake.reply('fetch_latest_release', manifest === undefined ? {} : manifest);
  for (const file of ['shell-api.js', ...FRAGMENTS]) page.runScript(file);
  page.window.setupEventListeners();
  page.byId = (id) => page.document.getElementById(id);
  page.windowOpens = [];
  page.window.open = (url) => {
    page.windowOpens.push(url);
    return null;
  };
  return page;
}

// What the dialog shows, as the user reads it.
function dialog(page) {
  const visible = (id) => !page.byId(id).classList.contains('hidden');
  const notes = page.byId('updateNotes');
  return {
    open: page.byId('updateModal').classList.contains('active'),
    title: page.byId('updateModalTitle').textContent,
    headline: page.byId('updateHeadline').textContent,
    current: page.byId('updateCurrent').textContent,
    latest: page.byId('updateLatest').textContent,
    notes: visible('updateNotes') ? notes.textContent : null,
    buttons: ['btnUpdateLater', 'btnUpdateOpen', 'btnUpdateDownload']
      .filter(visible)
      .map((id) => page.byId(id).textContent.trim()),
    iconClass: ['up-to-date', 'error'].filter((c) => page.byId('updateIcon').classList.contains(c)),
  };
}

function dots(page) {
  return ['burgerUpdateDot', 'updateAvailableDot'].map((id) => !page.byId(id).classList.contains('hidden'));
}

// ---------------------------------------------------------------------

describe('compareSemver', () => {
  const cases = [
    ['1.0.58', '1.0.57', 1],
    ['1.0.57', '1.0.57', 0],
    ['1.0.56', '1.0.57', -1],
    ['1.1', '1.0.57', 1],
    ['1.0', '1.0.0', 0],
    ['2', '1.99.99', 1],
    ['1.10.0', '1.9.0', 1],
    ['1.0.0-beta', '1.0.0', 0],
    ['1.2.3rc1', '1.2.2', 1],
    ['1.0.0.9', '1.0.0', 0],
    ['x.y.z', '0.0.0', 0],
    ['', '0.0.1', -1],
  ];
  for (const [a, b, expected] of cases) {
    test(`${JSON.stringify(a)} vs ${JSON.stringify(b)} → ${expected}`, async () => {
      const page = await bootPage();
      assert.equal(page.window.compareSemver(a, b), expected);
    });
  }
});

describe('a visible check', () => {
  const cases = [
    {
      name: 'v1.0.58 with notes is offered',
      manifest: { version: 'v1.0.58', url: 'https://downloads.example/QuorvelDoda-1.0.58.deb', notes: '  Faster tabs\nFewer bugs  ' },
      dialog: {
        title: 'Update available', headline: 'QuorvelDoda 1.0.58 is available', current: '1.0.57', latest: '1.0.58',
        notes: 'Faster tabs\nFewer bugs', buttons: ['Later', 'Website', 'Download installer'], iconClass: [],
      },
      dots: [true, true],
    },
    {
      name: 'the same version is up to date',
      manifest: { version: '1.0.57', notes: 'nothing new' },
      dialog: {
        title: 'Up to date', headline: "You're on the latest version", current: '1.0.57', latest: '1.0.57',
        notes: null, buttons: ['OK'], iconClass: ['up-to-date'],
      },
      dots: [false, false],
    },
    {
      name: 'an older release is never offered',
      manifest: { version: '1.0.56' },
      dialog: { title: 'Up to date', latest: '1.0.57', buttons: ['OK'] },
      dots: [false, false],
    },
    {
      name: 'a missing third piece counts as 0',
      manifest: { version: '1.1' },
      dialog: { title: 'Update available', headline: 'QuorvelDoda 1.1 is available', latest: '1.1', notes: null },
      dots: [true, true],
    },
    {
      name: 'tag_name and body stand in for version and notes',
      manifest: { tag_name: 'V1.2.0', body: 'From the release page' },
      dialog: { title: 'Update available', latest: '1.2.0', notes: 'From the release page' },
      dots: [true, true],
    },
    {
      name: 'name is the last version field, trimmed',
      manifest: { name: '  v2.0.0 ' },
      dialog: { latest: '2.0.0', headline: 'QuorvelDoda 2.0.0 is available' },
      dots: [true, true],
    },
    {
      name: 'blank notes are not shown, and body does not stand in for them',
      manifest: { version: '1.0.60', notes: '  \n ', body: 'ignored: notes win' },
      dialog: { title: 'Update available', notes: null },
      dots: [true, true],
    },
    {
      name: 'a manifest without a version is never newer',
      manifest: { url: 'https://downloads.example/x.deb', notes: 'hello' },
      dialog: { title: 'Up to date', latest: '1.0.57' },
      dots: [false, false],
    },
    {
      name: 'a manifest that is not an object is never newer',
      manifest: ['1.9.9'],
      dialog: { title: 'Up to date' },
      dots: [false, false],
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const page = await bootPage({ manifest: c.manifest });
      await page.window.checkForUpdates();
      const shown = dialog(page);
      assert.equal(shown.open, true);
      for (const [field, value] of Object.entries(c.dialog)) assert.deepEqual(shown[field], value, field);
      assert.deepEqual(dots(page), c.dots);
      assert.deepEqual(page.fake.callsOf('fetch_latest_release').map((call) => call.args), [{}]);
    });
  }

  test('a failed fetch shows the error state with the core text, and leaves the dots as they were', async () => {
    const page = await bootPage({ manifest: { version: '1.0.99' } });
    await page.window.checkForUpdates({ silent: true });
    assert.deepEqual(dots(page), [true, true]);

    page.fake.fail('fetch_latest_release', 'https://quorveldoda.app/latest.json: status code 503');
    await page.window.checkForUpdates();
    assert.deepEqual(dialog(page), {
      open: true,
      title: 'Update check failed',
      headline: "Couldn't reach the update server",
      current: '—',
      latest: '—',
      notes: 'https://quorveldoda.app/latest.json: status code 503',
      buttons: ['Close'],
      iconClass: ['error'],
    });
    assert.deepEqual(dots(page), [true, true]);
  });

  test('an empty failure text reads "Unknown error"', async () => {
    const page = await bootPage({ failure: '' });
    await page.window.checkForUpdates();
    assert.equal(dialog(page).notes, 'Unknown error');
  });

  test('a dialog shown again starts from a clean state', async () => {
    const page = await bootPage({ failure: 'offline' });
    await page.window.checkForUpdates();
    page.fake.reply('fetch_latest_release', { version: '1.0.57' });
    await page.window.checkForUpdates();
    assert.deepEqual(dialog(page).iconClass, ['up-to-date']);
    assert.equal(dialog(page).notes, null);
    assert.equal(page.byId('updateNotes').textContent, '');
  });

  test('Later and the close cross close the dialog', async () => {
    const page = await bootPage({ manifest: { version: '1.0.58' } });
    for (const id of ['btnUpdateLater', 'btnCloseUpdate']) {
      await page.window.checkForUpdates();
      page.byId(id).click();
      assert.equal(dialog(page).open, false, id);
    }
  });
});

describe('a silent check', () => {
  test('runs 4 s after the page script loaded and only shows the dots', async () => {
    const page = await bootPage({ manifest: { version: '1.0.58' } });
    await page.clock.advance(3999);
    assert.equal(page.fake.callsOf('fetch_latest_release').length, 0);
    await page.clock.advance(1);
    assert.equal(page.fake.callsOf('fetch_latest_release').length, 1);
    assert.deepEqual(dots(page), [true, true]);
    assert.equal(dialog(page).open, false);
  });

  test('hides the dots when nothing newer exists, and shows nothing on a failure', async () => {
    const page = await bootPage({ manifest: { version: '1.0.58' } });
    await page.window.checkForUpdates({ silent: true });
    page.fake.reply('fetch_latest_release', { version: '1.0.57' });
    await page.window.checkForUpdates({ silent: true });
    assert.deepEqual(dots(page), [false, false]);
    page.fake.fail('fetch_latest_release', 'offline');
    await page.window.checkForUpdates({ silent: true });
    assert.equal(dialog(page).open, false);
    assert.deepEqual(page.lines('jsdomError'), []);
  });
});

describe('what the dialog opens', () => {
  test('Download installer opens the manifest https address and closes the dialog', async () => {
    const url = 'https://downloads.example/QuorvelDoda-1.0.58.deb';
    const page = await bootPage({ manifest: { version: '1.0.58', url } });
    await page.window.checkForUpdates();
    page.byId('btnUpdateDownload').click();
    await page.settle();
    assert.deepEqual(page.fake.opened, [url]);
    assert.equal(dialog(page).open, false);
  });

  const unsafe = ['http://downloads.example/x.deb', 'javascript:alert(1)', 'file:///etc/passwd', 'data:text/html,hi', 42];
  for (const url of unsafe) {
    test(`a manifest url ${JSON.stringify(url)} is never opened; the built-in installer address is`, async () => {
      const page = await bootPage({ manifest: { version: '1.0.58', url } });
      await page.window.checkForUpdates();
      page.byId('btnUpdateDownload').click();
      await page.settle();
      assert.deepEqual(page.fake.opened, ['https://quorveldoda.app/download.html']);
      assert.deepEqual(page.windowOpens, []);
    });
  }

  const sites = [
    { name: 'the shell setting', productSite: 'https://site.example/quorvel', home: 'https://site.example/quorvel/' },
    { name: 'the About link when the shell has no setting', productSite: undefined, home: 'https://quorveldoda.app/' },
    { name: 'the About link when the setting is not https', productSite: 'http://site.example/', home: 'https://quorveldoda.app/' },
  ];
  for (const s of sites) {
    test(`Website opens the product site from ${s.name}, and the built-in installer lives there`, async () => {
      const page = await bootPage({ manifest: { version: '1.0.58' }, productSite: s.productSite });
      await page.window.checkForUpdates();
      page.byId('btnUpdateOpen').click();
      await page.settle();
      assert.equal(dialog(page).open, true, 'Website leaves the dialog open');
      page.byId('btnUpdateDownload').click();
      await page.settle();
      assert.deepEqual(page.fake.opened, [s.home, new URL('download.html', s.home).href]);
    });
  }

  test("the browser's own window opening takes over when the shell opener fails", async () => {
    const page = await bootPage({ manifest: { version: '1.0.58', url: 'https://downloads.example/a.deb' } });
    page.window.api.shellOpen = async () => {
      throw new Error('no browser');
    };
    await page.window.checkForUpdates();
    page.byId('btnUpdateDownload').click();
    await page.settle();
    assert.deepEqual(page.windowOpens, ['https://downloads.example/a.deb']);
  });
});

describe('outside text stays text', () => {
  const markup = '<img src=x onerror="window.pwned=1"><b>bold</b>';

  test('release notes with markup appear as text', async () => {
    const page = await bootPage({ manifest: { version: '1.0.58', notes: markup } });
    await page.window.checkForUpdates();
    const notes = page.byId('updateNotes');
    assert.equal(notes.textContent, markup);
    assert.equal(notes.children.length, 0);
    assert.equal(page.window.pwned, undefined);
  });

  test('a version and an error text with markup appear as text', async () => {
    const page = await bootPage({ manifest: { version: '9.0.0<i>x</i>' } });
    await page.window.checkForUpdates();
    assert.equal(page.byId('updateHeadline').children.length, 0);
    assert.equal(page.byId('updateLatest').textContent, '9.0.0<i>x</i>');

    page.fake.fail('fetch_latest_release', markup);
    await page.window.checkForUpdates();
    assert.equal(page.byId('updateNotes').textContent, markup);
    assert.equal(page.byId('updateNotes').children.length, 0);
  });
});
