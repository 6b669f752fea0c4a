/*
 * Stand-ins for the functions of features that are not built yet and that
 * the views, the key map and the window chrome call. Each is installed only
 * while nothing else goes by its name, so the real feature takes over as
 * soon as it is part of the page. They do nothing; the awaitable ones
 * resolve at once, and the form handlers still keep the page from
 * navigating away on a submission.
 */
(function (window) {
  'use strict';

  function placeholder(name, fn) {
    if (typeof window[name] !== 'function') window[name] = fn;
  }

  const noop = function () {};
  const resolved = async function () {};

  // Views
  placeholder('renderHistory', resolved);
  placeholder('renderPortForwards', resolved);
  placeholder('renderKeychain', resolved);

  // Sessions, tabs and split view
  placeholder('activateConnection', noop);
  placeholder('closeConnection', resolved);
  placeholder('openLocalTerminal', resolved);
  placeholder('openSerialModal', noop);
  placeholder('toggleBroadcastMode', noop);
  placeholder('updateTabScrollArrows', noop);
  placeholder('scrollTabs', noop);
  placeholder('toggleTabPickerPopover', noop);
  placeholder('handleTabContextAction', noop);
  placeholder('handleTerminalContextActionWrapper', noop);

  // Catalogue
  placeholder('openQuickConnectModal', noop);
  placeholder('quickConnectFromSearch', noop);
  placeholder('filterHosts', noop);
  placeholder('openHostModal', noop);
  placeholder('openGroupModal', noop);
  placeholder('closeGroupModal', noop);
  placeholder('saveGroup', resolved);
  placeholder('clearSessionHistory', resolved);
  placeholder('handleContextMenuAction', noop);
  placeholder('handleHostFormSubmit', function (e) {
    if (e && typeof e.preventDefault === 'function') e.preventDefault();
  });
  placeholder('handleQuickConnect', function (e) {
    if (e && typeof e.preventDefault === 'function') e.preventDefault();
  });
  if (!window.historyFilters || typeof window.historyFilters !== 'object') {
    window.historyFilters = { date: 'all', host: '', user: '', search: '' };
  }

  // File browser
  placeholder('openSftpHostSelect', noop);
  placeholder('disconnectSftpPanel', resolved);
  placeholder('sftpGoBack', noop);
  placeholder('sftpNavigate', resolved);
  placeholder('sftpUpload', resolved);
  placeholder('sftpNewFolder', resolved);
  placeholder('sftpTransfer', resolved);
  placeholder('handleSftpContextAction', noop);

  // Settings, themes and updates
  placeholder('openSettingsModal', noop);
  placeholder('saveSettings', resolved);
  placeholder('applyThemeToAllTerminals', noop);
  placeholder('applyThemeToAITerminal', noop);
  placeholder('checkForUpdates', resolved);

  // Agent features
  placeholder('openScriptRunnerModal', noop);
  placeholder('openRunScriptMultiModal', resolved);
})(window);
