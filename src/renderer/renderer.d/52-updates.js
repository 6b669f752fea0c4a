/*
 * The update check: the core fetches the release manifest from the product
 * site, the page compares its version with the running one, marks the main
 * menu with the two update dots and, when asked from the menu, shows the
 * update dialog. Nothing is ever downloaded or installed from here; the
 * dialog's buttons only hand https addresses to the user's browser.
 *
 * The manifest is outside input: its address is opened only when it is an
 * https address, and its notes are shown as text, never as markup.
 *
 * Publishes on window: checkForUpdates, showUpdateModal, compareSemver,
 * productSiteAddress. The running version comes from readCurrentVersion of
 * the window chrome.
 */
(function (window) {
  'use strict';

  const { byId } = window.pageAccess;

  const document = window.document;

  const INSTALLER_PAGE = 'download.html';
  const NO_VERSION = '—';

  const ICONS = {
    available: '<svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" '
      + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M21 12a9 9 0 0 1-15.5 6.2L3 16"/>'
      + '<path d="M3 21v-5h5"/><path d="M3 12a9 9 0 0 1 15.5-6.2L21 8"/><path d="M21 3v5h-5"/></svg>',
    uptodate: '<svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" '
      + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M20 6L9 17l-5-5"/></svg>',
    error: '<svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" '
      + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><circle cx="12" cy="12" r="10"/>'
      + '<path d="M12 7v6M12 16.5h.01"/></svg>',
  };

  const KINDS = {
    available: {
      title: 'Update available',
      later: 'Later',
      iconClass: '',
    },
    uptodate: {
      title: 'Up to date',
      headline: "You're on the latest version",
      later: 'OK',
      iconClass: 'up-to-date',
    },
    error: {
      title: 'Update check failed',
      headline: "Couldn't reach the update server",
      later: 'Close',
      iconClass: 'error',
    },
  };

  // Where "Download installer" of the dialog now on screen points.
  let shownDownloadUrl = '';

  function setText(id, text) {
    const el = byId(id);
    if (el) el.textContent = text;
  }

  function show(id, visible) {
    const el = byId(id);
    if (el) el.classList.toggle('hidden', !visible);
  }

  // ---------------------------------------------------------------------
  // Addresses
  // ---------------------------------------------------------------------

  // The address as a URL when it is an https one, else null.
  function httpsUrl(text) {
    if (typeof text !== 'string' || !text.trim()) return null;
    try {
      const url = new URL(text.trim());
      return url.protocol === 'https:' ? url : null;
    } catch (err) {
      return null;
    }
  }

  function withTrailingSlash(url) {
    if (!url.pathname.endsWith('/')) url.pathname += '/';
    url.search = '';
    url.hash = '';
    return url.href;
  }

  // The product site's home page: an installation setting handed to the
  // page by the shell, else the About dialog's first link.
  function productSiteAddress() {
    const injected = window.__QUORVEL__;
    const app = injected && typeof injected === 'object' ? injected.app : null;
    let configured = app ? app.productSite : null;
    try {
      if (typeof configured === 'function') configured = configured.call(app);
    } catch (err) {
      configured = null;
    }
    const fromShell = httpsUrl(configured);
    if (fromShell) return withTrailingSlash(fromShell);
    const link = document.querySelector('#aboutModal .about-link[data-url]')
      || document.querySelector('.about-link[data-url]');
    const fromAbout = httpsUrl(link ? link.getAttribute('data-url') : '');
    return fromAbout ? withTrailingSlash(fromAbout) : '';
  }

  function builtInInstallerAddress() {
    const site = productSiteAddress();
    return site ? new URL(INSTALLER_PAGE, site).href : '';
  }

  // Hands an https address to the user's browser; anything else is refused.
  async function openHttps(address) {
    const url = httpsUrl(address);
    if (!url) {
      if (address) console.warn('[update] refusing to open a non-https address');
      return false;
    }
    const api = window.api || {};
    try {
      if (typeof api.shellOpen !== 'function') throw new Error('no shell opener');
      await api.shellOpen(url.href);
    } catch (err) {
      try {
        window.open(url.href, '_blank');
      } catch (_) {
        // Nothing else is left to try.
      }
    }
    return true;
  }

  // ---------------------------------------------------------------------
  // Versions and the manifest
  // ---------------------------------------------------------------------

  function leadingNumber(piece) {
    const match = /^\d+/.exec(piece);
    return match ? Number(match[0]) : 0;
  }

  // Compares the first three dot-separated pieces by their leading numbers;
  // a missing piece counts as 0. Answers 1, -1 or 0.
  function compareSemver(a, b) {
    const left = String(a === undefined || a === null ? '' : a).split('.');
    const right = String(b === undefined || b === null ? '' : b).split('.');
    for (let i = 0; i < 3; i++) {
      const x = leadingNumber(left[i] || '');
      const y = leadingNumber(right[i] || '');
      if (x !== y) return x > y ? 1 : -1;
    }
    return 0;
  }

  // The first of the fields that holds something; a blank text counts as
  // given (and then shows as nothing), as the manifest's author wrote it.
  function textField(record, names) {
    for (const name of names) {
      const value = record[name];
      if (typeof value === 'string' && value !== '') return value;
      if (typeof value === 'number' && Number.isFinite(value)) return String(value);
    }
    return '';
  }

  function readManifest(manifest) {
    const record = manifest && typeof manifest === 'object' && !Array.isArray(manifest) ? manifest : {};
    const latest = textField(record, ['version', 'tag_name', 'name']).trim().replace(/^[vV]/, '').trim();
    const offered = httpsUrl(typeof record.url === 'string' ? record.url : '');
    const notes = textField(record, ['notes', 'body']);
    return {
      latest,
      downloadUrl: offered ? offered.href : builtInInstallerAddress(),
      notes,
    };
  }

  function failureText(err) {
    if (typeof window.errorText === 'function') return window.errorText(err);
    if (typeof err === 'string') return err;
    return err && err.message ? err.message : String(err);
  }

  async function runningVersion() {
    if (typeof window.readCurrentVersion === 'function') return window.readCurrentVersion();
    return '0.0.0';
  }

  // ---------------------------------------------------------------------
  // Dots and the dialog
  // ---------------------------------------------------------------------

  function setUpdateDots(visible) {
    show('burgerUpdateDot', visible);
    show('updateAvailableDot', visible);
  }

  function closeUpdateModal() {
    const modal = byId('updateModal');
    if (!modal) return;
    if (typeof window.closeModal === 'function') window.closeModal(modal);
    else modal.classList.remove('active');
  }

  function wireUpdateModal() {
    const modal = byId('updateModal');
    if (!modal || modal.dataset.wired === '1') return;
    modal.dataset.wired = '1';
    for (const id of ['btnUpdateLater', 'btnCloseUpdate']) {
      const button = byId(id);
      if (button) button.addEventListener('click', closeUpdateModal);
    }
    const website = byId('btnUpdateOpen');
    if (website) website.addEventListener('click', () => openHttps(productSiteAddress()));
    const download = byId('btnUpdateDownload');
    if (download) {
      download.addEventListener('click', () => {
        openHttps(shownDownloadUrl);
        closeUpdateModal();
      });
    }
  }

  function resetUpdateModal() {
    const icon = byId('updateIcon');
    if (icon) icon.classList.remove('up-to-date', 'error');
    const notes = byId('updateNotes');
    if (notes) {
      notes.textContent = '';
      notes.classList.add('hidden');
    }
    show('btnUpdateOpen', true);
    show('btnUpdateDownload', false);
    setText('btnUpdateLater', 'Close');
    shownDownloadUrl = '';
  }

  function showNotes(text) {
    const notes = byId('updateNotes');
    if (!notes || !text) return;
    // Text only: release notes come from the network.
    notes.textContent = text;
    notes.classList.remove('hidden');
  }

  // kind: "available", "uptodate" or "error"; context: {current, latest,
  // notes, downloadUrl} or {error}.
  function showUpdateModal(kind, context) {
    const look = KINDS[kind];
    if (!look) return;
    const info = context || {};
    wireUpdateModal();
    resetUpdateModal();

    setText('updateModalTitle', look.title);
    setText('btnUpdateLater', look.later);
    const icon = byId('updateIcon');
    if (icon) {
      icon.innerHTML = ICONS[kind];
      if (look.iconClass) icon.classList.add(look.iconClass);
    }

    if (kind === 'available') {
      setText('updateHeadline', 'QuorvelDoda ' + info.latest + ' is available');
      setText('updateCurrent', info.current || '');
      setText('updateLatest', info.latest || '');
      showNotes(typeof info.notes === 'string' ? info.notes.trim() : '');
      shownDownloadUrl = info.downloadUrl || '';
      show('btnUpdateDownload', true);
    } else if (kind === 'uptodate') {
      setText('updateHeadline', look.headline);
      setText('updateCurrent', info.current || '');
      setText('updateLatest', info.current || '');
      show('btnUpdateOpen', false);
    } else {
      setText('updateHeadline', look.headline);
      setText('updateCurrent', NO_VERSION);
      setText('updateLatest', NO_VERSION);
      showNotes(info.error || 'Unknown error');
      show('btnUpdateOpen', false);
    }

    const modal = byId('updateModal');
    if (modal) modal.classList.add('active');
  }

  // ---------------------------------------------------------------------
  // The check
  // ---------------------------------------------------------------------

  // Never rejects. A silent check only moves the dots; a failed check leaves
  // them as the last successful one set them.
  async function checkForUpdates(options) {
    const silent = !!(options && options.silent);
    try {
      const current = await runningVersion();
      const manifest = await window.invoke('fetch_latest_release');
      const { latest, downloadUrl, notes } = readManifest(manifest);
      const newer = latest !== '' && latest !== current && compareSemver(latest, current) > 0;
      setUpdateDots(newer);
      if (silent) return;
      if (newer) showUpdateModal('available', { current, latest, notes, downloadUrl });
      else showUpdateModal('uptodate', { current });
    } catch (err) {
      if (silent) return;
      showUpdateModal('error', { error: failureText(err) });
    }
  }

  Object.assign(window, {
    checkForUpdates,
    showUpdateModal,
    compareSemver,
    productSiteAddress,
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wireUpdateModal, { once: true });
  else wireUpdateModal();
})(window);
