/*
 * Turning secrets that are still plain in the store file into vault
 * envelopes, once the vault is open. Earlier versions, and saves made while
 * the vault was closed, left hosts' passwords and keys, keychain entries and
 * command histories in clear; the start-up runs this right after its unlock.
 *
 * Works on the records as the store holds them (before any decryption), so
 * it sees exactly which values are plain, and touches only those values:
 * each list is rewritten once, through the store layer's per-key queue, and
 * not at all when nothing in it is plain.
 *
 * Publishes on window: migratePlaintextSecretsToVault.
 */
(function (window) {
  'use strict';

  const HOST_FIELDS = ['password', 'privateKey', 'passphrase'];
  const KEYCHAIN_FIELDS = ['content', 'privateKey', 'passphrase', 'password'];

  const vaultUnlocked = window.vaultAccess.unlocked;

  function holdsPlainSecret(record, fields) {
    if (!record || typeof record !== 'object') return false;
    return fields.some(function (field) {
      return typeof record[field] === 'string' && record[field] !== '';
    });
  }

  // Seals the plain secrets of one stored list; answers how many records
  // changed, or 0 without writing when none holds a plain secret. A value
  // that fails to encrypt stays as it was stored (it is plain already) and
  // the next unlock tries again.
  async function sealStoredList(key, fields) {
    const stored = await window.readStoreKey(key, []);
    if (!Array.isArray(stored) || !stored.some(function (r) { return holdsPlainSecret(r, fields); })) return 0;

    let changed = 0;
    await window.updateStoreKey(key, [], async function (current) {
      if (!Array.isArray(current)) return current;
      const report = [];
      const next = await window._rewrapVaultEnvelopes(current, fields, { report: report });
      for (const failure of report) {
        console.warn('[vault] ' + key + ' #' + failure.index + ' ' + failure.field + ' stays plain for now:',
          window.errorText(failure.error));
      }
      const failedRecords = new Set(report.map(function (f) { return f.index; }));
      for (let i = 0; i < current.length; i++) {
        if (holdsPlainSecret(current[i], fields) && !failedRecords.has(i)) changed++;
      }
      return next;
    });
    return changed;
  }

  async function migratePlaintextSecretsToVault() {
    if (!vaultUnlocked()) return;

    try {
      const hosts = await sealStoredList('hosts', HOST_FIELDS);
      if (hosts > 0) console.log('[vault] encrypted the secrets of ' + hosts + ' host(s)');
    } catch (err) {
      console.warn('[vault] host secrets not migrated:', err);
    }

    try {
      const keys = await sealStoredList('keychain', KEYCHAIN_FIELDS);
      if (keys > 0) console.log('[vault] encrypted ' + keys + ' keychain entr' + (keys === 1 ? 'y' : 'ies'));
    } catch (err) {
      console.warn('[vault] keychain secrets not migrated:', err);
    }

    try {
      const api = window.api || {};
      if (typeof api.migrateCommandHistory === 'function') {
        const answer = await api.migrateCommandHistory();
        const migrated = answer && Number(answer.migrated);
        if (migrated > 0) console.log('[vault] encrypted the command history of ' + migrated + ' host(s)');
      }
      // Lines typed while the vault was closed join their hosts' lists now.
      if (typeof window.flushHeldCommandHistory === 'function') await window.flushHeldCommandHistory();
    } catch (err) {
      console.warn('[vault] command history not migrated:', err);
    }
  }

  window.migratePlaintextSecretsToVault = migratePlaintextSecretsToVault;
})(window);
