/*
 * QuorvelDoda vault client.
 *
 * The page's vault object (`window.vault`: the master key while unlocked and
 * the encrypted envelopes of stored secrets) attaches itself to `window` here.
 * The boot loader loads this file after the terminal emulator and before the
 * unlock flow; until the vault arrives it defines nothing, and the bridge's
 * store methods keep secrets as they find them.
 */
