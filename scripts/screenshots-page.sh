#!/usr/bin/env bash
# Screenshots of the page shell in the real window, for looking at the layout:
# the login screen, the hosts view after "Continue as Guest", the main menu
# open and the About dialog, each at the window's default size and at 900x600.
#   scripts/screenshots-page.sh [outdir]     (default build/screenshots/)
# Files: <outdir>/<screen>-<width>x<height>.png. The program: $QUORVEL_BINARY,
# default build/bin/quorvel-doda. It runs under --automation on a private X
# display with openbox, driven through WebDriver by the e2e harness, with a
# fresh temporary home each time, so the pictures show a first start.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUORVEL_BINARY=${QUORVEL_BINARY:-$PWD/build/bin/quorvel-doda}
[[ -x "$QUORVEL_BINARY" ]] || { echo "no program at $QUORVEL_BINARY" >&2; exit 1; }

outdir=${1:-build/screenshots}
mkdir -p "$outdir"
export SHOTS_OUT=$(cd "$outdir" && pwd)
export SHOTS_REPO=$PWD

exec xvfb-run -a -s "-screen 0 1600x1000x24" node - <<'EOF'
'use strict';
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { By } = require(path.join(process.env.SHOTS_REPO, 'node_modules', 'selenium-webdriver'));
const h = require(path.join(process.env.SHOTS_REPO, 'tests', 'e2e', 'harness.js'));

const out = process.env.SHOTS_OUT;
// null: the size the window opens with.
const SIZES = [null, { width: 900, height: 600 }];

// Still once nothing moves: transitions and finite animations have ended
// (an endless one, a spinner, never does) and two frames have been drawn.
async function settle(s) {
  await h.waitInPage(
    s,
    () =>
      document.getAnimations().every((a) => {
        const timing = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : {};
        return a.playState !== 'running' || timing.iterations === Infinity;
      }),
    { what: 'animations to end' }
  );
  await h.pageValue(s, () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

async function run(size, win, s) {
  const byId = (id) => s.findElement(By.id(id));
  if (size) {
    h.xdotool('windowsize', '--sync', win, String(size.width), String(size.height));
    await h.waitFor(
      async () => {
        const r = await h.invoke(s, 'plugin:window|inner_size');
        return r.ok && r.value.width === size.width && r.value.height === size.height;
      },
      { what: `the window to be ${size.width}x${size.height}` }
    );
  }
  const g = h.windowGeometry(win);
  const tag = `${g.width}x${g.height}`;
  const shots = [];
  const shoot = async (name) => {
    await settle(s);
    const file = path.join(out, `${name}-${tag}.png`);
    execFileSync('import', ['-window', win, file]);
    shots.push(file);
  };

  await h.waitInPage(s, () => window.loginListenersSetup === true, { what: 'the login screen' });
  await shoot('login');

  await byId('btnGuestLogin').click();
  await h.waitInPage(s, () => document.getElementById('btnBackToHistory').dataset.wired === '1', {
    what: 'the application after "Continue as Guest"',
  });
  await shoot('hosts');

  await byId('hamburgerMenu').click();
  await h.waitFor(() => byId('hamburgerDropdown').isDisplayed(), { what: 'the main menu' });
  await shoot('menu');

  await s
    .findElement(By.xpath("//button[contains(@class,'hamburger-menu-item')][normalize-space(.)='About QuorvelDoda']"))
    .click();
  await h.waitInPage(s, () => document.getElementById('aboutModal').classList.contains('active'), { what: 'About' });
  // The version label is written shortly after start.
  await h.waitInPage(s, () => !/1\.0\.1$/.test(document.getElementById('aboutVersion').textContent), {
    what: 'the running version in About',
  });
  await shoot('about');
  return shots;
}

(async () => {
  const stopWm = await h.ensureWindowManager();
  let failed = false;
  try {
    for (const size of SIZES) {
      const app = await h.launch();
      try {
        const win = await h.findWindow();
        for (const file of await run(size, win, app.session)) console.log(file);
      } finally {
        await app.stop();
      }
    }
  } catch (e) {
    failed = true;
    console.error(e && e.stack ? e.stack : String(e));
  } finally {
    await stopWm();
  }
  process.exit(failed ? 1 : 0);
})();
EOF
