/*
 * Saved SSH tunnels (local -L, remote -R, dynamic SOCKS -D), each carried by
 * a saved host: the Port Forwards view, the "New port forward" dialog, and
 * starting and stopping a forward as a terminal-less session in the tab
 * strip.
 *
 * Publishes on window: renderPortForwards, openPortForwardModal,
 * closePortForwardModal, savePortForwardFromModal, startPortForward,
 * stopPortForward, buildTunnelHost, portForwardShortText,
 * portForwardListText, portForwardLabel, setupPortForwardListeners;
 * window.api.getPortForwards and window.api.savePortForwards unless the
 * bridge has them.
 */
(function (window) {
  'use strict';

  const { byId, pageState, connections } = window.pageAccess;

  const document = window.document;

  const STOP_REDRAW_DELAY_MS = 300;
  const HOST_LIST_LIMIT = 50;
  const TYPES = ['local', 'remote', 'dynamic'];
  const TYPE_HINTS = {
    local: 'Reach a service on the remote side through a port on this machine.',
    remote: 'Expose a port of this machine on the SSH host.',
    dynamic: 'A SOCKS proxy on this machine that sends traffic out through the SSH host.',
  };
  // What the core accepts between the ports of a -L/-R spec.
  const FORWARD_HOST = /^(?:[A-Za-z0-9._][A-Za-z0-9._-]*|\[[0-9A-Fa-f:.]+\])$/;

  const SVG_NS = 'http://www.w3.org/2000/svg';

  const api = window.api && typeof window.api === 'object' ? window.api : (window.api = {});

  // ---------------------------------------------------------------------
  // Store
  // ---------------------------------------------------------------------

  if (typeof api.getPortForwards !== 'function') {
    api.getPortForwards = async function getPortForwards() {
      const list = await window.readStoreKey('portForwards', []);
      return Array.isArray(list) ? list : [];
    };
  }

  if (typeof api.savePortForwards !== 'function') {
    api.savePortForwards = async function savePortForwards(list) {
      const whole = Array.isArray(list) ? list.slice() : [];
      await window.updateStoreKey('portForwards', [], function () {
        return whole;
      });
      return true;
    };
  }

  async function readForwards() {
    try {
      const list = await window.api.getPortForwards();
      return Array.isArray(list) ? list.filter(function (fw) {
        return fw && typeof fw === 'object';
      }) : [];
    } catch (err) {
      console.error('Failed to read port forwards:', err);
      return [];
    }
  }

  function newForwardId() {
    let tail = '';
    while (tail.length < 4) tail += Math.random().toString(36).slice(2);
    return 'fw_' + Date.now().toString(36) + '_' + tail.slice(0, 4);
  }

  // ---------------------------------------------------------------------
  // Page helpers
  // ---------------------------------------------------------------------

  function hosts() {
    const s = pageState();
    return s && Array.isArray(s.hosts) ? s.hosts.filter(Boolean) : [];
  }

  function findHost(hostId) {
    return hosts().find(function (h) {
      return h.id === hostId;
    }) || null;
  }

  function callPage(name) {
    const fn = window[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn.apply(window, Array.prototype.slice.call(arguments, 1));
    } catch (err) {
      console.warn(name + ' failed:', err);
      return undefined;
    }
  }

  function redrawTabs() {
    callPage('renderConnectionTabs');
  }

  function redrawList() {
    const drawn = renderPortForwards();
    if (drawn && typeof drawn.catch === 'function') drawn.catch(function () {});
  }

  function alertUser(message, options) {
    if (typeof window.showAlert === 'function') return window.showAlert(message, options);
    return Promise.resolve();
  }

  function element(tag, className, text) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined && text !== null) el.textContent = String(text);
    return el;
  }

  function svgIcon(paths, size) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('width', String(size || 16));
    svg.setAttribute('height', String(size || 16));
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '2');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    for (const d of paths) {
      const path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', d);
      svg.appendChild(path);
    }
    return svg;
  }

  // ---------------------------------------------------------------------
  // Texts and the tunnel host
  // ---------------------------------------------------------------------

  function tunnelSpec(fw) {
    if (fw.type === 'dynamic') return String(fw.localPort);
    return fw.localPort + ':' + fw.remoteHost + ':' + fw.remotePort;
  }

  function tunnelFlag(fw) {
    if (fw.type === 'remote') return '-R';
    if (fw.type === 'dynamic') return '-D';
    return '-L';
  }

  function arrowOf(fw) {
    return fw.type === 'remote' ? '←' : '→';
  }

  // For tabs and the status bar.
  function portForwardShortText(fw) {
    if (fw.type === 'dynamic') return 'SOCKS :' + fw.localPort;
    return ':' + fw.localPort + ' → ' + fw.remoteHost + ':' + fw.remotePort;
  }

  // For the list.
  function portForwardListText(fw) {
    if (fw.type === 'dynamic') return 'SOCKS proxy on localhost:' + fw.localPort;
    return 'localhost:' + fw.localPort + ' ' + arrowOf(fw) + ' ' + fw.remoteHost + ':' + fw.remotePort;
  }

  // The label a forward gets when the user leaves it empty.
  function portForwardLabel(fw, host) {
    const name = host ? (host.name || host.hostname || '') : '';
    if (fw.type === 'dynamic') return name + ': SOCKS :' + fw.localPort;
    return name + ': ' + fw.localPort + ' ' + arrowOf(fw) + ' ' + fw.remoteHost + ':' + fw.remotePort;
  }

  // A copy of the saved host that asks the client for the tunnel only.
  function buildTunnelHost(fw, host) {
    const spec = tunnelSpec(fw);
    return Object.assign({}, host, {
      extraSshArgs: ['-N', tunnelFlag(fw), spec],
      label: fw.label || 'Forward ' + spec,
    });
  }

  function hostDisplayName(host) {
    if (!host) return 'unknown host';
    return host.name || host.hostname || 'unknown host';
  }

  // ---------------------------------------------------------------------
  // Sessions
  // ---------------------------------------------------------------------

  function forwardSessions(forwardId) {
    return connections().filter(function (c) {
      return c && c.isPortForward && c.forwardId === forwardId;
    });
  }

  function runningSession(forwardId) {
    return forwardSessions(forwardId).find(function (c) {
      return c.connected;
    }) || null;
  }

  const isVaultUnlocked = window.vaultAccess.unlocked;

  async function keychainEntries() {
    const held = window.keychainState;
    if (held && Array.isArray(held.keys) && held.keys.length > 0) return held.keys;
    if (typeof window.loadKeychainData === 'function') {
      await window.loadKeychainData();
      const loaded = window.keychainState;
      if (loaded && Array.isArray(loaded.keys) && loaded.keys.length > 0) return loaded.keys;
    }
    if (typeof window.api.getKeychain === 'function') {
      const list = await window.api.getKeychain();
      return Array.isArray(list) ? list : [];
    }
    const stored = await window.readStoreKey('keychain', []);
    return Array.isArray(stored) ? stored : [];
  }

  // A stored secret as text: envelopes are opened while the vault is open
  // and left out otherwise.
  async function plainSecret(value) {
    if (typeof value === 'string') return value;
    const v = window.vault;
    if (!value || typeof value !== 'object' || !isVaultUnlocked() || typeof v.decrypt !== 'function') return '';
    try {
      const text = await v.decrypt(value, { asJson: false });
      return typeof text === 'string' ? text : '';
    } catch (_) {
      return '';
    }
  }

  // The key of the host's keychain entry travels as its private key, as for
  // an interactive session; without it the session runs on what the host
  // record holds.
  async function withKeychainKey(host) {
    const copy = Object.assign({}, host);
    try {
      if (copy.privateKey || !copy.keychainKeyId) return copy;
      const entries = await keychainEntries();
      const key = entries.find(function (k) {
        return k && k.id === copy.keychainKeyId;
      });
      if (!key) return copy;
      const content = await plainSecret(key.content);
      if (!content) return copy;
      copy.privateKey = content;
      if (!copy.passphrase) {
        const passphrase = await plainSecret(key.passphrase);
        if (passphrase) copy.passphrase = passphrase;
      }
    } catch (_) {
      // The host record alone decides.
    }
    return copy;
  }

  async function connectTunnel(connectionId, host) {
    if (typeof window.api.sshConnect === 'function') return window.api.sshConnect(connectionId, host);
    return window.invokeOr('ssh_connect', { connectionId: connectionId, host: host }, function (text) {
      return { success: false, error: text };
    }, { record: true });
  }

  function onTunnelClose(connectionId, handler) {
    if (typeof window.api.onSshClose === 'function') return window.api.onSshClose(connectionId, handler);
    if (typeof window.subscribeEvent === 'function') {
      return window.subscribeEvent('ssh-close-' + connectionId, handler, { payload: false });
    }
    return function () {};
  }

  async function startPortForward(fw) {
    if (!fw) return null;
    const host = findHost(fw.hostId);
    if (!host) {
      await alertUser('Host not found for this forward.');
      return null;
    }

    const short = portForwardShortText(fw);
    const tunnelHost = buildTunnelHost(fw, host);
    const connectionId = typeof window.generateId === 'function' ? window.generateId() : newForwardId();
    const record = {
      id: connectionId,
      hostId: host.id,
      name: 'Forward ' + short,
      connected: false,
      connecting: true,
      host: tunnelHost,
      isPortForward: true,
      forwardId: fw.id,
    };
    connections().push(record);
    redrawTabs();

    // Subscribed before the connect: a tunnel that fails at once can close
    // before the answer arrives.
    let closed = false;
    const unsubscribe = onTunnelClose(connectionId, function () {
      closed = true;
      record.connected = false;
      record.connecting = false;
      if (typeof unsubscribe === 'function') unsubscribe();
      redrawList();
      redrawTabs();
    });

    const answer = await connectTunnel(connectionId, await withKeychainKey(tunnelHost));
    record.connecting = false;
    if (answer && answer.success) {
      if (!closed) record.connected = true;
      if (typeof window.updateStatus === 'function') window.updateStatus('Forward started: ' + short);
    } else {
      const text = answer && answer.error ? answer.error : 'unknown';
      if (typeof unsubscribe === 'function') unsubscribe();
      alertUser('Forward failed: ' + text, { danger: true });
    }
    redrawList();
    redrawTabs();
    return connectionId;
  }

  async function stopPortForward(fw) {
    if (!fw) return;
    const session = runningSession(fw.id) || forwardSessions(fw.id)[0];
    if (session) {
      const s = pageState();
      const fromView = s ? s.currentView : null;
      if (typeof window.closeConnection === 'function') {
        await window.closeConnection(session.id);
      } else {
        if (typeof window.api.sshDisconnect === 'function') await window.api.sshDisconnect(session.id);
        const list = connections();
        const index = list.indexOf(session);
        if (index !== -1) list.splice(index, 1);
        redrawTabs();
      }
      // Closing the last session sends the page to the hosts view; a forward
      // stopped from its own list keeps the user there.
      if (fromView === 'portforwards' && s.currentView !== 'portforwards') callPage('switchToView', 'portforwards');
    }
    setTimeout(redrawList, STOP_REDRAW_DELAY_MS);
  }

  // ---------------------------------------------------------------------
  // The list
  // ---------------------------------------------------------------------

  function emptyState() {
    const box = element('div', 'empty-state pf-empty');
    box.appendChild(svgIcon(['M5 12h14', 'M13 6l6 6-6 6'], 40));
    box.appendChild(element('h3', null, 'No port forwards yet'));
    const hint = element('p');
    hint.appendChild(document.createTextNode('Click '));
    hint.appendChild(element('strong', null, 'New forward'));
    hint.appendChild(document.createTextNode(' to tunnel a remote port to your local machine.'));
    box.appendChild(hint);
    return box;
  }

  // Every button acts on the forward as stored now, by id; a forward that
  // is gone meanwhile is left alone.
  async function actOnStored(forwardId, action) {
    const fw = (await readForwards()).find(function (f) {
      return f.id === forwardId;
    });
    if (fw) await action(fw);
  }

  async function deleteForward(fw) {
    const ok = typeof window.showConfirm === 'function'
      ? await window.showConfirm('Delete port forward?', {
        detail: fw.label || String(fw.localPort),
        okText: 'Delete',
        danger: true,
      })
      : false;
    if (!ok) return;
    const list = (await readForwards()).filter(function (f) {
      return f.id !== fw.id;
    });
    await window.api.savePortForwards(list);
    await renderPortForwards();
  }

  function forwardRow(fw) {
    const running = !!runningSession(fw.id);
    const host = findHost(fw.hostId);
    const listText = portForwardListText(fw);

    const row = element('div', 'pf-row' + (running ? ' running' : ''));
    row.dataset.forwardId = String(fw.id);

    const icon = element('div', 'pf-row-icon pf-' + (TYPES.includes(fw.type) ? fw.type : 'local'));
    icon.appendChild(svgIcon(fw.type === 'remote' ? ['M19 12H5', 'M11 18l-6-6 6-6'] : ['M5 12h14', 'M13 6l6 6-6 6'], 18));
    row.appendChild(icon);

    const main = element('div', 'pf-row-main');
    main.appendChild(element('div', 'pf-row-label', fw.label || listText));
    const detail = element('div', 'pf-row-detail');
    detail.appendChild(document.createTextNode(listText + ' · via ' + hostDisplayName(host)));
    if (running) {
      detail.appendChild(document.createTextNode(' · '));
      detail.appendChild(element('span', 'pf-running', '● running'));
    }
    main.appendChild(detail);
    row.appendChild(main);

    const actions = element('div', 'pf-row-actions');
    const toggle = element('button', 'btn btn-sm ' + (running ? 'btn-secondary pf-stop' : 'btn-primary pf-start'),
      running ? 'Stop' : 'Start');
    toggle.type = 'button';
    toggle.addEventListener('click', function () {
      actOnStored(fw.id, running ? stopPortForward : startPortForward).catch(function (err) {
        console.error('Port forward action failed:', err);
      });
    });
    actions.appendChild(toggle);

    const remove = element('button', 'btn-icon pf-delete');
    remove.type = 'button';
    remove.title = 'Delete';
    remove.setAttribute('aria-label', 'Delete');
    remove.appendChild(svgIcon(['M3 6h18', 'M8 6V4h8v2', 'M19 6l-1 14H6L5 6', 'M10 11v6M14 11v6'], 16));
    remove.addEventListener('click', function () {
      actOnStored(fw.id, deleteForward).catch(function (err) {
        console.error('Deleting the port forward failed:', err);
      });
    });
    actions.appendChild(remove);
    row.appendChild(actions);
    return row;
  }

  async function renderPortForwards() {
    const list = byId('portForwardsList');
    if (!list) return;
    const forwards = await readForwards();
    list.textContent = '';
    if (forwards.length === 0) {
      list.appendChild(emptyState());
      return;
    }
    for (const fw of forwards) list.appendChild(forwardRow(fw));
  }

  // ---------------------------------------------------------------------
  // The dialog
  // ---------------------------------------------------------------------

  const dialog = {
    type: 'local',
    hostId: null,
    highlight: -1,
    matches: [],
  };

  function setType(type) {
    dialog.type = TYPES.includes(type) ? type : 'local';
    const row = byId('pfTypeRow');
    if (row) {
      row.querySelectorAll('[data-type]').forEach(function (button) {
        button.classList.toggle('active', button.dataset.type === dialog.type);
      });
    }
    const modal = byId('portForwardModal');
    if (modal) modal.classList.toggle('dynamic-mode', dialog.type === 'dynamic');
    const hint = byId('pfTypeHint');
    if (hint) hint.textContent = TYPE_HINTS[dialog.type];
  }

  function hostAddress(host) {
    let text = (host.username || '') + '@' + (host.hostname || '');
    if (host.port && Number(host.port) !== 22) text += ':' + host.port;
    return text;
  }

  function matchingHosts(query) {
    const q = String(query || '').trim().toLowerCase();
    const all = hosts();
    const found = q ? all.filter(function (h) {
      return [h.name, h.hostname, h.username].some(function (field) {
        return typeof field === 'string' && field.toLowerCase().includes(q);
      });
    }) : all;
    return found.slice(0, HOST_LIST_LIMIT);
  }

  function hostListOpen() {
    const list = byId('pfHostList');
    return !!list && !list.classList.contains('hidden');
  }

  function closeHostList() {
    const list = byId('pfHostList');
    if (list) list.classList.add('hidden');
    const search = byId('pfHostSearch');
    if (search) search.setAttribute('aria-expanded', 'false');
    dialog.highlight = -1;
  }

  function markHighlight() {
    const list = byId('pfHostList');
    if (!list) return;
    list.querySelectorAll('.pf-host-option').forEach(function (option, index) {
      option.classList.toggle('highlighted', index === dialog.highlight);
    });
  }

  function openHostList() {
    const list = byId('pfHostList');
    const search = byId('pfHostSearch');
    if (!list || !search) return;
    const query = search.value;
    dialog.matches = matchingHosts(query);
    dialog.highlight = -1;
    list.textContent = '';
    if (dialog.matches.length === 0) {
      list.appendChild(element('div', 'pf-host-none', 'No hosts match "' + query + '"'));
    }
    dialog.matches.forEach(function (host) {
      const option = element('div', 'pf-host-option');
      option.setAttribute('role', 'option');
      option.dataset.hostId = String(host.id);
      option.appendChild(element('span', 'pf-host-name', host.name || host.hostname || ''));
      option.appendChild(element('span', 'pf-host-addr', hostAddress(host)));
      // mousedown, so the choice lands before the field loses the focus.
      option.addEventListener('mousedown', function (e) {
        e.preventDefault();
        pickHost(host);
      });
      list.appendChild(option);
    });
    list.classList.remove('hidden');
    search.setAttribute('aria-expanded', 'true');
  }

  function pickHost(host) {
    dialog.hostId = host ? host.id : null;
    const search = byId('pfHostSearch');
    const chip = byId('pfHostSelected');
    closeHostList();
    if (!chip || !search) return;
    chip.textContent = '';
    if (!host) {
      chip.classList.add('hidden');
      search.classList.remove('hidden');
      search.value = '';
      return;
    }
    chip.appendChild(element('span', 'pf-chip-name', host.name || host.hostname || ''));
    chip.appendChild(element('span', 'pf-chip-addr', hostAddress(host)));
    const clear = element('button', 'pf-chip-clear', '×');
    clear.type = 'button';
    clear.title = 'Change host';
    clear.setAttribute('aria-label', 'Change host');
    clear.addEventListener('click', function () {
      pickHost(null);
      search.focus();
    });
    chip.appendChild(clear);
    chip.classList.remove('hidden');
    search.classList.add('hidden');
  }

  function onHostSearchKey(e) {
    if (e.key === 'Escape') {
      if (hostListOpen()) {
        // Only the list closes; the page's Escape would close the dialog.
        e.preventDefault();
        e.stopPropagation();
        closeHostList();
      }
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!hostListOpen()) openHostList();
      const count = dialog.matches.length;
      if (count === 0) return;
      if (e.key === 'ArrowDown') dialog.highlight = Math.min(dialog.highlight + 1, count - 1);
      else dialog.highlight = Math.max(dialog.highlight - 1, 0);
      markHighlight();
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      if (!hostListOpen()) openHostList();
      const pick = dialog.matches[dialog.highlight >= 0 ? dialog.highlight : 0];
      if (pick) pickHost(pick);
    }
  }

  function setField(id, value) {
    const field = byId(id);
    if (field) field.value = value;
  }

  function fieldText(id) {
    const field = byId(id);
    return field ? String(field.value || '') : '';
  }

  function readPort(id) {
    const text = fieldText(id).trim();
    if (!/^\d+$/.test(text)) return null;
    const port = Number(text);
    return port >= 1 && port <= 65535 ? port : null;
  }

  async function openPortForwardModal() {
    if (hosts().length === 0) {
      await alertUser('Add at least one SSH host first.', { title: 'No hosts' });
      return;
    }
    const modal = byId('portForwardModal');
    if (!modal) return;
    setType('local');
    setField('pfLocalPort', '8080');
    setField('pfRemoteHost', 'localhost');
    setField('pfRemotePort', '80');
    setField('pfLabel', '');
    pickHost(null);
    modal.classList.add('active');
    const search = byId('pfHostSearch');
    if (search) setTimeout(function () {
      if (modal.classList.contains('active')) search.focus();
    }, 50);
  }

  function closePortForwardModal() {
    closeHostList();
    const modal = byId('portForwardModal');
    if (!modal) return;
    if (typeof window.closeModal === 'function') window.closeModal(modal);
    else modal.classList.remove('active');
  }

  async function savePortForwardFromModal() {
    const type = dialog.type;
    const localPort = readPort('pfLocalPort');
    if (localPort === null) {
      await alertUser('Local port must be a number between 1 and 65535.', { title: 'Invalid port' });
      return null;
    }
    const host = dialog.hostId === null ? null : findHost(dialog.hostId);
    if (!host) {
      await alertUser('Pick the SSH host that will tunnel this forward.', { title: 'No host selected' });
      return null;
    }
    let remoteHost = '';
    let remotePort = 0;
    if (type !== 'dynamic') {
      remoteHost = fieldText('pfRemoteHost').trim();
      if (!remoteHost) {
        await alertUser('Remote host is required for local/remote forwards.', { title: 'Missing field' });
        return null;
      }
      // The client would refuse anything else silently and run no tunnel.
      if (!FORWARD_HOST.test(remoteHost)) {
        await alertUser('Remote host may hold only letters, digits, ".", "-" and "_", '
          + 'or an IPv6 address in square brackets.', { title: 'Invalid host' });
        return null;
      }
      remotePort = readPort('pfRemotePort');
      if (remotePort === null) {
        await alertUser('Remote port must be a number between 1 and 65535.', { title: 'Invalid port' });
        return null;
      }
    }

    const fw = {
      id: newForwardId(),
      type: type,
      localPort: localPort,
      remoteHost: remoteHost,
      remotePort: remotePort,
      hostId: host.id,
      label: '',
    };
    fw.label = fieldText('pfLabel').trim() || portForwardLabel(fw, host);

    const list = await readForwards();
    list.push(fw);
    await window.api.savePortForwards(list);
    closePortForwardModal();
    await renderPortForwards();
    return fw;
  }

  // ---------------------------------------------------------------------
  // Wiring
  // ---------------------------------------------------------------------

  function wireOnce(el, type, handler) {
    if (!el) return;
    const mark = 'pfWired' + type;
    if (el.dataset[mark] === '1') return;
    el.dataset[mark] = '1';
    el.addEventListener(type, handler);
  }

  function reportFailure(err) {
    console.error('Port forward dialog:', err);
  }

  function setupPortForwardListeners() {
    wireOnce(byId('btnAddForward'), 'click', function () {
      openPortForwardModal().catch(reportFailure);
    });
    wireOnce(byId('btnClosePortForward'), 'click', closePortForwardModal);
    wireOnce(byId('btnCancelPortForward'), 'click', closePortForwardModal);
    wireOnce(byId('btnSavePortForward'), 'click', function () {
      savePortForwardFromModal().catch(reportFailure);
    });
    const row = byId('pfTypeRow');
    if (row) {
      row.querySelectorAll('[data-type]').forEach(function (button) {
        wireOnce(button, 'click', function () {
          setType(button.dataset.type);
        });
      });
    }
    const search = byId('pfHostSearch');
    wireOnce(search, 'focus', openHostList);
    wireOnce(search, 'input', openHostList);
    wireOnce(search, 'keydown', onHostSearchKey);
    const modal = byId('portForwardModal');
    wireOnce(modal, 'mousedown', function (e) {
      const picker = modal.querySelector('.pf-host-picker');
      if (picker && !picker.contains(e.target)) closeHostList();
    });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', setupPortForwardListeners);
  } else {
    setupPortForwardListeners();
  }

  Object.assign(window, {
    renderPortForwards: renderPortForwards,
    openPortForwardModal: openPortForwardModal,
    closePortForwardModal: closePortForwardModal,
    savePortForwardFromModal: savePortForwardFromModal,
    startPortForward: startPortForward,
    stopPortForward: stopPortForward,
    buildTunnelHost: buildTunnelHost,
    portForwardShortText: portForwardShortText,
    portForwardListText: portForwardListText,
    portForwardLabel: portForwardLabel,
    setupPortForwardListeners: setupPortForwardListeners,
  });
})(window);
