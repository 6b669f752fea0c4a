/*
 * QuorvelDoda vault unlock flow.
 *
 * The start-up unlock flow (`window.runVaultAuthFlow`) and the migration of
 * plain secrets (`window.migratePlaintextSecretsToVault`) attach themselves to
 * `window` here. Until the vault arrives this file defines nothing: the
 * renderer's start-up checks that `window.runVaultAuthFlow` is a function
 * before it calls it, and skips the vault step otherwise.
 */
