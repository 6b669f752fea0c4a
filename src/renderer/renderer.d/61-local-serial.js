/*
 * Local shell tabs and serial console tabs: both are connection records
 * with an emulator of their own kind (created by the session code), shown
 * in the tab strip like SSH sessions and closed the same way.
 *
 * Publishes on window: openLocalTerminal, localShellDisplayName,
 * openSerialModal, connectToSerialPort, connectToSerialHost.
 */
(function (window) {
  'use strict';

  const { byId, api, callPage } = window.pageAccess;

  const document = window.document;

  const AUTO_CLOSE_MS = 600;
  const DEFAULT_BAUD = 115200;
  const BAUD_RATES = [9600, 115200, 57600, 38400, 19200, 4800, 2400, 460800, 921600];

  const RED = '\x1b[31m';
  const YELLOW = '\x1b[33m';
  const RESET = '\x1b[0m';

  // Stored shell keys keep their names; the user reads what runs here.
  const SHELL_NAMES = { cmd: 'Shell', powershell: 'PowerShell', wsl: 'Bash' };

  function findConnection(connectionId) {
    const s = window.state;
    return s && Array.isArray(s.connections) ? s.connections.find((c) => c && c.id === connectionId) || null : null;
  }

  function terminalEntry(connectionId) {
    const s = window.state;
    if (!s || !s.terminals) return null;
    return (s.terminals instanceof Map ? s.terminals.get(connectionId) : s.terminals[connectionId]) || null;
  }

  function writeToEmulator(connectionId, text) {
    const entry = terminalEntry(connectionId);
    if (!entry || !entry.terminal) return;
    try {
      entry.terminal.write(text);
    } catch (_) {
      // A disposed emulator has nowhere to show it.
    }
  }

  function writeLine(connectionId, text, colour) {
    writeToEmulator(connectionId, '\r\n' + colour + text + RESET + '\r\n');
  }

  function redrawTabs() {
    callPage('renderConnectionTabs');
  }

  function setStatus(text) {
    if (typeof window.updateStatus === 'function') window.updateStatus(text);
  }

  function errorText(err) {
    return typeof window.errorText === 'function' ? window.errorText(err) : String(err);
  }

  function remember(connectionId, unsubscribers) {
    if (typeof window.rememberSessionSubscriptions === 'function') {
      window.rememberSessionSubscriptions(connectionId, unsubscribers);
    }
  }

  function forget(connectionId) {
    if (typeof window.dropSessionSubscriptions === 'function') window.dropSessionSubscriptions(connectionId);
  }

  function subscribe(method, connectionId, callback) {
    const fn = api()[method];
    return typeof fn === 'function' ? fn(connectionId, callback) : null;
  }

  // ---------------------------------------------------------------------
  // Local shells
  // ---------------------------------------------------------------------

  function localShellDisplayName(shell) {
    return Object.prototype.hasOwnProperty.call(SHELL_NAMES, shell) ? SHELL_NAMES[shell] : 'Shell';
  }

  function resendSize(connectionId) {
    const entry = terminalEntry(connectionId);
    if (!entry || !entry.terminal) return;
    try {
      if (entry.fitAddon) entry.fitAddon.fit();
    } catch (_) {
      // Hidden: the size that is there is sent.
    }
    const { cols, rows } = entry.terminal;
    const resize = api().localTerminalResize;
    if (cols > 0 && rows > 0 && typeof resize === 'function') {
      Promise.resolve(resize(connectionId, cols, rows)).catch(() => {});
    }
  }

  async function openLocalTerminal(shell) {
    const key = shell === undefined || shell === null || shell === '' ? 'cmd' : String(shell);
    const display = localShellDisplayName(key);
    const connectionId = window.generateId();
    const record = {
      id: connectionId,
      hostId: null,
      name: 'Local: ' + display,
      connected: false,
      connecting: true,
      host: null,
      isLocal: true,
      shell: key,
    };
    window.state.connections.push(record);
    redrawTabs();
    callPage('switchToView', 'terminal');

    callPage('createLocalTerminal', connectionId);
    callPage('activateConnection', connectionId);

    let exited = false;
    const onData = (data) => {
      const text = data === null || data === undefined ? '' : String(data);
      writeToEmulator(connectionId, text);
      callPage('captureTerminalOutput', connectionId, text);
    };
    const onExit = () => {
      exited = true;
      record.connected = false;
      record.connecting = false;
      redrawTabs();
      writeLine(connectionId, 'Terminal session ended.', YELLOW);
      forget(connectionId);
    };
    remember(connectionId, [
      subscribe('onLocalTerminalData', connectionId, onData),
      subscribe('onLocalTerminalExit', connectionId, onExit),
    ]);

    let result;
    try {
      const spawn = api().localTerminalSpawn;
      result = typeof spawn === 'function'
        ? await spawn(connectionId, key)
        : { success: false, error: 'Local shells are not available' };
    } catch (err) {
      result = { success: false, error: errorText(err) };
    }

    // The user may have closed the tab while the shell was starting.
    if (!findConnection(connectionId)) return connectionId;

    if (result && result.success) {
      // A shell that ended at once has already said so.
      if (!exited) record.connected = true;
      record.connecting = false;
      redrawTabs();
      setStatus('Local terminal: ' + display);
      // Sizes sent before the shell was registered were lost; without this
      // it would keep the pseudo-console's first size until the next resize.
      resendSize(connectionId);
    } else {
      const text = result && result.error ? String(result.error) : 'unknown';
      record.connecting = false;
      redrawTabs();
      writeLine(connectionId, 'Failed to start terminal: ' + text, RED);
      setStatus('Error: ' + text);
    }
    return connectionId;
  }

  // ---------------------------------------------------------------------
  // Serial lines
  // ---------------------------------------------------------------------

  // Ports are device paths; a tab has room for the device's own name.
  function portLabel(portName) {
    const text = String(portName);
    const cut = text.lastIndexOf('/');
    return cut >= 0 && cut < text.length - 1 ? text.slice(cut + 1) : text;
  }

  function connectToSerialPort(portName, baud) {
    const rate = Number(baud) || DEFAULT_BAUD;
    const host = {
      id: 'serial:' + portName,
      name: portLabel(portName) + ' @ ' + rate,
      hostname: portName,
      port: rate,
      username: 'serial',
      isSerial: true,
      serialBaud: rate,
    };
    return connectToSerialHost(host);
  }

  async function connectToSerialHost(host) {
    const portName = host.hostname;
    const baud = Number(host.serialBaud || host.port) || DEFAULT_BAUD;
    const connectionId = window.generateId();
    const record = {
      id: connectionId,
      hostId: host.id,
      name: host.name,
      connected: false,
      connecting: true,
      host,
      isSerial: true,
    };
    window.state.connections.push(record);
    redrawTabs();
    callPage('createTerminal', connectionId);
    callPage('switchToView', 'terminal');
    callPage('activateConnection', connectionId);

    // The core sends the ready event before it answers the connect call.
    const onReady = () => {
      record.connected = true;
      record.connecting = false;
      redrawTabs();
      setStatus('Serial: ' + portName + ' @ ' + baud);
    };
    const onData = (data) => {
      const text = data === null || data === undefined ? '' : String(data);
      writeToEmulator(connectionId, text);
      callPage('captureTerminalOutput', connectionId, text);
    };
    const onClose = () => {
      record.connected = false;
      record.connecting = false;
      redrawTabs();
      writeLine(connectionId, 'Serial port closed.', YELLOW);
      forget(connectionId);
      window.setTimeout(() => callPage('closeConnection', connectionId), AUTO_CLOSE_MS);
    };
    remember(connectionId, [
      subscribe('onSshReady', connectionId, onReady),
      subscribe('onSshData', connectionId, onData),
      subscribe('onSshClose', connectionId, onClose),
    ]);

    let result;
    try {
      const connect = api().serialConnect;
      result = typeof connect === 'function'
        ? await connect(connectionId, portName, baud)
        : { success: false, error: 'Serial lines are not available' };
    } catch (err) {
      result = { success: false, error: errorText(err) };
    }
    if (!result || result.success === false) {
      const text = result && result.error ? String(result.error) : 'unknown';
      writeLine(connectionId, 'Serial connection failed: ' + text, RED);
      record.connecting = false;
      forget(connectionId);
      redrawTabs();
    }
    return connectionId;
  }

  // ---------------------------------------------------------------------
  // Serial dialog
  // ---------------------------------------------------------------------

  // port name -> description of the latest scan
  const portDescriptions = new Map();
  let serialDialogWired = false;

  function serialParts() {
    const modal = byId('serialModal');
    if (!modal) return null;
    if (!byId('serialPort')) buildSerialMarkup(modal);
    return {
      modal,
      port: byId('serialPort'),
      desc: byId('serialPortDesc'),
      baud: byId('serialBaud'),
      refresh: byId('btnRefreshPorts'),
      cancel: byId('btnCancelSerial'),
      close: byId('btnCloseSerial'),
      connect: byId('btnConnectSerial'),
    };
  }

  // The document carries the dialog's markup; a page without it still gets
  // a working dialog.
  function buildSerialMarkup(modal) {
    const content = modal.querySelector('.modal-content') || modal;
    const closeCross = content.querySelector('.modal-close');
    if (closeCross && !closeCross.id) closeCross.id = 'btnCloseSerial';
    let body = content.querySelector('.modal-body');
    if (!body) {
      body = document.createElement('div');
      body.className = 'modal-body';
      content.appendChild(body);
    }
    body.textContent = '';

    const portGroup = document.createElement('div');
    portGroup.className = 'form-group';
    const portLabelEl = document.createElement('label');
    portLabelEl.htmlFor = 'serialPort';
    portLabelEl.textContent = 'Port';
    const row = document.createElement('div');
    row.className = 'serial-port-row';
    const select = document.createElement('select');
    select.id = 'serialPort';
    const refresh = document.createElement('button');
    refresh.type = 'button';
    refresh.id = 'btnRefreshPorts';
    refresh.className = 'btn btn-secondary btn-sm';
    refresh.title = 'Refresh';
    refresh.textContent = '⟳';
    row.append(select, refresh);
    const desc = document.createElement('small');
    desc.id = 'serialPortDesc';
    desc.className = 'serial-port-desc';
    portGroup.append(portLabelEl, row, desc);

    const baudGroup = document.createElement('div');
    baudGroup.className = 'form-group';
    const baudLabel = document.createElement('label');
    baudLabel.htmlFor = 'serialBaud';
    baudLabel.textContent = 'Baud rate';
    const baud = document.createElement('select');
    baud.id = 'serialBaud';
    for (const rate of BAUD_RATES) {
      const option = document.createElement('option');
      option.value = String(rate);
      option.textContent = String(rate);
      if (rate === DEFAULT_BAUD) option.selected = true;
      baud.appendChild(option);
    }
    baudGroup.append(baudLabel, baud);
    body.append(portGroup, baudGroup);

    let footer = content.querySelector('.modal-footer');
    if (!footer) {
      footer = document.createElement('div');
      footer.className = 'modal-footer';
      content.appendChild(footer);
    }
    footer.textContent = '';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.id = 'btnCancelSerial';
    cancel.className = 'btn btn-secondary';
    cancel.textContent = 'Cancel';
    const connect = document.createElement('button');
    connect.type = 'button';
    connect.id = 'btnConnectSerial';
    connect.className = 'btn btn-primary';
    connect.textContent = 'Connect';
    footer.append(cancel, connect);
  }

  function singleOption(select, text) {
    select.textContent = '';
    const option = document.createElement('option');
    option.value = '';
    option.textContent = text;
    select.appendChild(option);
  }

  function showPortDescription(parts) {
    if (!parts.desc) return;
    parts.desc.textContent = portDescriptions.get(parts.port.value) || '';
  }

  // Device texts (product names) are shown as text, never as markup.
  async function scanSerialPorts(parts) {
    if (!parts || !parts.port) return;
    singleOption(parts.port, 'Scanning…');
    if (parts.desc) parts.desc.textContent = '';
    portDescriptions.clear();

    let ports = [];
    try {
      const list = api().serialListPorts;
      ports = typeof list === 'function' ? await list() : [];
    } catch (_) {
      ports = [];
    }
    const usable = Array.isArray(ports)
      ? ports.filter((p) => p && typeof p.name === 'string' && p.name !== '') : [];

    if (usable.length === 0) {
      singleOption(parts.port, 'No serial ports detected');
      if (parts.desc) parts.desc.textContent = 'Plug in a USB-serial adapter and click refresh.';
      return;
    }
    parts.port.textContent = '';
    for (const port of usable) {
      const description = port.description ? String(port.description) : '';
      portDescriptions.set(port.name, description);
      const option = document.createElement('option');
      option.value = port.name;
      option.textContent = description ? port.name + ' — ' + description : port.name;
      parts.port.appendChild(option);
    }
    parts.port.selectedIndex = 0;
    showPortDescription(parts);
  }

  function closeSerialModal(parts) {
    if (typeof window.closeModal === 'function') window.closeModal(parts.modal);
    else parts.modal.classList.remove('active');
  }

  function wireSerialDialog(parts) {
    if (serialDialogWired) return;
    serialDialogWired = true;
    if (parts.refresh) parts.refresh.addEventListener('click', () => scanSerialPorts(serialParts()));
    if (parts.port) parts.port.addEventListener('change', () => showPortDescription(serialParts()));
    for (const button of [parts.cancel, parts.close]) {
      if (button) button.addEventListener('click', () => closeSerialModal(serialParts()));
    }
    if (parts.connect) {
      parts.connect.addEventListener('click', () => {
        const now = serialParts();
        const portName = now.port ? now.port.value : '';
        if (!portName) return;
        const parsed = parseInt(now.baud ? now.baud.value : '', 10);
        const baud = Number.isNaN(parsed) ? DEFAULT_BAUD : parsed;
        closeSerialModal(now);
        connectToSerialPort(portName, baud);
      });
    }
  }

  async function openSerialModal() {
    const parts = serialParts();
    if (!parts) return;
    wireSerialDialog(parts);
    await scanSerialPorts(parts);
    parts.modal.classList.add('active');
  }

  window.openLocalTerminal = openLocalTerminal;
  window.localShellDisplayName = localShellDisplayName;
  window.openSerialModal = openSerialModal;
  window.connectToSerialPort = connectToSerialPort;
  window.connectToSerialHost = connectToSerialHost;
})(window);
