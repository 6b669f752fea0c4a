/*
 * The right-click menu of an entry of either file pane: open, copy to the
 * other pane, download, rename, permissions and delete, each acting on that
 * one entry.
 *
 * Publishes on window: showSftpContextMenu, handleSftpContextAction,
 * sftpContextPanel, sftpContextFile.
 */
(function (window) {
  'use strict';

  const { byId, errorMessage: errorText } = window.pageAccess;

  const OTHER_MENUS = ['contextMenu', 'terminalContextMenu', 'tabContextMenu'];

  window.sftpContextPanel = null;
  window.sftpContextFile = null;

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function plainAlert(message) {
    try {
      if (typeof window.alert === 'function') window.alert(message);
    } catch (_) {
      // Nowhere to show it.
    }
  }

  function showSftpContextMenu(x, y, side, entry) {
    const menu = byId('sftpContextMenu');
    if (!menu) return;
    window.sftpContextPanel = side;
    window.sftpContextFile = entry;

    const pane = window.sftpPaneOf(side);
    const permissions = menu.querySelector('[data-action="permissions"]');
    if (permissions) permissions.style.display = pane.isLocal ? 'none' : '';

    const other = window.sftpPaneOf(window.sftpOtherPane(side));
    const copy = menu.querySelector('[data-action="copyToTarget"]');
    if (copy) {
      copy.style.opacity = other.connectionId ? '' : '0.5';
      copy.style.pointerEvents = other.connectionId ? '' : 'none';
      copy.classList.toggle('disabled', !other.connectionId);
    }

    menu.style.left = x + 'px';
    menu.style.top = y + 'px';
    menu.classList.add('active');
    if (typeof window.flipMenuIntoView === 'function') window.flipMenuIntoView(menu, x, y);
    for (const id of OTHER_MENUS) {
      const open = byId(id);
      if (open) open.classList.remove('active');
    }
  }

  function closeMenu() {
    const menu = byId('sftpContextMenu');
    if (menu) menu.classList.remove('active');
  }

  async function renameEntry(side, pane, entry) {
    const typed = await window.showPrompt('Enter new name:', text(entry.name));
    if (typed === null || typed === undefined || typed === '' || typed === entry.name) return;
    const problem = window.sftpNameProblem(typed);
    if (problem) {
      if (typeof window.showAlert === 'function') await window.showAlert(problem, { title: 'Rename', danger: true });
      else plainAlert(problem);
      return;
    }
    const current = pane.currentPath || '/';
    const target = window.sftpChildPath(current, typed);
    if (pane.isLocal) {
      plainAlert('Local rename not yet implemented');
      return;
    }
    try {
      const answer = await window.sftpBridge('sftpRename', pane.connectionId, entry.path, target);
      if (answer && answer.success) await window.sftpNavigate(side, pane.currentPath);
      else plainAlert('Rename failed: ' + text(answer && answer.error));
    } catch (err) {
      plainAlert('Rename failed: ' + errorText(err));
    }
  }

  async function changePermissions(side, pane, entry) {
    const suggestion = typeof entry.permissions === 'number'
      ? (entry.permissions & 0o777).toString(8).padStart(3, '0')
      : '644';
    const typed = await window.showPrompt('Enter permissions (e.g., 755, 644):', suggestion);
    if (typed === null || typed === undefined || typed === '') return;
    if (!/^[0-7]{3}$/.test(typed)) {
      plainAlert('Invalid permissions format. Use 3 digits (0-7), e.g., 755');
      return;
    }
    let answer;
    try {
      answer = await window.sftpBridge('sftpChmod', pane.connectionId, entry.path, parseInt(typed, 8));
    } catch (err) {
      answer = { success: false, error: errorText(err) };
    }
    if (answer && answer.success) await window.sftpNavigate(side, pane.currentPath);
    else plainAlert('Failed to change permissions: ' + text(answer && answer.error));
  }

  async function deleteEntry(side, pane, entry) {
    const question = entry.isDirectory
      ? 'Delete folder "' + text(entry.name) + '" and all its contents?'
      : 'Delete "' + text(entry.name) + '"?';
    const yes = await window.showConfirm(question, { title: 'Delete', okText: 'Delete', danger: true });
    if (!yes) return;
    const connectionId = pane.connectionId;
    // Removing a large tree takes a while; the overlay says so and keeps
    // other actions from starting on a half-deleted folder.
    const slow = entry.isDirectory && typeof window.showLoading === 'function';
    if (slow) window.showLoading('Deleting ' + text(entry.name) + '...', text(entry.path));
    let answer;
    try {
      answer = pane.isLocal
        ? await window.sftpBridge('localDelete', entry.path, !!entry.isDirectory)
        : await window.sftpBridge('sftpDelete', connectionId, entry.path, !!entry.isDirectory);
    } catch (err) {
      answer = { success: false, error: errorText(err) };
    } finally {
      if (slow && typeof window.hideLoading === 'function') window.hideLoading();
    }
    if (answer && answer.success) await window.sftpNavigate(side, pane.currentPath);
    else plainAlert('Delete failed: ' + text(answer && answer.error));
  }

  async function handleSftpContextAction(action) {
    closeMenu();
    const side = window.sftpContextPanel;
    const entry = window.sftpContextFile;
    if (!side || !entry) return;
    const pane = window.sftpPaneOf(side);

    switch (action) {
      case 'open':
        if (entry.isDirectory) await window.sftpNavigate(side, entry.path);
        else await window.sftpDownload(side, entry.path);
        break;
      case 'copyToTarget':
        pane.selectedFiles = new Set([entry.path]);
        await window.sftpTransfer(side, window.sftpOtherPane(side));
        break;
      case 'download':
        await window.sftpDownload(side, entry.path);
        break;
      case 'rename':
        await renameEntry(side, pane, entry);
        break;
      case 'permissions':
        if (!pane.isLocal) await changePermissions(side, pane, entry);
        break;
      case 'delete':
        await deleteEntry(side, pane, entry);
        break;
      default:
        break;
    }
  }

  Object.assign(window, { showSftpContextMenu, handleSftpContextAction });
})(window);
