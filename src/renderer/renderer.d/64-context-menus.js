/*
 * The two context menus of the sessions: the terminal menu (copy, paste,
 * select all, clear) of a session's emulator or of the agent panel's, and
 * the tab menu (duplicate, reconnect, close others, close). Both are static
 * markup; their items are wired by the page's control wiring to the two
 * action handlers here.
 *
 * Publishes on window: showTerminalContextMenu, showAITerminalContextMenu,
 * handleTerminalContextActionWrapper, showTabContextMenu,
 * handleTabContextAction, flipMenuIntoView; and the remembered sessions
 * terminalContextConnectionId and tabContextConnectionId.
 */
(function (window) {
  'use strict';

  const { byId, pageState, connections, findRecord, terminalEntry } = window.pageAccess;

  const document = window.document;

  const MENU_IDS = ['contextMenu', 'terminalContextMenu', 'tabContextMenu', 'sftpContextMenu'];
  const EDGE_MARGIN = 4;
  const REOPEN_DELAY_MS = 100;

  // The selection seen when the terminal menu opened; a right-click can
  // clear the emulator's own selection before an item is chosen.
  let menuSelection = '';

  window.terminalContextConnectionId = null;
  window.tabContextConnectionId = null;

  // ---------------------------------------------------------------------
  // Shared state and elements
  // ---------------------------------------------------------------------

  function bridge() {
    return window.api || {};
  }

  function pageFunction(name) {
    return typeof window[name] === 'function' ? window[name] : null;
  }

  // Runs a page function and reports its failure, sync or async, without
  // letting it escape into the menu's click handling.
  async function callPage(name, ...args) {
    const fn = pageFunction(name);
    if (!fn) return undefined;
    try {
      return await fn.apply(window, args);
    } catch (err) {
      console.error(name + ' failed:', err);
      return undefined;
    }
  }

  function closeOtherMenus(keep) {
    for (const id of MENU_IDS) {
      if (id === keep) continue;
      const menu = byId(id);
      if (menu) menu.classList.remove('active');
    }
  }

  function placeMenu(menu, x, y) {
    menu.style.left = x + 'px';
    menu.style.top = y + 'px';
    menu.classList.add('active');
  }

  function nextFrame(fn) {
    if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(fn);
    else window.setTimeout(fn, 0);
  }

  // Keeps an open menu inside the window: a menu that would run past the
  // bottom or right edge opens above or to the left of the pointer.
  function flipMenuIntoView(menu, x, y) {
    if (!menu) return;
    nextFrame(() => {
      const box = menu.getBoundingClientRect();
      const height = box.height || menu.offsetHeight || 0;
      const width = box.width || menu.offsetWidth || 0;
      if (box.top + height > window.innerHeight - EDGE_MARGIN) {
        menu.style.top = Math.max(EDGE_MARGIN, y - height) + 'px';
      }
      if (box.left + width > window.innerWidth - EDGE_MARGIN) {
        menu.style.left = Math.max(EDGE_MARGIN, x - width) + 'px';
      }
    });
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function selectionOf(terminal) {
    if (!terminal || typeof terminal.getSelection !== 'function') return '';
    try {
      return text(terminal.getSelection());
    } catch (err) {
      return '';
    }
  }

  async function readClipboard() {
    const api = bridge();
    if (typeof api.clipboardReadText !== 'function') return '';
    try {
      return text(await api.clipboardReadText());
    } catch (err) {
      return '';
    }
  }

  async function writeClipboard(value) {
    const api = bridge();
    if (!value || typeof api.clipboardWriteText !== 'function') return;
    try {
      await api.clipboardWriteText(value);
    } catch (err) {
      console.warn('Clipboard write failed:', err);
    }
  }

  function focus(terminal) {
    if (terminal && typeof terminal.focus === 'function') {
      try {
        terminal.focus();
      } catch (err) {
        // A disposed emulator cannot take the focus.
      }
    }
  }

  // ---------------------------------------------------------------------
  // Terminal menu
  // ---------------------------------------------------------------------

  function dimCopy(menu, hasSelection) {
    const copy = menu.querySelector('[data-action="copy"]');
    if (!copy) return;
    copy.style.opacity = hasSelection ? '' : '0.5';
    copy.style.pointerEvents = hasSelection ? '' : 'none';
  }

  function showTerminalContextMenu(x, y, connectionId, selection) {
    const menu = byId('terminalContextMenu');
    if (!menu) return;
    const entry = terminalEntry(connectionId);
    menuSelection = selection === undefined ? selectionOf(entry && entry.terminal) : text(selection);
    window.terminalContextConnectionId = connectionId;
    delete menu.dataset.aiTerminal;
    dimCopy(menu, !!menuSelection);
    closeOtherMenus('terminalContextMenu');
    placeMenu(menu, x, y);
  }

  function agentTerminal() {
    return window.aiTerminal || null;
  }

  function showAITerminalContextMenu(x, y, selection) {
    const menu = byId('terminalContextMenu');
    if (!menu) return;
    menuSelection = selection === undefined ? selectionOf(agentTerminal()) : text(selection);
    menu.dataset.aiTerminal = 'true';
    dimCopy(menu, !!menuSelection);
    closeOtherMenus('terminalContextMenu');
    placeMenu(menu, x, y);
    flipMenuIntoView(menu, x, y);
  }

  function sessionKind(id) {
    const record = findRecord(id);
    if (record && record.isSerial) return 'serial';
    const entry = terminalEntry(id);
    if ((record && record.isLocal) || (entry && entry.isLocal)) return 'local';
    return 'ssh';
  }

  // kind -> [awaited bridge method, fire-and-forget method, core command]
  const WRITERS = {
    ssh: ['sshWrite', 'sshWriteFast', 'ssh_write'],
    local: ['localTerminalWrite', 'localTerminalWriteFast', 'local_terminal_write'],
    serial: ['serialWrite', 'serialWriteFast', 'serial_write'],
  };

  // The paste as an emulator would send it: line breaks as carriage
  // returns, framed when the program asked for bracketed paste.
  function pasteData(terminal, value) {
    const body = value.replace(/\r?\n/g, '\r');
    const bracketed = !!(terminal && terminal.modes && terminal.modes.bracketedPasteMode);
    return bracketed ? '\x1b[200~' + body + '\x1b[201~' : body;
  }

  // Used only when the session code offers no paste routing of its own.
  async function writePasteDirectly(id, entry, value) {
    const data = pasteData(entry.terminal, value);
    const [awaited, fast, command] = WRITERS[sessionKind(id)];
    const api = bridge();
    if (typeof api[awaited] === 'function') await api[awaited](id, data);
    else if (typeof api[fast] === 'function') await api[fast](id, data);
    else if (typeof window.invoke === 'function') await window.invoke(command, { connectionId: id, data: data });
    const broadcast = pageFunction('broadcastToSplitTerminals');
    if (broadcast) broadcast(data, id);
  }

  async function pasteIntoSessionFromMenu(id, entry) {
    const value = await readClipboard();
    if (!value) return;
    try {
      // The session code's routing frames the paste for each session and,
      // asked to, repeats it into the other panes under broadcast typing.
      const route = pageFunction('pasteIntoSession');
      if (route) await route(id, value, { broadcast: true });
      else await writePasteDirectly(id, entry, value);
    } catch (err) {
      console.error('Paste into the session failed:', err);
    }
    focus(entry.terminal);
  }

  async function runAgentTerminalAction(action) {
    const terminal = agentTerminal();
    if (!terminal) return;
    if (action === 'copy') {
      await writeClipboard(selectionOf(terminal) || menuSelection);
    } else if (action === 'paste') {
      const value = await readClipboard();
      // Through the emulator, so the agent's program gets it as typed input.
      if (value && typeof terminal.paste === 'function') terminal.paste(value);
      focus(terminal);
    } else if (action === 'selectAll') {
      if (typeof terminal.selectAll === 'function') terminal.selectAll();
    } else if (action === 'clear') {
      if (typeof terminal.clear === 'function') terminal.clear();
    }
  }

  async function runSessionTerminalAction(action, id) {
    const entry = terminalEntry(id);
    if (!entry || !entry.terminal) return;
    const terminal = entry.terminal;
    if (action === 'copy') {
      await writeClipboard(selectionOf(terminal) || menuSelection);
    } else if (action === 'paste') {
      await pasteIntoSessionFromMenu(id, entry);
    } else if (action === 'selectAll') {
      if (typeof terminal.selectAll === 'function') terminal.selectAll();
    } else if (action === 'clear') {
      // The emulator only; the session's program is not told.
      if (typeof terminal.clear === 'function') terminal.clear();
    }
  }

  async function handleTerminalContextActionWrapper(action) {
    const menu = byId('terminalContextMenu');
    let forAgent = false;
    if (menu) {
      menu.classList.remove('active');
      forAgent = menu.dataset.aiTerminal === 'true';
      delete menu.dataset.aiTerminal;
    }
    try {
      if (forAgent) await runAgentTerminalAction(action);
      else await runSessionTerminalAction(action, window.terminalContextConnectionId);
    } catch (err) {
      console.error('Terminal menu action "' + action + '" failed:', err);
    }
  }

  // Shift+right-click on a session's emulator opens its menu (a plain
  // right-click pastes; the emulator's own handler does that).
  function handleTerminalRightClick(e) {
    if (!e.shiftKey) return;
    const target = e.target;
    const wrapper = target && typeof target.closest === 'function' ? target.closest('.terminal-wrapper') : null;
    if (!wrapper || !wrapper.id || wrapper.id.indexOf('terminal-') !== 0) return;
    const id = wrapper.id.slice('terminal-'.length);
    if (!terminalEntry(id)) return;
    e.preventDefault();
    showTerminalContextMenu(e.clientX, e.clientY, id);
  }

  // ---------------------------------------------------------------------
  // Tab menu
  // ---------------------------------------------------------------------

  function showTabContextMenu(x, y, connectionId) {
    const menu = byId('tabContextMenu');
    if (!menu) return;
    window.tabContextConnectionId = connectionId;
    closeOtherMenus('tabContextMenu');
    placeMenu(menu, x, y);
    flipMenuIntoView(menu, x, y);
  }

  function openSerialAgain(host) {
    if (pageFunction('connectToSerialHost')) return callPage('connectToSerialHost', host);
    return callPage('connectToSerialPort', host.hostname, host.serialBaud);
  }

  // A new session like the record's: same shell, same port and speed, or
  // the same host. Null when the record carries nothing to open again.
  function reopenerFor(record) {
    if (record.isLocal) return () => callPage('openLocalTerminal', record.shell);
    if (record.isSerial && record.host) {
      const host = record.host;
      return () => openSerialAgain(host);
    }
    if (record.host) {
      const host = record.host;
      return () => callPage('connectToHost', host);
    }
    return null;
  }

  async function closeSession(id) {
    const close = pageFunction('closeConnection');
    if (close) await close(id);
  }

  async function closeOthers(keepId) {
    // Taken up front: closing reorders the list under the loop.
    const ids = connections().filter((c) => c && c.id !== keepId).map((c) => c.id);
    for (const id of ids) {
      try {
        await closeSession(id);
      } catch (err) {
        console.error('Closing session ' + id + ' failed:', err);
      }
    }
  }

  async function handleTabContextAction(action) {
    const menu = byId('tabContextMenu');
    if (menu) menu.classList.remove('active');
    const id = window.tabContextConnectionId;
    const record = findRecord(id);
    if (!record) return;
    try {
      if (action === 'duplicate') {
        const reopen = reopenerFor(record);
        if (reopen) await reopen();
      } else if (action === 'reconnect') {
        const reopen = reopenerFor(record);
        await closeSession(id);
        if (reopen) {
          await new Promise((resolve) => window.setTimeout(resolve, REOPEN_DELAY_MS));
          await reopen();
        }
      } else if (action === 'closeOthers') {
        await closeOthers(id);
      } else if (action === 'close') {
        await closeSession(id);
      }
    } catch (err) {
      console.error('Tab menu action "' + action + '" failed:', err);
    }
  }

  // ---------------------------------------------------------------------
  // Installation
  // ---------------------------------------------------------------------

  Object.assign(window, {
    showTerminalContextMenu,
    showAITerminalContextMenu,
    handleTerminalContextActionWrapper,
    showTabContextMenu,
    handleTabContextAction,
    flipMenuIntoView,
  });

  document.addEventListener('contextmenu', handleTerminalRightClick);
})(window);
