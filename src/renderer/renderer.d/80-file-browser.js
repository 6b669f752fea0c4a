/*
 * The two-pane file browser: each pane shows the local disk or one saved
 * host over SFTP; the user browses, goes back, home and up, uploads a
 * picked file, creates folders, downloads one file into the Downloads
 * folder and copies the selected entries to the other pane in any of the
 * four directions.
 *
 * Publishes on window: openSftpHostSelect, renderSftpHostList,
 * connectLocalPanel, showSftpPanelLoading, connectSftpPanel,
 * disconnectSftpPanel, sftpNavigate, renderSftpFiles, sftpGoBack,
 * sftpDownload, sftpUpload, sftpNewFolder, sftpTransfer, openSftpConnection,
 * getFileKind, formatDate, formatFileSize; and for the entry menu
 * sftpBridge, sftpNameProblem, sftpChildPath, sftpPaneOf, sftpOtherPane;
 * and the bridge's file methods (sftpConnect, sftpList, ..., localCopy)
 * on window.api unless the bridge has them.
 *
 * Paths here are POSIX paths on both sides: the local disk has one root,
 * "/", and a backslash is an ordinary character of a file name, locally as
 * on a Linux server. Only what the user types into a path box is cleaned
 * of backslashes.
 */
(function (window) {
  'use strict';

  const { byId, api, tryCallPage: callPage, errorText } = window.pageAccess;

  const document = window.document;

  const SIDES = ['left', 'right'];
  const HOST_COLOURS = ['red', 'green', 'blue', 'purple', 'orange', 'cyan'];
  const NOT_CONNECTED_NAME = 'Connect to host...';

  const MONITOR_SVG = '<svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor"'
    + ' stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">'
    + '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/></svg>';
  const EMPTY_MONITOR_SVG = '<svg width="40" height="40" viewBox="0 0 24 24" fill="none" stroke="currentColor"'
    + ' stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">'
    + '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/></svg>';
  const FOLDER_SVG = '<svg class="sftp-file-icon folder" width="18" height="18" viewBox="0 0 24 24" fill="none"'
    + ' stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">'
    + '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/></svg>';
  const PAGE_SVG = '<svg class="sftp-file-icon" width="18" height="18" viewBox="0 0 24 24" fill="none"'
    + ' stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">'
    + '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/></svg>';

  const FILE_KINDS = {
    txt: 'Text',
    md: 'Markdown',
    js: 'JavaScript',
    ts: 'TypeScript',
    json: 'JSON',
    html: 'HTML',
    css: 'CSS',
    py: 'Python',
    sh: 'Shell',
    zip: 'Archive',
    tar: 'Archive',
    gz: 'Archive',
    jpg: 'Image',
    jpeg: 'Image',
    png: 'Image',
    gif: 'Image',
    svg: 'Image',
    pdf: 'PDF',
    doc: 'Document',
    docx: 'Document',
    xls: 'Spreadsheet',
    xlsx: 'Spreadsheet',
    mp3: 'Audio',
    mp4: 'Video',
    log: 'Log',
    conf: 'Config',
    cfg: 'Config',
    ini: 'Config',
    yml: 'YAML',
    yaml: 'YAML',
    xml: 'XML',
  };

  // ---------------------------------------------------------------------
  // Bridge
  // ---------------------------------------------------------------------

  function invokeCore(command, args) {
    if (typeof window.invoke !== 'function') return Promise.reject('The core is unavailable');
    return window.invoke(command, args);
  }

  async function opResult(command, args) {
    try {
      const answer = await invokeCore(command, args);
      return answer && typeof answer === 'object' ? answer : { success: false, error: 'Invalid response from backend' };
    } catch (err) {
      return { success: false, error: errorText(err) };
    }
  }

  function mapEntry(entry, withPermissions) {
    const mapped = {
      name: entry.name,
      path: entry.path,
      size: entry.size || 0,
      isDirectory: !!entry.isDirectory,
      isSymlink: !!entry.isSymlink,
      modified: entry.modified ? entry.modified * 1000 : null,
    };
    if (withPermissions) mapped.permissions = typeof entry.permissions === 'number' ? entry.permissions : null;
    return mapped;
  }

  // The core must never receive a vault envelope in place of a secret.
  async function plainHost(host) {
    const copy = Object.assign({}, host);
    const vault = window.vault;
    let unlocked = false;
    try {
      unlocked = !!(vault && typeof vault.isUnlocked === 'function' && vault.isUnlocked());
    } catch (_) {
      unlocked = false;
    }
    for (const field of ['password', 'privateKey', 'passphrase']) {
      const value = copy[field];
      if (value === null || typeof value !== 'object') continue;
      if (unlocked && typeof vault.isEnvelope === 'function' && vault.isEnvelope(value)) {
        try {
          copy[field] = await vault.decrypt(value, { asJson: false });
          continue;
        } catch (err) {
          console.error('[sftpConnect] could not decrypt ' + field);
        }
      }
      delete copy[field];
    }
    return copy;
  }

  // The bridge's file methods, installed only where the bridge has none
  // of that name, so the page (the view wiring included) reads one shape.
  const DIRECT = {
    async sftpConnect(id, host) {
      return opResult('sftp_connect', { connectionId: id, host: await plainHost(host || {}) });
    },
    async sftpList(id, path) {
      try {
        const list = await invokeCore('sftp_list', { connectionId: id, path: path });
        return { success: true, files: (Array.isArray(list) ? list : []).map((e) => mapEntry(e, true)) };
      } catch (err) {
        return { success: false, error: errorText(err), files: [] };
      }
    },
    async sftpReadTextFile(id, remotePath) {
      try {
        return { success: true, text: await invokeCore('sftp_read_text_file', { connectionId: id, remotePath: remotePath }) };
      } catch (err) {
        return { success: false, error: errorText(err) };
      }
    },
    sftpDownload(id, remotePath, localPath) {
      const args = { connectionId: id, remotePath: remotePath };
      if (localPath !== undefined && localPath !== null) args.localPath = localPath;
      return opResult('sftp_download', args);
    },
    sftpUpload(id, localPath, remotePath) {
      return opResult('sftp_upload', { connectionId: id, localPath: localPath, remotePath: remotePath });
    },
    sftpMkdir(id, path) {
      return opResult('sftp_mkdir', { connectionId: id, path: path });
    },
    sftpDelete(id, path, isDirectory) {
      return opResult('sftp_delete', { connectionId: id, path: path, isDirectory: !!isDirectory });
    },
    sftpRename(id, from, to) {
      return opResult('sftp_rename', { connectionId: id, from: from, to: to });
    },
    sftpRemoteCopy(fromId, remotePath, toId, toPath) {
      return opResult('sftp_remote_copy', { connectionId: fromId, remotePath: remotePath, toConnectionId: toId, toPath: toPath });
    },
    sftpDisconnect(id) {
      return opResult('sftp_disconnect', { connectionId: id });
    },
    async sftpChmod() {
      return { success: false, error: 'chmod not yet implemented' };
    },
    async localList(path) {
      try {
        const answer = await invokeCore('local_list', { path: path || '' });
        const files = answer && Array.isArray(answer.files) ? answer.files.map((e) => mapEntry(e, false)) : [];
        return { success: !!(answer && answer.success), files: files, error: answer ? answer.error : null };
      } catch (err) {
        return { success: false, files: [], error: errorText(err) };
      }
    },
    async localGetHome() {
      try {
        return await invokeCore('local_get_home', {});
      } catch (_) {
        return '';
      }
    },
    localMkdir(path) {
      return opResult('local_mkdir', { path: path });
    },
    localDelete(path, isDirectory) {
      return opResult('local_delete', { path: path, isDirectory: !!isDirectory });
    },
    localCopy(source, destination) {
      return opResult('local_copy', { source: source, destination: destination });
    },
  };

  if (window.api && typeof window.api === 'object') {
    for (const name of Object.keys(DIRECT)) {
      if (typeof window.api[name] !== 'function') window.api[name] = DIRECT[name];
    }
  }

  // Calls the bridge's file method of that name. Always a promise.
  function sftpBridge(name, ...args) {
    const bridge = api();
    const fn = typeof bridge[name] === 'function' ? bridge[name] : DIRECT[name];
    if (!fn) return Promise.resolve({ success: false, error: 'File transfer is unavailable in this build.' });
    return Promise.resolve().then(() => fn.apply(bridge, args));
  }

  // ---------------------------------------------------------------------
  // State, paths and names
  // ---------------------------------------------------------------------

  function sftpState() {
    const s = window.state;
    if (!s.sftp) s.sftp = { left: null, right: null, selectingPanel: null };
    for (const side of SIDES) {
      if (!s.sftp[side]) {
        s.sftp[side] = {
          connectionId: null, host: null, currentPath: '/', history: [], files: [],
          selectedFiles: new Set(), isLocal: false,
        };
      }
    }
    return s.sftp;
  }

  function sftpPaneOf(side) {
    return sftpState()[side === 'right' ? 'right' : 'left'];
  }

  function sftpOtherPane(side) {
    return side === 'right' ? 'left' : 'right';
  }

  function suffix(side) {
    return side === 'right' ? 'Right' : 'Left';
  }

  function isRemote(pane) {
    return !!pane.connectionId && pane.connectionId !== 'local';
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // Why a name the user gave cannot be used, or null. A name is one entry
  // of one folder: a slash or a dot entry would reach another folder.
  function sftpNameProblem(name) {
    const value = text(name);
    if (value === '') return 'A name cannot be empty.';
    if (value === '.' || value === '..') return 'The name "' + value + '" is not allowed: "." and ".." name folders, not files.';
    if (value.includes('/')) return 'The name "' + value + '" contains "/": give a single name, not a path.';
    return null;
  }

  function baseName(path) {
    const value = text(path);
    const cut = value.lastIndexOf('/');
    return cut === -1 ? value : value.slice(cut + 1);
  }

  function sftpChildPath(folder, name) {
    const base = text(folder);
    if (base === '' || base.endsWith('/')) return base + name;
    return base + '/' + name;
  }

  function parentPath(path) {
    const parts = text(path).split('/').filter(Boolean);
    parts.pop();
    return '/' + parts.join('/');
  }

  function isRoot(path) {
    return /^\/*$/.test(text(path)) && text(path) !== '';
  }

  function withoutTrailingSlashes(path) {
    const value = text(path).replace(/\/+$/, '');
    return value === '' ? '/' : value;
  }

  // What the user typed into a path box, made into the path to list: a
  // backslash becomes a slash (a typing habit, never meant literally here),
  // doubled and trailing slashes go, and a relative path is taken from the
  // folder shown; an emptied box shows the folder again.
  function normaliseTypedPath(typed, currentPath) {
    let value = text(typed).trim().replace(/\\/g, '/');
    if (value === '') return text(currentPath) || '/';
    if (!value.startsWith('/')) value = sftpChildPath(text(currentPath) || '/', value);
    value = value.replace(/\/{2,}/g, '/');
    return withoutTrailingSlashes(value);
  }

  function plainAlert(message) {
    try {
      if (typeof window.alert === 'function') window.alert(message);
    } catch (_) {
      // Nowhere to show it.
    }
  }

  function themedAlert(message, options) {
    if (typeof window.showAlert === 'function') return window.showAlert(message, options);
    plainAlert(message);
    return Promise.resolve();
  }

  // ---------------------------------------------------------------------
  // Pane chrome
  // ---------------------------------------------------------------------

  function filesElement(side) {
    return byId(`sftpFiles${suffix(side)}`);
  }

  function setHeaderName(side, name) {
    const el = byId(side + 'HostName');
    if (el) el.textContent = name;
  }

  function setOsIcon(side, markup) {
    const el = byId(side + 'OsIcon');
    if (el) el.innerHTML = markup || MONITOR_SVG;
  }

  function setConnectedLook(side, connected) {
    const button = byId(`btnConnect${suffix(side)}`);
    if (button) button.classList.toggle('connected', connected);
    const off = byId(`btnDisconnect${suffix(side)}`);
    if (off) off.classList.toggle('hidden', !connected);
  }

  function setPathBox(side, path) {
    const box = byId(`sftpPathInput${suffix(side)}`);
    if (box) box.value = path;
  }

  function showEmptyState(side) {
    const list = filesElement(side);
    if (!list) return;
    list.innerHTML = '<div class="sftp-empty-state">' + EMPTY_MONITOR_SVG + '<p>Select a host to connect</p></div>';
  }

  function showSftpPanelLoading(side, message, subtitle) {
    const list = filesElement(side);
    if (!list) return;
    list.innerHTML = '<div class="sftp-panel-loading">'
      + '<div class="sftp-panel-spinner"></div>'
      + '<div class="sftp-panel-loading-text">' + escapeHtml(message) + '</div>'
      + (subtitle ? '<div class="sftp-panel-loading-sub">' + escapeHtml(subtitle) + '</div>' : '')
      + '</div>';
  }

  function showPanelError(side, message, host) {
    const list = filesElement(side);
    if (!list) return;
    list.innerHTML = '<div class="sftp-panel-error">'
      + '<div class="sftp-panel-error-title">SFTP connection failed</div>'
      + '<div class="sftp-panel-error-msg">' + escapeHtml(message) + '</div>'
      + '<button class="btn btn-secondary btn-sm" id="sftpRetry-' + side + '">Try again</button>'
      + '</div>';
    const retry = byId(`sftpRetry-${side}`);
    if (retry) retry.addEventListener('click', () => connectSftpPanel(side, host));
  }

  function hostAddress(host) {
    return text(host && host.username) + '@' + text(host && host.hostname);
  }

  function hasOSEntry(hostId) {
    const map = window.detectedOS;
    return !!(hostId && map && typeof map === 'object' && Object.prototype.hasOwnProperty.call(map, hostId));
  }

  // ---------------------------------------------------------------------
  // Host picker
  // ---------------------------------------------------------------------

  function initialsOf(name) {
    if (typeof window.getInitials === 'function') return window.getInitials(name);
    const words = text(name).trim().split(/\s+/).filter(Boolean);
    if (words.length === 0) return '?';
    const letters = words.length === 1 ? words[0].slice(0, 2) : words[0][0] + words[1][0];
    return letters.toUpperCase();
  }

  function openSftpHostSelect(side) {
    sftpState().selectingPanel = side;
    renderSftpHostList();
    const modal = window.elements.sftpHostSelectModal || byId('sftpHostSelectModal');
    if (modal) modal.classList.add('active');
  }

  function closeHostSelect() {
    const modal = window.elements.sftpHostSelectModal || byId('sftpHostSelectModal');
    if (!modal) return;
    if (typeof window.closeModal === 'function') window.closeModal(modal);
    else modal.classList.remove('active');
  }

  function hostItem(iconHtml, title, subtitle, onChoose) {
    const item = document.createElement('div');
    item.className = 'sftp-host-item';
    item.innerHTML = '<div class="sftp-host-item-icon">' + iconHtml + '</div>'
      + '<div class="sftp-host-item-text">'
      + '<div class="sftp-host-item-name">' + escapeHtml(title) + '</div>'
      + '<div class="sftp-host-item-sub">' + escapeHtml(subtitle) + '</div>'
      + '</div>';
    item.addEventListener('click', onChoose);
    return item;
  }

  function renderSftpHostList() {
    const list = window.elements.sftpHostList || byId('sftpHostList');
    if (!list) return;
    list.textContent = '';
    const side = () => sftpState().selectingPanel || 'left';

    list.appendChild(hostItem('<span class="sftp-host-local">' + MONITOR_SVG + '</span>', 'Local Machine',
      'Browse local files', () => {
        const target = side();
        closeHostSelect();
        connectLocalPanel(target);
      }));

    const hosts = Array.isArray(window.state.hosts) ? window.state.hosts : [];
    hosts.forEach((host, index) => {
      if (!host || typeof host !== 'object') return;
      const icon = hasOSEntry(host.id) && typeof window.getOSIcon === 'function'
        ? window.getOSIcon(host.id)
        : '<span class="sftp-host-initials sftp-host-' + HOST_COLOURS[index % HOST_COLOURS.length] + '">'
          + escapeHtml(initialsOf(host.name)) + '</span>';
      list.appendChild(hostItem(icon, text(host.name), hostAddress(host), () => {
        const target = side();
        closeHostSelect();
        connectSftpPanel(target, host);
      }));
    });
  }

  // ---------------------------------------------------------------------
  // Connecting
  // ---------------------------------------------------------------------

  function resetPane(pane) {
    pane.connectionId = null;
    pane.host = null;
    pane.isLocal = false;
    pane.currentPath = '/';
    pane.history = [];
    pane.files = [];
    pane.selectedFiles = new Set();
  }

  async function connectLocalPanel(side) {
    const pane = sftpPaneOf(side);
    if (isRemote(pane)) await sftpBridge('sftpDisconnect', pane.connectionId);
    pane.connectionId = 'local';
    pane.host = null;
    pane.isLocal = true;
    pane.history = [];
    pane.files = [];
    pane.selectedFiles = new Set();
    const home = await sftpBridge('localGetHome');
    pane.currentPath = typeof home === 'string' && home ? home : '/';
    setHeaderName(side, 'Local Machine');
    setOsIcon(side, MONITOR_SVG);
    setConnectedLook(side, true);
    callPage('switchToView', 'sftp');
    const shown = await sftpNavigate(side, pane.currentPath);
    if (!shown && pane.connectionId === 'local') renderSftpFiles(side, []);
  }

  // The key of a host that names a keychain entry, as terminal sessions
  // use it. Without the key the password decides.
  async function hydrateKeychainKey(copy) {
    try {
      if (copy.privateKey || !copy.keychainKeyId) return;
      const keys = () => {
        const ks = window.keychainState;
        return ks && Array.isArray(ks.keys) ? ks.keys : [];
      };
      if (keys().length === 0 && typeof window.loadKeychainData === 'function') await window.loadKeychainData();
      const key = keys().find((k) => k && k.id === copy.keychainKeyId);
      if (!key || !key.content) return;
      copy.privateKey = key.content;
      if (!copy.passphrase && key.passphrase) copy.passphrase = key.passphrase;
    } catch (_) {
      // Ignored on purpose.
    }
  }

  // Learns the host's system from os-release, quietly, unless a specific
  // one is known already. Many systems make /etc/os-release a link to
  // /usr/lib/os-release, and the core reads no remote link, so the file
  // the link names is the second place to look.
  function probeSystem(side, connectionId, host) {
    if (!host || !host.id || typeof window.detectOSFromText !== 'function') return;
    const generic = typeof window._isGenericOSGuess === 'function' ? window._isGenericOSGuess : () => true;
    if (hasOSEntry(host.id) && !generic(window.detectedOS[host.id])) return;
    sftpBridge('sftpReadTextFile', connectionId, '/etc/os-release')
      .then((answer) => (answer && answer.success && answer.text
        ? answer
        : sftpBridge('sftpReadTextFile', connectionId, '/usr/lib/os-release')))
      .then((answer) => {
        if (!answer || !answer.success || !answer.text) return;
        const found = window.detectOSFromText(answer.text);
        if (!found || generic(found)) return;
        if (!window.detectedOS || typeof window.detectedOS !== 'object') window.detectedOS = {};
        window.detectedOS[host.id] = found;
        callPage('saveDetectedOS');
        callPage('renderHosts');
        callPage('renderConnectionTabs');
        if (sftpPaneOf(side).connectionId === connectionId && typeof window.getOSIcon === 'function') {
          setOsIcon(side, window.getOSIcon(host.id));
        }
      })
      .catch(() => {});
  }

  async function connectSftpPanel(side, host) {
    const pane = sftpPaneOf(side);
    if (isRemote(pane)) await sftpBridge('sftpDisconnect', pane.connectionId);
    pane.isLocal = false;
    callPage('switchToView', 'sftp');
    showSftpPanelLoading(side, 'Initializing SFTP session…', hostAddress(host));

    const connectionId = window.generateId();
    pane.connectionId = connectionId;
    pane.host = host;
    pane.currentPath = '/';
    pane.history = [];
    pane.files = [];
    pane.selectedFiles = new Set();
    setHeaderName(side, text(host && host.name));
    setOsIcon(side, hasOSEntry(host && host.id) && typeof window.getOSIcon === 'function'
      ? window.getOSIcon(host.id) : MONITOR_SVG);

    // Another connect or a disconnect of this pane while we waited.
    const superseded = () => sftpPaneOf(side).connectionId !== connectionId;

    try {
      const copy = Object.assign({}, host);
      await hydrateKeychainKey(copy);

      if (!copy.password && !copy.privateKey) {
        const typed = await window.showPrompt('Enter password for ' + hostAddress(host) + ':', '', true);
        if (superseded()) return;
        if (typed === null || typed === undefined) {
          pane.connectionId = null;
          pane.host = null;
          setHeaderName(side, NOT_CONNECTED_NAME);
          await disconnectSftpPanel(side);
          return;
        }
        showSftpPanelLoading(side, 'Authenticating…', text(host && host.name));
        copy.password = typed;
      }

      const result = await sftpBridge('sftpConnect', connectionId, copy);
      if (superseded()) {
        if (result && result.success) sftpBridge('sftpDisconnect', connectionId);
        return;
      }
      if (!result || !result.success) throw new Error((result && result.error) || 'Unknown error');

      probeSystem(side, connectionId, host);

      setConnectedLook(side, true);
      showSftpPanelLoading(side, 'Loading directory…');
      const shown = await sftpNavigate(side, '/');
      if (!shown && !superseded()) renderSftpFiles(side, []);
    } catch (err) {
      if (superseded()) return;
      pane.connectionId = null;
      pane.host = null;
      setConnectedLook(side, false);
      showPanelError(side, errorText(err), host);
      setHeaderName(side, NOT_CONNECTED_NAME);
    }
  }

  async function disconnectSftpPanel(side) {
    const pane = sftpPaneOf(side);
    const id = pane.connectionId;
    // Reset first so nothing started before the answer acts on this pane.
    resetPane(pane);
    if (id && id !== 'local') await sftpBridge('sftpDisconnect', id);
    setHeaderName(side, NOT_CONNECTED_NAME);
    setOsIcon(side, MONITOR_SVG);
    setConnectedLook(side, false);
    setPathBox(side, '/');
    showEmptyState(side);
  }

  function openSftpConnection(host) {
    callPage('switchToView', 'sftp');
    return connectSftpPanel('left', host);
  }

  // ---------------------------------------------------------------------
  // Browsing
  // ---------------------------------------------------------------------

  // Lists a folder into the pane; answers whether it is now shown.
  async function sftpNavigate(side, path) {
    const pane = sftpPaneOf(side);
    const connectionId = pane.connectionId;
    if (!connectionId) return false;
    const target = text(path);
    const answer = pane.isLocal
      ? await sftpBridge('localList', target)
      : await sftpBridge('sftpList', connectionId, target);
    // The pane moved on while the folder was read.
    if (pane.connectionId !== connectionId) return false;
    if (!answer || !answer.success) {
      plainAlert('Failed to list directory: ' + text(answer && answer.error));
      return false;
    }
    if (target !== pane.currentPath) pane.history.push(pane.currentPath);
    pane.currentPath = target;
    pane.files = Array.isArray(answer.files) ? answer.files : [];
    pane.selectedFiles = new Set();
    setPathBox(side, target);
    renderSftpFiles(side, pane.files);
    return true;
  }

  function sftpGoBack(side) {
    const pane = sftpPaneOf(side);
    if (pane.history.length === 0) return undefined;
    pane.currentPath = pane.history.pop();
    return sftpNavigate(side, pane.currentPath);
  }

  function rowMarkup(icon, name, date, size, kind) {
    return icon
      + '<span class="sftp-file-name">' + escapeHtml(name) + '</span>'
      + '<span class="sftp-file-date">' + escapeHtml(date) + '</span>'
      + '<span class="sftp-file-size">' + escapeHtml(size) + '</span>'
      + '<span class="sftp-file-kind">' + escapeHtml(kind) + '</span>';
  }

  function toggleSelection(side, row, entry, additive) {
    const pane = sftpPaneOf(side);
    if (additive) {
      if (pane.selectedFiles.has(entry.path)) {
        pane.selectedFiles.delete(entry.path);
        row.classList.remove('selected');
      } else {
        pane.selectedFiles.add(entry.path);
        row.classList.add('selected');
      }
      return;
    }
    selectOnly(side, entry.path);
  }

  function selectOnly(side, path) {
    const pane = sftpPaneOf(side);
    pane.selectedFiles = new Set([path]);
    const list = filesElement(side);
    if (!list) return;
    for (const row of list.querySelectorAll('.sftp-file')) {
      row.classList.toggle('selected', row.dataset.path === path && row.dataset.parent !== '1');
    }
  }

  function clearSelection(side) {
    sftpPaneOf(side).selectedFiles = new Set();
    const list = filesElement(side);
    if (!list) return;
    for (const row of list.querySelectorAll('.sftp-file.selected')) row.classList.remove('selected');
  }

  function renderSftpFiles(side, entries) {
    const list = filesElement(side);
    if (!list) return;
    const pane = sftpPaneOf(side);
    list.textContent = '';

    if (!isRoot(pane.currentPath)) {
      const up = document.createElement('div');
      up.className = 'sftp-file sftp-file-parent';
      up.dataset.parent = '1';
      up.innerHTML = rowMarkup(FOLDER_SVG, '..', '', '', 'Parent');
      up.addEventListener('dblclick', () => sftpNavigate(side, parentPath(pane.currentPath)));
      list.appendChild(up);
    }

    for (const entry of entries || []) {
      if (!entry || typeof entry !== 'object') continue;
      const row = document.createElement('div');
      row.className = 'sftp-file';
      row.dataset.path = text(entry.path);
      row.dataset.name = text(entry.name);
      row.dataset.isDirectory = entry.isDirectory ? 'true' : 'false';
      if (pane.selectedFiles.has(entry.path)) row.classList.add('selected');
      const date = entry.modified ? formatDate(new Date(entry.modified)) : '';
      row.innerHTML = rowMarkup(
        entry.isDirectory ? FOLDER_SVG : PAGE_SVG,
        text(entry.name),
        date,
        entry.isDirectory ? '--' : formatFileSize(entry.size),
        entry.isDirectory ? 'Folder' : getFileKind(entry.name)
      );
      row.addEventListener('click', (e) => toggleSelection(side, row, entry, e.ctrlKey || e.metaKey));
      row.addEventListener('dblclick', () => {
        if (entry.isDirectory) sftpNavigate(side, entry.path);
        else sftpDownload(side, entry.path);
      });
      row.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        if (!sftpPaneOf(side).selectedFiles.has(entry.path)) selectOnly(side, entry.path);
        callPage('showSftpContextMenu', e.clientX, e.clientY, side, entry);
      });
      list.appendChild(row);
    }
  }

  // ---------------------------------------------------------------------
  // Single files
  // ---------------------------------------------------------------------

  async function sftpDownload(side, remotePath) {
    const pane = sftpPaneOf(side);
    if (!pane.connectionId) return;
    const name = baseName(remotePath) || 'file';
    if (pane.isLocal) {
      await themedAlert('"' + name + '" is already on this computer.', { title: 'Download' });
      return;
    }
    if (typeof window.showLoading === 'function') window.showLoading('Downloading ' + name + '...', remotePath);
    let answer;
    try {
      answer = await sftpBridge('sftpDownload', pane.connectionId, remotePath);
    } catch (err) {
      answer = { success: false, error: errorText(err) };
    } finally {
      if (typeof window.hideLoading === 'function') window.hideLoading();
    }
    if (answer && answer.success) {
      await themedAlert('Saved "' + name + '"', { title: 'Download complete', detail: text(answer.localPath) });
    } else {
      await themedAlert(text(answer && answer.error) || 'Unknown error', { title: 'Download failed', danger: true });
    }
  }

  function pickedPath(answer) {
    if (typeof answer === 'string') return answer;
    if (Array.isArray(answer)) return pickedPath(answer[0]);
    if (answer && typeof answer === 'object' && typeof answer.path === 'string') return answer.path;
    return '';
  }

  async function sftpUpload(side) {
    const pane = sftpPaneOf(side);
    if (!pane.connectionId) return;
    if (pane.isLocal) {
      await themedAlert('Use drag & drop or the Transfer button to copy files to local directories.', { title: 'Local panel' });
      return;
    }
    const dialog = window.pageApi && window.pageApi.dialog;
    if (!dialog || typeof dialog.open !== 'function') {
      await themedAlert('File dialog is unavailable in this build.', { title: 'Upload failed', danger: true });
      return;
    }
    let picked;
    try {
      picked = pickedPath(await dialog.open({ multiple: false, directory: false, title: 'Select a file to upload' }));
    } catch (err) {
      await themedAlert(errorText(err), { title: 'Upload failed', danger: true });
      return;
    }
    if (!picked) return;
    const name = baseName(picked) || 'upload';
    const problem = sftpNameProblem(name);
    if (problem) {
      await themedAlert(problem, { title: 'Upload failed', danger: true });
      return;
    }
    const folder = pane.currentPath.replace(/\/+$/, '');
    const remotePath = folder + '/' + name;
    const connectionId = pane.connectionId;
    if (typeof window.showLoading === 'function') window.showLoading('Uploading ' + name + '...', remotePath);
    let answer;
    try {
      answer = await sftpBridge('sftpUpload', connectionId, picked, remotePath);
    } catch (err) {
      answer = { success: false, error: errorText(err) };
    } finally {
      if (typeof window.hideLoading === 'function') window.hideLoading();
    }
    if (answer && answer.success) {
      if (pane.connectionId === connectionId) await sftpNavigate(side, pane.currentPath);
      await themedAlert('Uploaded "' + name + '"', { title: 'Upload complete', detail: remotePath });
    } else {
      await themedAlert(text(answer && answer.error) || 'Unknown error', { title: 'Upload failed', danger: true });
    }
  }

  // The folder to create for what the user typed, or {problem}.
  function newFolderTarget(currentPath, typed) {
    const answer = text(typed).trim();
    if (answer.startsWith('/')) {
      const parts = answer.split('/').filter(Boolean);
      if (parts.length === 0) return { problem: 'Give the new folder a name.' };
      for (const part of parts) {
        if (part === '.' || part === '..') return { problem: sftpNameProblem(part) };
      }
      return { path: '/' + parts.join('/') };
    }
    const problem = sftpNameProblem(answer);
    if (problem) return { problem: problem };
    return { path: sftpChildPath(currentPath, answer) };
  }

  async function sftpNewFolder(side) {
    const pane = sftpPaneOf(side);
    if (!pane.connectionId) return;
    const current = pane.currentPath || '/';
    const prefill = current.endsWith('/') ? current : current + '/';
    const typed = await window.showPrompt('Create folder in:\n' + current
      + '\n\nEnter full path (or just the new folder name):', prefill);
    if (typed === null || typed === undefined || String(typed).trim() === '') return;
    const target = newFolderTarget(current, typed);
    if (target.problem) {
      await themedAlert(target.problem, { title: 'New Folder', danger: true });
      return;
    }
    const answer = pane.isLocal
      ? await sftpBridge('localMkdir', target.path)
      : await sftpBridge('sftpMkdir', pane.connectionId, target.path);
    if (answer && answer.success) await sftpNavigate(side, pane.currentPath);
    else plainAlert('Failed to create folder: ' + text(answer && answer.error));
  }

  // ---------------------------------------------------------------------
  // Transfers between the panes
  // ---------------------------------------------------------------------

  function transferOne(fromPane, toPane, sourcePath, destination) {
    if (fromPane.isLocal && toPane.isLocal) return sftpBridge('localCopy', sourcePath, destination);
    if (fromPane.isLocal) return sftpBridge('sftpUpload', toPane.connectionId, sourcePath, destination);
    if (toPane.isLocal) return sftpBridge('sftpDownload', fromPane.connectionId, sourcePath, destination);
    // Between two hosts the core carries the file through a private scratch
    // file of its own that never has a name on disk.
    return sftpBridge('sftpRemoteCopy', fromPane.connectionId, sourcePath, toPane.connectionId, destination);
  }

  async function sftpTransfer(fromSide, toSide) {
    const fromPane = sftpPaneOf(fromSide);
    const toPane = sftpPaneOf(toSide);
    if (!fromPane.connectionId || !toPane.connectionId) {
      await themedAlert('Both panels must be connected to transfer files.', { title: 'Transfer' });
      return;
    }
    const paths = Array.from(fromPane.selectedFiles);
    if (paths.length === 0) {
      await themedAlert('Select files to transfer.', { title: 'Transfer' });
      return;
    }

    const loading = typeof window.showLoading === 'function';
    if (loading) {
      window.showLoading('Transferring files...', paths.length + ' ' + (paths.length === 1 ? 'item' : 'items') + ' selected');
    }
    const label = window.elements.loadingText || byId('loadingText');

    let done = 0;
    let failed = 0;
    let lastError = '';
    const destinationFolder = toPane.currentPath;
    for (const sourcePath of paths) {
      const name = baseName(sourcePath);
      const problem = sftpNameProblem(name);
      if (problem) {
        failed++;
        lastError = problem;
        continue;
      }
      const destination = sftpChildPath(destinationFolder, name);
      if (label) label.textContent = 'Transferring ' + name + '...';
      try {
        const result = await transferOne(fromPane, toPane, sourcePath, destination);
        if (result && result.success) {
          done++;
        } else {
          failed++;
          lastError = (result && result.error) || 'unknown';
        }
      } catch (err) {
        failed++;
        lastError = errorText(err);
      }
    }

    if (loading && typeof window.hideLoading === 'function') window.hideLoading();
    await sftpNavigate(toSide, toPane.currentPath);
    clearSelection(fromSide);

    if (failed > 0) {
      await themedAlert(done + ' succeeded, ' + failed + ' failed.', {
        title: 'Transfer finished with errors',
        detail: lastError ? 'Last error: ' + lastError : '',
        danger: true,
      });
    } else {
      callPage('updateStatus', 'Transferred ' + done + ' file(s) successfully.');
      await themedAlert(done + ' ' + (done === 1 ? 'file' : 'files') + ' transferred.', { title: 'Transfer complete' });
    }
  }

  // ---------------------------------------------------------------------
  // Formatting
  // ---------------------------------------------------------------------

  function getFileKind(name) {
    const value = text(name);
    const dot = value.lastIndexOf('.');
    const ext = (dot === -1 ? value : value.slice(dot + 1)).toLowerCase();
    return Object.prototype.hasOwnProperty.call(FILE_KINDS, ext) ? FILE_KINDS[ext] : 'File';
  }

  function formatDate(date) {
    const d = date instanceof Date ? date : new Date(date);
    if (Number.isNaN(d.getTime())) return '';
    const now = new Date();
    if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) {
      return d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    }
    return d.toLocaleDateString([], { month: 'short', day: 'numeric', year: 'numeric' });
  }

  function formatFileSize(bytes) {
    const size = Number(bytes);
    if (!size || !Number.isFinite(size) || size < 0) return '0 B';
    const units = ['B', 'KB', 'MB', 'GB'];
    const index = Math.min(3, Math.floor(Math.log(size) / Math.log(1024)));
    const value = Math.round((size / Math.pow(1024, index)) * 10) / 10;
    return String(value) + ' ' + units[index];
  }

  // ---------------------------------------------------------------------
  // The path boxes
  // ---------------------------------------------------------------------

  // Runs before the page's own Enter wiring of the path boxes (capture on
  // the document), so what that wiring lists is the cleaned path.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    const box = e.target;
    if (!box || !box.classList || !box.classList.contains('sftp-path-input')) return;
    const side = box.id === 'sftpPathInputRight' ? 'right' : 'left';
    box.value = normaliseTypedPath(box.value, sftpPaneOf(side).currentPath);
  }, true);

  Object.assign(window, {
    openSftpHostSelect,
    renderSftpHostList,
    connectLocalPanel,
    showSftpPanelLoading,
    connectSftpPanel,
    disconnectSftpPanel,
    sftpNavigate,
    renderSftpFiles,
    sftpGoBack,
    sftpDownload,
    sftpUpload,
    sftpNewFolder,
    sftpTransfer,
    openSftpConnection,
    getFileKind,
    formatDate,
    formatFileSize,
    sftpBridge,
    sftpNameProblem,
    sftpChildPath,
    sftpPaneOf,
    sftpOtherPane,
    normaliseTypedSftpPath: normaliseTypedPath,
  });
})(window);
