/*
 * Helpers every part of the page leans on: the terminal-emulator classes,
 * toasts, the themed confirm/alert/prompt dialogs, the loading overlay and
 * status line, the host form's small switches, connection ids, paste
 * helpers and the HTML escaper.
 */

// ---------------------------------------------------------------------
// Terminal-emulator classes
// ---------------------------------------------------------------------

// The emulator script defines its class as a global; each add-on script
// defines a namespace object holding its class under the same name. Reduce
// every one of them to the class, once, so terminal code can `new` them.
(function adoptTerminalClasses() {
  for (const name of ['Terminal', 'FitAddon', 'WebLinksAddon', 'SearchAddon', 'WebglAddon']) {
    const value = window[name];
    if (value && typeof value === 'object' && typeof value[name] === 'function') {
      window[name] = value[name];
    }
  }
})();

// ---------------------------------------------------------------------
// Toasts
// ---------------------------------------------------------------------

const TOAST_ERROR_MS = 4500;
const TOAST_MS = 2500;
const TOAST_HIDE_MS = 250;

function showNotification(message, type) {
  const kind = type || 'info';
  let container = document.getElementById('toast-container');
  if (!container) {
    container = document.createElement('div');
    container.id = 'toast-container';
    document.body.appendChild(container);
  }

  const toast = document.createElement('div');
  toast.className = 'toast toast-' + kind;
  toast.textContent = message == null ? '' : String(message);
  container.appendChild(toast);

  // Reading the layout commits the start state, so adding the class below
  // plays the entering transition instead of jumping to the end.
  void toast.offsetWidth;
  toast.classList.add('toast-show');

  setTimeout(function () {
    toast.classList.remove('toast-show');
    toast.classList.add('toast-hide');
    setTimeout(function () {
      toast.remove();
    }, TOAST_HIDE_MS);
  }, kind === 'error' ? TOAST_ERROR_MS : TOAST_MS);
}

// ---------------------------------------------------------------------
// Shared dialogs
// ---------------------------------------------------------------------

// Each shared dialog element serves one call at a time. A call made while
// the element is busy waits for the open one to be answered: cancelling
// the open one instead could throw away a decision the user is in the
// middle of (a delete confirm, a password).
const sharedDialogQueues = new Map(); // modal element -> promise of the open call's end
const openSharedDialogs = new Map(); // modal element -> cancel function of the call on screen

function runSharedDialog(modal, open) {
  const previous = sharedDialogQueues.get(modal);
  const run = (previous
    // A call that had to wait opens on a fresh task: the key press that
    // answered the previous call is still being dispatched, and the page's
    // own Escape handling must not close the new dialog with it.
    ? previous.then(function () {
      return new Promise(function (resolve) {
        setTimeout(resolve, 0);
      });
    })
    : Promise.resolve()
  ).then(function () {
    return new Promise(open);
  });
  const settled = run.then(function () {}, function () {});
  sharedDialogQueues.set(modal, settled);
  settled.then(function () {
    if (sharedDialogQueues.get(modal) === settled) sharedDialogQueues.delete(modal);
  });
  return run;
}

// Common plumbing of one dialog call: listeners that go away with it, an
// answer that can be given only once, and a watch on the `active` class so
// that any other code closing the modal (backdrop wiring, Escape closing
// all modals) still settles the call, as cancelled.
function openSharedDialogCall(modal, resolve, cancelValue, onClose) {
  const removers = [];
  let done = false;

  function on(target, type, handler, options) {
    if (!target) return;
    target.addEventListener(type, handler, options);
    removers.push(function () {
      target.removeEventListener(type, handler, options);
    });
  }

  const observer = typeof MutationObserver === 'function'
    ? new MutationObserver(function () {
      if (!modal.classList.contains('active')) finish(cancelValue);
    })
    : null;

  function finish(value) {
    if (done) return;
    done = true;
    if (observer) observer.disconnect();
    for (const remove of removers) remove();
    if (openSharedDialogs.get(modal) === cancel) openSharedDialogs.delete(modal);
    modal.classList.remove('active');
    if (onClose) onClose();
    resolve(value);
  }

  function cancel() {
    finish(cancelValue);
  }

  function start() {
    modal.classList.add('active');
    openSharedDialogs.set(modal, cancel);
    if (observer) observer.observe(modal, { attributes: true, attributeFilter: ['class'] });
  }

  return {
    on: on,
    finish: finish,
    start: start,
    isOpen: function () {
      return !done;
    },
  };
}

// Splits a message into the bold main line and the muted detail line.
function dialogLines(message, detail) {
  const text = message == null ? '' : String(message);
  if (detail !== undefined && detail !== null && detail !== '') {
    return { main: text, detail: String(detail) };
  }
  if (typeof message === 'string' && message.indexOf('\n') !== -1) {
    const cut = message.indexOf('\n');
    return { main: message.slice(0, cut).trim(), detail: message.slice(cut + 1).trim() };
  }
  return { main: text, detail: '' };
}

function fillConfirmBody(body, lines) {
  body.textContent = '';
  const main = document.createElement('div');
  main.style.cssText = 'color: var(--text-primary); font-size: 14px; line-height: 1.4; white-space: pre-wrap;';
  main.textContent = lines.main;
  body.appendChild(main);
  if (lines.detail) {
    const detail = document.createElement('div');
    detail.style.cssText = 'margin-top: 8px; color: var(--text-muted); font-size: 12.5px; line-height: 1.5; white-space: pre-wrap;';
    detail.textContent = lines.detail;
    body.appendChild(detail);
  }
}

function setOkButtonLook(button, text, danger) {
  button.textContent = text;
  button.classList.toggle('btn-danger', !!danger);
  button.classList.toggle('btn-primary', !danger);
}

function confirmDialogParts() {
  const parts = {
    modal: document.getElementById('confirmModal'),
    title: document.getElementById('confirmModalTitle'),
    body: document.getElementById('confirmMessage'),
    ok: document.getElementById('btnConfirmConfirm'),
    cancel: document.getElementById('btnCancelConfirm'),
    close: document.getElementById('btnCloseConfirm'),
  };
  return parts.modal && parts.body && parts.ok ? parts : null;
}

function isBackdropClick(modal, event) {
  const target = event.target;
  return target === modal || (target && target.classList && target.classList.contains('modal-backdrop'));
}

function showConfirm(message, options) {
  const opts = options || {};
  if (!confirmDialogParts()) {
    const lines = dialogLines(message, opts.detail);
    const text = lines.detail ? lines.main + '\n\n' + lines.detail : lines.main;
    // The shell's confirm answers a promise; a plain browser's a boolean.
    return Promise.resolve()
      .then(function () {
        return typeof window.confirm === 'function' ? window.confirm(text) : false;
      })
      .then(function (answer) {
        return !!answer;
      }, function () {
        return false;
      });
  }

  const modal = document.getElementById('confirmModal');
  return runSharedDialog(modal, function (resolve) {
    const parts = confirmDialogParts();
    if (!parts) {
      resolve(false);
      return;
    }
    const call = openSharedDialogCall(modal, resolve, false);

    if (parts.title) parts.title.textContent = opts.title || 'Confirm';
    fillConfirmBody(parts.body, dialogLines(message, opts.detail));
    setOkButtonLook(parts.ok, opts.okText || 'Confirm', opts.danger);
    if (parts.cancel) {
      parts.cancel.textContent = opts.cancelText || 'Cancel';
      parts.cancel.classList.remove('hidden');
    }

    call.on(parts.ok, 'click', function () {
      call.finish(true);
    });
    call.on(parts.cancel, 'click', function () {
      call.finish(false);
    });
    call.on(parts.close, 'click', function () {
      call.finish(false);
    });
    call.on(modal, 'click', function (event) {
      if (isBackdropClick(modal, event)) call.finish(false);
    });
    // Capture phase: the dialog answers before the page's key map, and a
    // key press already on its way when the dialog opened cannot answer it.
    call.on(document, 'keydown', function (event) {
      if (event.isComposing) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        const focused = document.activeElement;
        const onNo = focused && (focused === parts.cancel || focused === parts.close);
        call.finish(!onNo);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        call.finish(false);
      }
    }, true);

    call.start();
    setTimeout(function () {
      if (call.isOpen()) parts.ok.focus();
    }, 50);
  });
}

function showAlert(message, options) {
  const opts = options || {};
  if (!confirmDialogParts()) {
    const lines = dialogLines(message, opts.detail);
    const text = lines.detail ? lines.main + '\n\n' + lines.detail : lines.main;
    try {
      if (typeof window.alert === 'function') window.alert(text);
    } catch (_) {
      // Nowhere left to show it.
    }
    return Promise.resolve();
  }

  const modal = document.getElementById('confirmModal');
  return runSharedDialog(modal, function (resolve) {
    const parts = confirmDialogParts();
    if (!parts) {
      resolve();
      return;
    }
    // Cancel comes back however the alert closes, also when other code
    // (Escape handling, backdrop wiring) closes it.
    const call = openSharedDialogCall(modal, resolve, undefined, function () {
      if (parts.cancel) parts.cancel.classList.remove('hidden');
    });

    if (parts.title) parts.title.textContent = opts.title || (opts.danger ? 'Error' : 'Notice');
    fillConfirmBody(parts.body, dialogLines(message, opts.detail));
    setOkButtonLook(parts.ok, opts.okText || 'OK', opts.danger);
    if (parts.cancel) parts.cancel.classList.add('hidden');

    const dismiss = function () {
      call.finish(undefined);
    };

    call.on(parts.ok, 'click', dismiss);
    call.on(parts.close, 'click', dismiss);
    call.on(modal, 'click', function (event) {
      if (isBackdropClick(modal, event)) dismiss();
    });
    call.on(document, 'keydown', function (event) {
      if (event.isComposing) return;
      if (event.key === 'Enter' || event.key === 'Escape') {
        event.preventDefault();
        dismiss();
      }
    }, true);

    call.start();
    setTimeout(function () {
      if (call.isOpen()) parts.ok.focus();
    }, 50);
  });
}

function showPrompt(message, defaultValue, isPassword) {
  const initial = defaultValue == null ? '' : String(defaultValue);
  const modal = document.getElementById('promptModal');
  const input = document.getElementById('promptInput');
  if (!modal || !input) {
    return Promise.resolve()
      .then(function () {
        return typeof window.prompt === 'function' ? window.prompt(String(message == null ? '' : message), initial) : null;
      })
      .then(function (answer) {
        return typeof answer === 'string' ? answer : null;
      }, function () {
        return null;
      });
  }

  return runSharedDialog(modal, function (resolve) {
    const call = openSharedDialogCall(modal, resolve, null);
    const title = document.getElementById('promptModalTitle');
    const text = document.getElementById('promptMessage');

    if (title) title.textContent = isPassword ? 'Password Required' : 'Input Required';
    if (text) text.textContent = message == null ? '' : String(message);
    input.type = isPassword ? 'password' : 'text';
    input.value = initial;
    input.placeholder = isPassword ? 'Enter password' : '';

    const cancel = function () {
      call.finish(null);
    };
    call.on(document.getElementById('btnConfirmPrompt'), 'click', function () {
      call.finish(input.value);
    });
    call.on(document.getElementById('btnCancelPrompt'), 'click', cancel);
    call.on(document.getElementById('btnClosePrompt'), 'click', cancel);
    call.on(modal, 'click', function (event) {
      if (isBackdropClick(modal, event)) cancel();
    });
    call.on(input, 'keydown', function (event) {
      if (event.key === 'Enter' && !event.isComposing) {
        event.preventDefault();
        call.finish(input.value);
      }
    });
    call.on(document, 'keydown', function (event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        cancel();
      }
    }, true);

    call.start();
    input.focus();
  });
}

// ---------------------------------------------------------------------
// Modals, overlay, status line
// ---------------------------------------------------------------------

function closeModal(modal) {
  if (!modal || !modal.classList) return;
  // A shared dialog must settle its call, not just disappear.
  const cancel = openSharedDialogs.get(modal);
  if (cancel) cancel();
  else modal.classList.remove('active');
}

function closeAllModals() {
  for (const modal of Array.from(document.querySelectorAll('.modal.active'))) {
    closeModal(modal);
  }
}

function showLoading(text, subtitle) {
  const overlay = elements.loadingOverlay || document.getElementById('loadingOverlay');
  if (!overlay) return;
  const label = elements.loadingText || document.getElementById('loadingText');
  if (label) label.textContent = text == null ? 'Loading...' : String(text);

  let sub = overlay.querySelector('.loading-subtitle');
  if (!sub) {
    sub = document.createElement('div');
    sub.className = 'loading-subtitle';
    if (label && label.parentNode) label.parentNode.insertBefore(sub, label.nextSibling);
    else overlay.appendChild(sub);
  }
  const subText = subtitle == null ? '' : String(subtitle);
  sub.textContent = subText;
  sub.style.display = subText ? 'block' : 'none';

  // Leave the agent panel uncovered so the user can keep working in it.
  const panel = document.getElementById('aiAssistantPanel');
  if (panel && panel.classList.contains('open')) {
    const width = panel.getBoundingClientRect().width || panel.offsetWidth || 0;
    overlay.style.right = (width > 0 ? width : 400) + 'px';
  } else {
    overlay.style.right = '0';
  }
  overlay.classList.remove('hidden');
}

function hideLoading() {
  const overlay = elements.loadingOverlay || document.getElementById('loadingOverlay');
  if (overlay) overlay.classList.add('hidden');
}

function updateStatus(text) {
  const status = elements.connectionStatus || document.getElementById('connectionStatus');
  if (status) status.textContent = text == null ? '' : String(text);
}

// Session code asks this before focusing a terminal, so opening a session
// does not steal the keyboard from someone typing to the agent.
function isAiInputFocused() {
  const focused = document.activeElement;
  if (!focused) return false;
  const panel = document.getElementById('aiAssistantPanel');
  if (panel && panel.contains(focused)) return true;
  return !!(focused.closest && focused.closest('.ai-panel-input, .ai-prompt'));
}

// ---------------------------------------------------------------------
// Host form helpers
// ---------------------------------------------------------------------

function switchFormTab(tabName) {
  for (const el of document.querySelectorAll('.form-tab, .form-tab-content')) {
    el.classList.toggle('active', el.dataset.tab === tabName);
  }
}

function toggleAuthMethod() {
  const checked = document.querySelector('input[name="authMethod"]:checked');
  const method = checked ? checked.value : '';
  const blocks = [
    // Only the editor's blocks: other panels may use the same class names.
    [document.querySelector('#hostModal .auth-password'), method === 'password'],
    [document.querySelector('#hostModal .auth-key'), method === 'key'],
  ];
  for (const [block, show] of blocks) {
    if (!block) continue;
    // The markup may start a block hidden either way; clear both.
    block.classList.toggle('hidden', !show);
    block.style.display = show ? '' : 'none';
  }
}

async function selectPrivateKey() {
  if (!window.api || typeof window.api.selectPrivateKey !== 'function') return;
  const result = await window.api.selectPrivateKey();
  if (!result) return;
  if (result.success) {
    const field = document.getElementById('hostPrivateKey');
    if (field) field.value = result.content || '';
  } else if (result.error !== 'cancelled') {
    showAlert('Could not import key: ' + result.error, { danger: true });
  }
}

// ---------------------------------------------------------------------
// Connection ids
// ---------------------------------------------------------------------

function randomHexDigits(count) {
  const bytes = new Uint8Array(Math.ceil(count / 2));
  if (window.crypto && typeof window.crypto.getRandomValues === 'function') {
    window.crypto.getRandomValues(bytes);
  } else {
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  let hex = '';
  for (const byte of bytes) hex += (byte < 16 ? '0' : '') + byte.toString(16);
  return hex.slice(0, count);
}

function isLiveConnectionId(id) {
  const s = window.state;
  if (!s) return false;
  if (Array.isArray(s.connections) && s.connections.some(function (c) {
    return c && c.id === id;
  })) return true;
  if (s.terminals && typeof s.terminals.has === 'function' && s.terminals.has(id)) return true;
  if (s.sftp) {
    for (const side of ['left', 'right']) {
      if (s.sftp[side] && s.sftp[side].connectionId === id) return true;
    }
  }
  return false;
}

// "xxxx-xxxx-xxxx" from the cryptographic random source. Events of the core
// are named after the id, so handing out an id that a live session already
// uses would cross two sessions' output: draw again in that case.
function generateId() {
  let id = '';
  for (let attempt = 0; attempt < 32; attempt++) {
    const hex = randomHexDigits(12);
    id = hex.slice(0, 4) + '-' + hex.slice(4, 8) + '-' + hex.slice(8, 12);
    if (!isLiveConnectionId(id)) return id;
  }
  return id;
}

// ---------------------------------------------------------------------
// Paste helpers
// ---------------------------------------------------------------------

const PASTE_CHUNK_SIZE = 4096;
const PASTE_CHUNK_DELAY = 10;

// Exact plain-text paste into a key text area: the field's own paste can
// mangle line breaks and pick up rich text.
function bindPasteHandler(textareaId) {
  const field = document.getElementById(textareaId);
  if (!field || field.dataset.pasteBound === '1') return;
  field.dataset.pasteBound = '1';

  field.addEventListener('paste', function (event) {
    const data = event.clipboardData;
    const text = data && typeof data.getData === 'function' ? data.getData('text/plain') : null;
    if (typeof text !== 'string' || text === '') return;
    event.preventDefault();

    const start = typeof field.selectionStart === 'number' ? field.selectionStart : 0;
    const end = typeof field.selectionEnd === 'number' ? field.selectionEnd : 0;
    let replaced = false;
    if (typeof field.setRangeText === 'function') {
      try {
        field.setRangeText(text, start, end, 'end');
        replaced = true;
      } catch (_) {
        // Fields that cannot replace a range get their value rebuilt.
      }
    }
    if (!replaced) {
      const value = field.value || '';
      field.value = value.slice(0, start) + text + value.slice(end);
      try {
        field.selectionStart = field.selectionEnd = start + text.length;
      } catch (_) {
        // No caret to place.
      }
    }
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code) {
  return code >= 0xdc00 && code <= 0xdfff;
}

// Sends a long text in small paced slices so one paste never becomes one
// huge command and the page keeps handling keys and output in between.
// A cut never falls between the halves of a surrogate pair: the core
// refuses a text with a lone surrogate, which would lose both slices.
async function chunkedPaste(write, text) {
  const whole = text == null ? '' : String(text);
  if (whole.length <= PASTE_CHUNK_SIZE) {
    sendPasteSlice(write, whole);
    return;
  }
  let start = 0;
  while (start < whole.length) {
    let end = Math.min(start + PASTE_CHUNK_SIZE, whole.length);
    if (end < whole.length && isHighSurrogate(whole.charCodeAt(end - 1)) && isLowSurrogate(whole.charCodeAt(end))) {
      end -= 1;
    }
    sendPasteSlice(write, whole.slice(start, end));
    start = end;
    if (start < whole.length) {
      await new Promise(function (resolve) {
        setTimeout(resolve, PASTE_CHUNK_DELAY);
      });
    }
  }
}

// Writers are fire-and-forget; one that returns a failing promise must not
// turn into an unhandled-rejection banner.
function sendPasteSlice(write, slice) {
  const result = write(slice);
  if (result && typeof result.then === 'function') {
    result.then(null, function (err) {
      console.warn('[paste] write failed:', err);
    });
  }
}

// ---------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------

const HTML_ESCAPES = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

// Safe both as element text and inside a quoted attribute value.
function escapeHtml(value) {
  if (!value) return '';
  return String(value).replace(/[&<>"']/g, function (ch) {
    return HTML_ESCAPES[ch];
  });
}
