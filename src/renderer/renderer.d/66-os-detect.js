/*
 * Which operating system a saved host runs, learned from the output of its
 * SSH sessions (login banner, message of the day, or the answer to a probe
 * typed into the session), kept per host in `detectedOS`, stored, carried by
 * the cloud copy, and drawn as a logo by getOSIcon.
 *
 * Publishes on window: detectedOS, detectOSFromText, _isGenericOSGuess,
 * sanitizeDetectedOSEntry, startPassiveOSDetection, processPassiveOSDetection,
 * stopPassiveOSDetection, loadDetectedOS, saveDetectedOS, getOSIcon,
 * osIconFileName, defaultOSIconMarkup; window.api.getDetectedOS and
 * window.api.saveDetectedOS unless the bridge has them.
 */
(function (window) {
  'use strict';

  const document = window.document;

  const OS_NAMES = ['linux', 'bsd', 'macos', 'windows', 'unknown'];
  const DISTRO_NAMES = [
    'ubuntu', 'debian', 'centos', 'redhat', 'fedora', 'arch', 'alpine', 'suse',
    'freebsd', 'openbsd', 'macos', 'windows', 'linux', 'unknown',
  ];

  // Logo file (under ./assets/icons/) per distribution; anything missing here
  // shows the generic Linux logo.
  const ICON_FILES = {
    ubuntu: 'ubuntu-tile',
    debian: 'debian',
    centos: 'centos-icon',
    redhat: 'redhat',
    fedora: 'fedora',
    arch: 'arch-linux',
    alpine: 'alpine-linux',
    suse: 'suse',
    macos: 'macos-opened',
    windows: 'windows-applications',
    freebsd: 'freebsd',
    openbsd: 'freebsd',
    linux: 'linux',
  };

  const PROBE_LINE = 'cat /etc/os-release 2>/dev/null; uname -s 2>/dev/null\n';
  const PROBE_DELAY_MS = 6000;
  const FALLBACK_DELAY_MS = 14000;
  const BUFFER_LIMIT = 32000;
  const BUFFER_KEEP = 16000;

  // os-release identifiers and what they mean.
  const RELEASE_IDS = {
    ubuntu: ['linux', 'ubuntu'],
    debian: ['linux', 'debian'],
    centos: ['linux', 'centos'],
    rhel: ['linux', 'redhat'],
    redhat: ['linux', 'redhat'],
    rocky: ['linux', 'redhat'],
    almalinux: ['linux', 'redhat'],
    ol: ['linux', 'redhat'],
    fedora: ['linux', 'fedora'],
    arch: ['linux', 'arch'],
    alpine: ['linux', 'alpine'],
    sles: ['linux', 'suse'],
    sled: ['linux', 'suse'],
    freebsd: ['bsd', 'freebsd'],
    openbsd: ['bsd', 'openbsd'],
  };

  // Banner words, in the order they are tried.
  const BANNER_RULES = [
    [/ubuntu/, 'linux', 'ubuntu'],
    [/debian gnu\/linux|\bdebian\b/, 'linux', 'debian'],
    [/centos/, 'linux', 'centos'],
    [/red hat|rhel|redhat/, 'linux', 'redhat'],
    [/fedora/, 'linux', 'fedora'],
    [/arch linux/, 'linux', 'arch'],
    [/alpine linux|\balpine\b/, 'linux', 'alpine'],
    [/suse/, 'linux', 'suse'],
    [/rocky linux/, 'linux', 'redhat'],
    [/almalinux/, 'linux', 'redhat'],
    [/freebsd/, 'bsd', 'freebsd'],
    [/openbsd/, 'bsd', 'openbsd'],
    [/darwin|macos|mac os/, 'macos', 'macos'],
  ];

  const DEFAULT_ICON_SVG = '<svg class="os-icon-default" width="24" height="24" viewBox="0 0 24 24" fill="none"'
    + ' stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">'
    + '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/></svg>';

  // The map lives on window; loading empties and refills it in place, so
  // code holding on to it sees the current entries. Looked up on every use,
  // in case other code (the cloud merge) puts a new object there.
  function osMap() {
    let map = window.detectedOS;
    if (!map || typeof map !== 'object' || Array.isArray(map)) {
      map = {};
      window.detectedOS = map;
    }
    return map;
  }
  osMap();

  // connection id -> {hostId, text, lines, probed}
  const detectionBuffers = new Map();
  // Sessions that already had the probe typed into them: one probe per
  // session, however often detection restarts.
  const probedSessions = new Set();

  function has(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  // ---------------------------------------------------------------------
  // Entries
  // ---------------------------------------------------------------------

  // An entry as the page keeps it, or null for anything outside the known
  // systems: stored and synced values are not trusted to be well-formed,
  // and the distribution ends up in a class name and an image path.
  function sanitizeDetectedOSEntry(value) {
    if (!value || typeof value !== 'object') return null;
    const os = value.os;
    if (typeof os !== 'string' || !OS_NAMES.includes(os)) return null;
    const distro = value.distro;
    if (distro === undefined || distro === null || distro === '') return { os: os, distro: 'unknown' };
    if (typeof distro !== 'string' || !DISTRO_NAMES.includes(distro)) return null;
    return { os: os, distro: distro };
  }

  function entryFor(hostId) {
    const map = osMap();
    if (hostId === undefined || hostId === null || !has(map, hostId)) return null;
    return sanitizeDetectedOSEntry(map[hostId]);
  }

  // Takes an entry, or a host id (text) whose entry is looked up.
  function _isGenericOSGuess(entryOrHostId) {
    const entry = typeof entryOrHostId === 'string' ? entryFor(entryOrHostId) : entryOrHostId;
    if (!entry || typeof entry !== 'object') return true;
    if (entry.os === 'unknown') return true;
    if (entry.os === 'linux') {
      const distro = entry.distro;
      return !distro || distro === 'linux' || distro === 'unknown';
    }
    return false;
  }

  function hasSpecificEntry(hostId) {
    const entry = entryFor(hostId);
    return !!entry && !_isGenericOSGuess(entry);
  }

  // ---------------------------------------------------------------------
  // Recognising a system in text
  // ---------------------------------------------------------------------

  function releaseIdResult(id) {
    if (has(RELEASE_IDS, id)) return RELEASE_IDS[id];
    if (id.startsWith('opensuse')) return ['linux', 'suse'];
    return null;
  }

  function detectOSFromText(text) {
    const lower = String(text === undefined || text === null ? '' : text).toLowerCase();

    const idLine = /^[ \t]*id[ \t]*=[ \t]*"?([a-z0-9._-]+)/gm;
    let match;
    while ((match = idLine.exec(lower)) !== null) {
      const found = releaseIdResult(match[1]);
      if (found) return { os: found[0], distro: found[1] };
    }

    for (const [pattern, os, distro] of BANNER_RULES) {
      if (pattern.test(lower)) return { os: os, distro: distro };
    }

    if (/\blinux\b|\bgnu\b/.test(lower)) return { os: 'linux', distro: 'linux' };

    if (lower.includes('microsoft windows [version') || lower.includes('powershell ')
        || lower.includes('windows server')) {
      return { os: 'windows', distro: 'windows' };
    }

    return { os: 'unknown', distro: 'unknown' };
  }

  // ---------------------------------------------------------------------
  // Store
  // ---------------------------------------------------------------------

  const api = window.api && typeof window.api === 'object' ? window.api : (window.api = {});

  if (typeof api.getDetectedOS !== 'function') {
    api.getDetectedOS = async function getDetectedOS() {
      const stored = await window.readStoreKey('detectedOS', {});
      return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
    };
  }

  if (typeof api.saveDetectedOS !== 'function') {
    api.saveDetectedOS = async function saveDetectedOS(map) {
      const whole = Object.assign({}, map || {});
      await window.updateStoreKey('detectedOS', {}, function () {
        return whole;
      });
      return true;
    };
  }

  function replaceEntries(source) {
    const map = osMap();
    for (const key of Object.keys(map)) delete map[key];
    for (const key of Object.keys(source)) map[key] = source[key];
  }

  // Keeps only entries naming a known system; everything else in the stored
  // map (or brought there by the cloud copy) is ignored.
  async function loadDetectedOS() {
    try {
      const stored = await window.api.getDetectedOS();
      const next = {};
      if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
        for (const hostId of Object.keys(stored)) {
          const entry = sanitizeDetectedOSEntry(stored[hostId]);
          if (entry) next[hostId] = entry;
        }
      }
      replaceEntries(next);
    } catch (err) {
      console.error('Failed to load detected systems:', err);
    }
  }

  async function saveDetectedOS() {
    try {
      const whole = {};
      const map = osMap();
      for (const hostId of Object.keys(map)) {
        const entry = sanitizeDetectedOSEntry(map[hostId]);
        if (entry) whole[hostId] = entry;
      }
      await window.api.saveDetectedOS(whole);
    } catch (err) {
      console.error('Failed to save detected systems:', err);
    }
    if (typeof window.scheduleCloudSync === 'function') {
      try {
        window.scheduleCloudSync();
      } catch (err) {
        console.warn('Cloud upload scheduling failed:', err);
      }
    }
  }

  function redrawAfterDetection() {
    for (const name of ['renderHosts', 'renderConnectionTabs']) {
      if (typeof window[name] !== 'function') continue;
      try {
        window[name]();
      } catch (err) {
        console.warn(name + ' failed after a system was detected:', err);
      }
    }
  }

  function storeDetection(hostId, entry) {
    osMap()[hostId] = { os: entry.os, distro: entry.distro };
    const saved = saveDetectedOS();
    redrawAfterDetection();
    return saved;
  }

  // ---------------------------------------------------------------------
  // Watching sessions
  // ---------------------------------------------------------------------

  const connectionRecord = window.pageAccess.findRecord;

  function sessionTerminal(connectionId) {
    const entry = window.pageAccess.terminalEntry(connectionId);
    return entry && entry.terminal ? entry.terminal : null;
  }

  function openBuffer(connectionId, hostId, probed) {
    const buffer = { hostId: hostId, text: '', lines: 0, probed: !!probed };
    detectionBuffers.set(connectionId, buffer);
    return buffer;
  }

  // The probe is typed into the user's shell, so it goes only where it can
  // do no harm: a live session showing its normal screen (not a full-screen
  // program), and never at a password or passphrase prompt, where it would
  // be taken as the secret.
  function probeIsSafe(connectionId) {
    const record = connectionRecord(connectionId);
    if (!record || record.connected !== true) return false;
    const terminal = sessionTerminal(connectionId);
    const active = terminal && terminal.buffer && terminal.buffer.active;
    if (!active || active.type !== 'normal') return false;
    if (typeof window.terminalShowsSecretPrompt !== 'function') return false;
    return !window.terminalShowsSecretPrompt(terminal);
  }

  function writeProbe(connectionId) {
    const bridge = window.api || {};
    try {
      if (typeof bridge.sshWriteFast === 'function') {
        bridge.sshWriteFast(connectionId, PROBE_LINE);
      } else if (typeof bridge.sshWrite === 'function') {
        Promise.resolve(bridge.sshWrite(connectionId, PROBE_LINE)).catch(function () {});
      } else if (typeof window.invokeAndForget === 'function') {
        window.invokeAndForget('ssh_write', { connectionId: connectionId, data: PROBE_LINE });
      }
    } catch (err) {
      console.warn('OS probe could not be sent:', err);
    }
  }

  function sendProbe(connectionId, hostId) {
    if (hasSpecificEntry(hostId)) return;
    if (!connectionRecord(connectionId)) {
      detectionBuffers.delete(connectionId);
      probedSessions.delete(connectionId);
      return;
    }
    if (probedSessions.has(connectionId) || !probeIsSafe(connectionId)) return;
    let buffer = detectionBuffers.get(connectionId);
    if (!buffer) buffer = openBuffer(connectionId, hostId, false);
    buffer.probed = true;
    probedSessions.add(connectionId);
    writeProbe(connectionId);
  }

  function storeFallbackGuess(connectionId, hostId) {
    const gone = !connectionRecord(connectionId);
    if (gone) probedSessions.delete(connectionId);
    if (entryFor(hostId)) {
      if (gone) detectionBuffers.delete(connectionId);
      return;
    }
    const buffer = detectionBuffers.get(connectionId);
    if (buffer && buffer.hostId === hostId) detectionBuffers.delete(connectionId);
    storeDetection(hostId, { os: 'linux', distro: 'linux' });
  }

  function startPassiveOSDetection(connectionId, hostId) {
    if (!connectionId || hostId === undefined || hostId === null || hostId === '') return;
    if (hasSpecificEntry(hostId)) return;
    openBuffer(connectionId, hostId, probedSessions.has(connectionId));
    setTimeout(function () {
      sendProbe(connectionId, hostId);
    }, PROBE_DELAY_MS);
    setTimeout(function () {
      storeFallbackGuess(connectionId, hostId);
    }, FALLBACK_DELAY_MS);
  }

  function processPassiveOSDetection(connectionId, data) {
    const buffer = detectionBuffers.get(connectionId);
    if (!buffer) return;
    const chunk = typeof data === 'string' ? data : String(data === undefined || data === null ? '' : data);
    buffer.text += chunk;
    for (let i = chunk.indexOf('\n'); i !== -1; i = chunk.indexOf('\n', i + 1)) buffer.lines++;

    const found = detectOSFromText(buffer.text);
    if (!_isGenericOSGuess(found)) {
      detectionBuffers.delete(connectionId);
      storeDetection(buffer.hostId, found);
      return;
    }
    if (buffer.text.length > BUFFER_LIMIT) buffer.text = buffer.text.slice(-BUFFER_KEEP);
  }

  // For the session's closing: nothing more is watched or typed for it.
  function stopPassiveOSDetection(connectionId) {
    detectionBuffers.delete(connectionId);
    probedSessions.delete(connectionId);
  }

  // ---------------------------------------------------------------------
  // Icons
  // ---------------------------------------------------------------------

  function osIconFileName(distro) {
    return typeof distro === 'string' && has(ICON_FILES, distro) ? ICON_FILES[distro] : 'linux';
  }

  function defaultOSIconMarkup() {
    return DEFAULT_ICON_SVG;
  }

  function getOSIcon(hostId) {
    const entry = entryFor(hostId);
    if (!entry) return DEFAULT_ICON_SVG;
    // Both values come from the closed sets, so they are safe in markup.
    return '<div class="os-icon os-' + entry.distro + '">'
      + '<img class="os-icon-img" src="./assets/icons/' + osIconFileName(entry.distro) + '.svg"'
      + ' alt="' + entry.distro + '" draggable="false"></div>';
  }

  // A logo that cannot be loaded gives way to the drawn server icon. Load
  // errors do not bubble, so one capturing listener serves every badge,
  // wherever and whenever its markup was inserted.
  function replaceBrokenLogo(event) {
    const img = event.target;
    if (!img || img.tagName !== 'IMG' || !img.classList || !img.classList.contains('os-icon-img')) return;
    const holder = img.parentNode;
    if (!holder) return;
    const template = document.createElement('template');
    template.innerHTML = DEFAULT_ICON_SVG;
    holder.replaceChild(template.content.firstChild, img);
    if (holder.classList) holder.classList.add('os-icon-fallback');
  }

  document.addEventListener('error', replaceBrokenLogo, true);

  Object.assign(window, {
    detectOSFromText: detectOSFromText,
    _isGenericOSGuess: _isGenericOSGuess,
    sanitizeDetectedOSEntry: sanitizeDetectedOSEntry,
    startPassiveOSDetection: startPassiveOSDetection,
    processPassiveOSDetection: processPassiveOSDetection,
    stopPassiveOSDetection: stopPassiveOSDetection,
    loadDetectedOS: loadDetectedOS,
    saveDetectedOS: saveDetectedOS,
    getOSIcon: getOSIcon,
    osIconFileName: osIconFileName,
    defaultOSIconMarkup: defaultOSIconMarkup,
  });
})(window);
