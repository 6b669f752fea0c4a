'use strict';

// The page helpers: toasts, the shared confirm/alert/prompt dialogs,
// escaping, connection ids and paced pastes. The page is index.html (or a
// small stand-in while it lacks the shared dialogs) with the bridge and the
// renderer joined from its fragments exactly as the build does.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, RENDERER_DIR } = require('./load-page.js');

const FIXTURE_HTML = `<!DOCTYPE html><html><head></head><body>
<div id="loginScreen" class="login-screen"><button id="btnGuestLogin">Continue as Guest</button></div>
<div id="app" class="hidden">
  <span id="connectionStatus">Ready</span>
  <div id="aiAssistantPanel"><textarea class="ai-panel-input"></textarea></div>
  <textarea id="hostPrivateKey"></textarea>
</div>
<div id="confirmModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content modal-sm">
  <div class="modal-header"><h2 id="confirmModalTitle">Confirm</h2><button id="btnCloseConfirm" class="btn-icon modal-close">x</button></div>
  <div class="modal-body"><p id="confirmMessage"></p></div>
  <div class="modal-footer"><button id="btnCancelConfirm" class="btn btn-secondary">Cancel</button><button id="btnConfirmConfirm" class="btn btn-primary">Confirm</button></div>
</div></div>
<div id="promptModal" class="modal"><div class="modal-backdrop"></div><div class="modal-content modal-sm">
  <div class="modal-header"><h2 id="promptModalTitle">Input Required</h2><button id="btnClosePrompt" class="btn-icon modal-close">x</button></div>
  <div class="modal-body"><p id="promptMessage"></p><div class="form-group"><input type="text" id="promptInput" placeholder=""></div></div>
  <div class="modal-footer"><button id="btnCancelPrompt" class="btn btn-secondary">Cancel</button><button id="btnConfirmPrompt" class="btn btn-primary">OK</button></div>
</div></div>
<div id="loadingOverlay" class="loading-overlay hidden"><div class="loading-spinner"></div><div id="loadingText">Connecting...</div></div>
</body></html>`;

function pageMarkup() {
  const file = path.join(RENDERER_DIR, 'index.html');
  if (fs.existsSync(file)) {
    const html = fs.readFileSync(file, 'utf8');
    if (html.includes('id="confirmModal"') && html.includes('id="promptModal"')) return html;
  }
  return FIXTURE_HTML;
}

// The boot loader evaluates the renderer only after the document's own
// ready event has passed; jsdom fires that event a moment after the page is
// built, so wait for it the same way.
function documentParsed(page) {
  if (page.document.readyState !== 'loading') return Promise.resolve();
  return new Promise((resolve) => page.document.addEventListener('DOMContentLoaded', () => resolve(), { once: true }));
}

function rendererSource() {
  const dir = path.join(RENDERER_DIR, 'renderer.d');
  return fs.readdirSync(dir)
    .filter((name) => name.endsWith('.js'))
    .sort()
    .map((name) => `/* ---- ${name} ---- */\n${fs.readFileSync(path.join(dir, name), 'utf8')}\n`)
    .join('');
}

// Records the listeners that are attached right now, so a test can tell
// whether a closed dialog left one behind.
function trackListeners(window) {
  const live = [];
  const proto = window.EventTarget.prototype;
  const add = proto.addEventListener;
  const remove = proto.removeEventListener;
  const captureOf = (options) => (typeof options === 'boolean' ? options : !!(options && options.capture));
  proto.addEventListener = function (type, listener, options) {
    const capture = captureOf(options);
    if (!live.some((l) => l.target === this && l.type === type && l.listener === listener && l.capture === capture)) {
      live.push({ target: this, type, listener, capture });
    }
    return add.call(this, type, listener, options);
  };
  proto.removeEventListener = function (type, listener, options) {
    const capture = captureOf(options);
    const at = live.findIndex((l) => l.target === this && l.type === type && l.listener === listener && l.capture === capture);
    if (at !== -1) live.splice(at, 1);
    return remove.call(this, type, listener, options);
  };
  return (target) => live.filter((l) => l.target === target).length;
}

async function openPage(options = {}) {
  let listenersOn = null;
  const page = loadPage({
    html: options.html || pageMarkup(),
    beforeScripts(window) {
      listenersOn = trackListeners(window);
      if (options.beforeScripts) options.beforeScripts(window);
    },
  });
  await documentParsed(page);
  page.run(rendererSource());
  page.listenersOn = listenersOn;
  page.byId = (id) => page.document.getElementById(id);
  page.key = (key, target) => {
    const event = new page.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    (target || page.document.activeElement || page.document.body).dispatchEvent(event);
    return event;
  };
  page.click = (el) => el.dispatchEvent(new page.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  return page;
}

// Resolves to {value} once the promise settles, or 'pending'.
async function outcome(page, promise) {
  let result = 'pending';
  promise.then((value) => {
    result = { value };
  });
  await page.settle();
  return result;
}

// ---------------------------------------------------------------------

describe('toasts', () => {
  test('an error toast stays 4500 ms, any other 2500 ms, and is gone 250 ms after hiding', async () => {
    for (const [type, shown] of [['error', 4500], ['success', 2500], [undefined, 2500]]) {
      const page = await openPage();
      const start = page.clock.now;
      page.window.showNotification('<b>saved</b>', type);
      const container = page.byId('toast-container');
      assert.ok(container, 'the container is created on first use');
      const toast = container.lastElementChild;
      assert.equal(toast.textContent, '<b>saved</b>', 'the message is plain text');
      assert.equal(toast.children.length, 0);
      assert.ok(toast.classList.contains(`toast-${type || 'info'}`));
      assert.ok(toast.classList.contains('toast-show'));

      await page.clock.advance(start + shown - 1 - page.clock.now);
      assert.ok(toast.classList.contains('toast-show'), `${type}: still shown just before ${shown} ms`);
      await page.clock.advance(1);
      assert.ok(!toast.classList.contains('toast-show'));
      assert.ok(toast.classList.contains('toast-hide'));
      await page.clock.advance(249);
      assert.ok(toast.isConnected, 'still in the page while it fades');
      await page.clock.advance(1);
      assert.ok(!toast.isConnected, `${type}: removed 250 ms after hiding`);
    }
  });

  test('toasts share one container, newest last', async () => {
    const page = await openPage();
    page.window.showNotification('first');
    page.window.showNotification('second', 'warn');
    assert.equal(page.document.querySelectorAll('#toast-container').length, 1);
    assert.deepEqual([...page.byId('toast-container').children].map((t) => t.textContent), ['first', 'second']);
  });
});

// ---------------------------------------------------------------------

describe('shared dialogs', () => {
  const confirmWays = [
    ['Enter with the focus on OK', true, (p) => {
      p.byId('btnConfirmConfirm').focus();
      return p.key('Enter');
    }],
    ['Enter with the focus on Cancel', false, (p) => {
      p.byId('btnCancelConfirm').focus();
      return p.key('Enter');
    }],
    ['Enter with the focus on the close button', false, (p) => {
      p.byId('btnCloseConfirm').focus();
      return p.key('Enter');
    }],
    ['Escape', false, (p) => p.key('Escape')],
    ['OK button', true, (p) => p.click(p.byId('btnConfirmConfirm'))],
    ['Cancel button', false, (p) => p.click(p.byId('btnCancelConfirm'))],
    ['close button', false, (p) => p.click(p.byId('btnCloseConfirm'))],
    ['backdrop', false, (p) => p.click(p.byId('confirmModal').querySelector('.modal-backdrop'))],
    ['closeAllModals (the page Escape handling)', false, (p) => p.window.closeAllModals()],
    ['another part removing the class', false, (p) => p.byId('confirmModal').classList.remove('active')],
  ];

  for (const [way, expected, act] of confirmWays) {
    test(`confirm settles ${expected} on ${way}, once, and leaves nothing behind`, async () => {
      const page = await openPage();
      const modal = page.byId('confirmModal');
      const documentListeners = page.listenersOn(page.document);
      const answer = page.window.showConfirm('Delete host?');
      await page.settle();
      assert.ok(modal.classList.contains('active'));

      const event = act(page);
      assert.deepEqual(await outcome(page, answer), { value: expected });
      assert.ok(!modal.classList.contains('active'));
      if (event && event.type === 'keydown') assert.ok(event.defaultPrevented, 'the key loses its default action');
      assert.equal(page.listenersOn(page.document), documentListeners, 'no key handler left behind');

      // A later dialog is answered only by what happens to it.
      const next = page.window.showConfirm('Again?');
      await page.clock.advance(0);
      page.click(page.byId('btnConfirmConfirm'));
      assert.deepEqual(await outcome(page, next), { value: true });
    });
  }

  const alertWays = [
    ['Enter', (p) => p.key('Enter')],
    ['Escape', (p) => p.key('Escape')],
    ['OK button', (p) => p.click(p.byId('btnConfirmConfirm'))],
    ['close button', (p) => p.click(p.byId('btnCloseConfirm'))],
    ['backdrop', (p) => p.click(p.byId('confirmModal').querySelector('.modal-backdrop'))],
    ['closeAllModals', (p) => p.window.closeAllModals()],
  ];

  for (const [way, act] of alertWays) {
    test(`alert is dismissed by ${way} and gives Cancel back to the next confirm`, async () => {
      const page = await openPage();
      const cancel = page.byId('btnCancelConfirm');
      const documentListeners = page.listenersOn(page.document);
      const dismissed = page.window.showAlert('Saved.');
      await page.settle();
      assert.ok(cancel.classList.contains('hidden'), 'an alert has no Cancel button');
      assert.equal(page.byId('confirmModalTitle').textContent, 'Notice');

      act(page);
      assert.deepEqual(await outcome(page, dismissed), { value: undefined });
      assert.ok(!page.byId('confirmModal').classList.contains('active'));
      assert.ok(!cancel.classList.contains('hidden'), 'Cancel is back once the alert is gone');
      assert.equal(page.listenersOn(page.document), documentListeners);
    });
  }

  const promptWays = [
    ['OK on an empty field', '', (p) => {
      p.byId('promptInput').value = '';
      p.click(p.byId('btnConfirmPrompt'));
    }],
    ['Enter in the field', 'typed', (p) => {
      p.byId('promptInput').value = 'typed';
      p.key('Enter', p.byId('promptInput'));
    }],
    ['Escape', null, (p) => p.key('Escape')],
    ['Cancel button', null, (p) => p.click(p.byId('btnCancelPrompt'))],
    ['close button', null, (p) => p.click(p.byId('btnClosePrompt'))],
    ['backdrop', null, (p) => p.click(p.byId('promptModal').querySelector('.modal-backdrop'))],
    ['closeAllModals', null, (p) => p.window.closeAllModals()],
  ];

  for (const [way, expected, act] of promptWays) {
    test(`prompt settles ${JSON.stringify(expected)} on ${way}`, async () => {
      const page = await openPage();
      const documentListeners = page.listenersOn(page.document);
      const input = page.byId('promptInput');
      const inputListeners = page.listenersOn(input);
      const answer = page.window.showPrompt('Name?', 'start');
      await page.settle();
      assert.ok(page.byId('promptModal').classList.contains('active'));
      assert.equal(input.value, 'start');
      assert.equal(page.document.activeElement, input);

      act(page);
      assert.deepEqual(await outcome(page, answer), { value: expected });
      assert.ok(!page.byId('promptModal').classList.contains('active'));
      assert.equal(page.listenersOn(page.document), documentListeners);
      assert.equal(page.listenersOn(input), inputListeners);
    });
  }

  test('a password prompt hides what is typed', async () => {
    const page = await openPage();
    const answer = page.window.showPrompt('Password for root@db', '', true);
    await page.settle();
    assert.equal(page.byId('promptModalTitle').textContent, 'Password Required');
    assert.equal(page.byId('promptInput').type, 'password');
    assert.equal(page.byId('promptInput').placeholder, 'Enter password');
    page.key('Escape');
    assert.deepEqual(await outcome(page, answer), { value: null });

    page.window.showPrompt('Folder name');
    await page.settle();
    assert.equal(page.byId('promptModalTitle').textContent, 'Input Required');
    assert.equal(page.byId('promptInput').type, 'text');
  });

  test('confirm lines, labels and danger styling', async () => {
    const page = await openPage();
    const body = page.byId('confirmMessage');
    const ok = page.byId('btnConfirmConfirm');

    const twoLines = page.window.showConfirm('Delete "web-1"?\n  This cannot be undone.  ', { danger: true, okText: 'Delete' });
    await page.settle();
    assert.deepEqual([...body.children].map((c) => c.textContent), ['Delete "web-1"?', 'This cannot be undone.']);
    assert.equal(page.byId('confirmModalTitle').textContent, 'Confirm');
    assert.equal(ok.textContent, 'Delete');
    assert.ok(ok.classList.contains('btn-danger') && !ok.classList.contains('btn-primary'));
    page.key('Escape');
    await outcome(page, twoLines);

    const withDetail = page.window.showConfirm('line one\nline two', { detail: 'extra', title: 'Sure?', cancelText: 'Keep' });
    await page.clock.advance(0);
    assert.deepEqual([...body.children].map((c) => c.textContent), ['line one\nline two', 'extra']);
    assert.equal(page.byId('confirmModalTitle').textContent, 'Sure?');
    assert.equal(page.byId('btnCancelConfirm').textContent, 'Keep');
    assert.equal(ok.textContent, 'Confirm');
    assert.ok(ok.classList.contains('btn-primary') && !ok.classList.contains('btn-danger'));
    page.key('Escape');
    await outcome(page, withDetail);

    const markup = page.window.showConfirm('<img src=x onerror="boom()">');
    await page.clock.advance(0);
    assert.equal(body.querySelector('img'), null, 'the message is never read as markup');
    assert.equal(body.textContent, '<img src=x onerror="boom()">');
    page.key('Escape');
    await outcome(page, markup);
  });

  test('OK takes the focus 50 ms after the dialog opens', async () => {
    const page = await openPage();
    page.window.showConfirm('Proceed?');
    await page.settle();
    assert.notEqual(page.document.activeElement, page.byId('btnConfirmConfirm'));
    await page.clock.advance(50);
    assert.equal(page.document.activeElement, page.byId('btnConfirmConfirm'));
  });

  test('a second call waits for the open one and is answered on its own', async () => {
    const page = await openPage();
    const first = page.window.showConfirm('First?');
    const second = page.window.showAlert('Second.');
    await page.settle();
    assert.equal(page.byId('confirmMessage').textContent, 'First?');
    assert.equal(await outcome(page, second), 'pending');

    page.key('Escape');
    assert.deepEqual(await outcome(page, first), { value: false });
    assert.equal(await outcome(page, second), 'pending', 'the Escape for the first does not close the second');
    await page.clock.advance(0);
    assert.ok(page.byId('confirmModal').classList.contains('active'));
    assert.equal(page.byId('confirmMessage').textContent, 'Second.');
    page.click(page.byId('btnConfirmConfirm'));
    assert.deepEqual(await outcome(page, second), { value: undefined });
  });

  test('without the dialog markup the shell dialogs answer, awaited', async () => {
    const asked = [];
    const page = await openPage({
      html: '<!DOCTYPE html><html><body></body></html>',
      beforeScripts(window) {
        // The shell's confirm answers a promise; an un-awaited promise
        // would read as true whatever the user chose.
        window.confirm = (text) => {
          asked.push(['confirm', text]);
          return Promise.resolve(false);
        };
        window.alert = (text) => asked.push(['alert', text]);
        window.prompt = () => 'answered';
      },
    });
    assert.equal(await page.window.showConfirm('Delete?', { detail: 'For good.' }), false);
    page.window.confirm = () => true;
    assert.equal(await page.window.showConfirm('Plain browser?'), true);
    await page.window.showAlert('Heads up');
    assert.equal(await page.window.showPrompt('Name?'), 'answered');
    assert.deepEqual(asked, [['confirm', 'Delete?\n\nFor good.'], ['alert', 'Heads up']]);
  });
});

// ---------------------------------------------------------------------

describe('escapeHtml', () => {
  test('values that count as false give the empty text', async () => {
    const page = await openPage();
    for (const value of [undefined, null, '', 0, false, NaN]) assert.equal(page.window.escapeHtml(value), '');
    assert.equal(page.window.escapeHtml(42), '42');
  });

  test('the five characters become references and nothing else changes', async () => {
    const page = await openPage();
    assert.equal(page.window.escapeHtml(`a&b<c>d"e'f ü€`), 'a&amp;b&lt;c&gt;d&quot;e&#39;f ü€');
    assert.equal(page.window.escapeHtml('&amp;'), '&amp;amp;', 'already escaped text is escaped again');
  });

  test('hostile names stay text in element content and in either attribute quote', async () => {
    const page = await openPage();
    const esc = page.window.escapeHtml;
    const hostile = [
      `web" onmouseover="boom()" x="`,
      `web' onmouseover='boom()' x='`,
      '<img src=x onerror=boom()>',
      '</div><script>boom()</script>',
      '&quot;&#39;',
    ];
    for (const name of hostile) {
      const holder = page.document.createElement('div');
      holder.innerHTML = `<span class="n" data-name="${esc(name)}" title='${esc(name)}'>${esc(name)}</span>`;
      const span = holder.firstElementChild;
      assert.equal(holder.children.length, 1, name);
      assert.equal(span.children.length, 0, name);
      assert.equal(span.textContent, name);
      assert.equal(span.getAttribute('data-name'), name);
      assert.equal(span.getAttribute('title'), name);
      assert.deepEqual(span.getAttributeNames().sort(), ['class', 'data-name', 'title'], name);
    }
  });
});

// ---------------------------------------------------------------------

describe('chunkedPaste', () => {
  async function paste(text) {
    const page = await openPage();
    const writes = [];
    const done = page.window.chunkedPaste((piece) => writes.push({ piece, at: page.clock.now }), text);
    await page.clock.runAll();
    await done;
    return writes;
  }

  test('4096 code units go in one write', async () => {
    const writes = await paste('x'.repeat(4096));
    assert.equal(writes.length, 1);
    assert.equal(writes[0].piece.length, 4096);
  });

  test('4097 code units go in two writes 10 ms apart', async () => {
    const text = 'y'.repeat(4096) + 'z';
    const writes = await paste(text);
    assert.deepEqual(writes.map((w) => w.piece.length), [4096, 1]);
    assert.equal(writes[1].at - writes[0].at, 10);
    assert.equal(writes.map((w) => w.piece).join(''), text);
  });

  test('a surrogate pair across the 4096 boundary is never cut', async () => {
    const text = 'a'.repeat(4095) + '😀' + 'tail';
    const writes = await paste(text);
    assert.deepEqual(writes.map((w) => w.piece), ['a'.repeat(4095), '😀tail']);
  });

  test('every slice of a long mixed text is valid on its own and they add up', async () => {
    const text = 'a' + '😀é'.repeat(5000) + '𝄞'.repeat(3000);
    const writes = await paste(text);
    assert.equal(writes.map((w) => w.piece).join(''), text);
    for (const { piece } of writes) {
      assert.ok(piece.length > 0 && piece.length <= 4096);
      assert.ok(piece.isWellFormed(), 'no lone surrogate at either end');
    }
  });

  test('the promise settles only after the last write', async () => {
    const page = await openPage();
    const writes = [];
    let finished = false;
    page.window.chunkedPaste((piece) => writes.push(piece), 'q'.repeat(4096 * 2 + 5)).then(() => {
      finished = true;
    });
    await page.clock.advance(10);
    assert.equal(writes.length, 2);
    assert.equal(finished, false);
    await page.clock.advance(10);
    assert.equal(writes.length, 3);
    assert.equal(finished, true);
  });
});

// ---------------------------------------------------------------------

describe('generateId', () => {
  const FORM = /^[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}$/;

  test('three groups of four lower-case hex digits, distinct across many draws', async () => {
    const page = await openPage();
    const seen = new Set();
    for (let i = 0; i < 2000; i++) {
      const id = page.window.generateId();
      assert.match(id, FORM);
      seen.add(id);
    }
    assert.equal(seen.size, 2000);
  });

  // The random source is replaced by one that first repeats a live id.
  async function pageWithRandomBytes(sequence) {
    const page = await openPage();
    let call = 0;
    const crypto = {
      getRandomValues(array) {
        const bytes = sequence[Math.min(call, sequence.length - 1)];
        call++;
        for (let i = 0; i < array.length; i++) array[i] = bytes[i];
        return array;
      },
    };
    Object.defineProperty(page.window, 'crypto', { configurable: true, value: crypto });
    page.calls = () => call;
    return page;
  }

  const LIVE = [0xab, 0xcd, 0x01, 0x23, 0x45, 0x67];
  const FRESH = [0x00, 0x11, 0x22, 0x33, 0x44, 0x55];

  const holders = [
    ['an open connection', (s) => s.connections.push({ id: 'abcd-0123-4567' })],
    ['a terminal', (s) => s.terminals.set('abcd-0123-4567', {})],
    ['an SFTP pane', (s) => {
      s.sftp.right.connectionId = 'abcd-0123-4567';
    }],
  ];

  for (const [holder, occupy] of holders) {
    test(`an id already used by ${holder} is drawn again`, async () => {
      const page = await pageWithRandomBytes([LIVE, LIVE, FRESH]);
      assert.equal(page.window.generateId(), 'abcd-0123-4567', 'free while nothing uses it');
      occupy(page.window.state);
      assert.equal(page.window.generateId(), '0011-2233-4455');
      assert.equal(page.calls(), 3);
    });
  }
});

// ---------------------------------------------------------------------

describe('small page helpers', () => {
  test('the loading overlay keeps clear of an open agent panel and reuses its subtitle', async () => {
    const page = await openPage();
    const overlay = page.byId('loadingOverlay');
    page.window.showLoading('Uploading', 'big.iso');
    assert.ok(!overlay.classList.contains('hidden'));
    assert.equal(page.byId('loadingText').textContent, 'Uploading');
    const sub = overlay.querySelector('.loading-subtitle');
    assert.equal(sub.textContent, 'big.iso');
    assert.equal(sub.style.display, 'block');
    assert.equal(sub.previousElementSibling, page.byId('loadingText'));
    assert.equal(overlay.style.right, '0px');

    page.byId('aiAssistantPanel').classList.add('open');
    page.window.showLoading();
    assert.equal(page.byId('loadingText').textContent, 'Loading...');
    assert.equal(overlay.querySelectorAll('.loading-subtitle').length, 1);
    assert.equal(sub.style.display, 'none');
    assert.equal(overlay.style.right, '400px', 'a panel that reports no width counts as 400 px');

    page.window.hideLoading();
    assert.ok(overlay.classList.contains('hidden'));
  });

  test('the paste handler inserts plain text at the selection once, however often it is bound', async () => {
    const page = await openPage();
    const field = page.byId('hostPrivateKey');
    field.value = 'BEGIN--END';
    field.setSelectionRange(5, 7);
    page.window.bindPasteHandler('hostPrivateKey');
    page.window.bindPasteHandler('hostPrivateKey');
    let inputs = 0;
    field.addEventListener('input', () => inputs++);

    const event = new page.window.Event('paste', { bubbles: true, cancelable: true });
    event.clipboardData = { getData: (kind) => (kind === 'text/plain' ? 'line1\nline2' : '') };
    field.dispatchEvent(event);

    assert.ok(event.defaultPrevented);
    assert.equal(field.value, 'BEGINline1\nline2END');
    assert.equal(field.selectionStart, 5 + 'line1\nline2'.length);
    assert.equal(inputs, 1);
  });

  test('the auth blocks follow the checked method even when the markup hid them by style', async () => {
    const page = await openPage({
      html: `<!DOCTYPE html><html><body>
        <div class="auth-password" id="elsewhere"></div>
        <div id="hostModal">
        <input type="radio" name="authMethod" value="password">
        <input type="radio" name="authMethod" value="key" checked>
        <div class="auth-password"></div><div class="auth-key" style="display:none"></div></div></body></html>`,
    });
    const pw = page.document.querySelector('#hostModal .auth-password');
    const key = page.document.querySelector('#hostModal .auth-key');
    page.window.toggleAuthMethod();
    assert.ok(pw.classList.contains('hidden'));
    assert.ok(!key.classList.contains('hidden') && key.style.display !== 'none');
    // A block of the same class outside the editor is left alone.
    assert.ok(!page.byId('elsewhere').classList.contains('hidden'));
  });

  test('focus inside the agent panel counts as typing to the agent', async () => {
    const page = await openPage();
    assert.equal(page.window.isAiInputFocused(), false);
    const field = page.document.createElement('textarea');
    page.byId('aiAssistantPanel').append(field);
    field.focus();
    assert.equal(page.window.isAiInputFocused(), true);
    page.byId('promptInput').focus();
    assert.equal(page.window.isAiInputFocused(), false);
  });
});
