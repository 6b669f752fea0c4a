'use strict';
// Real peers for end-to-end tests: a private sshd on a free loopback port.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { waitFor, freePort, withDeadline } = require('./harness');

function portOpen(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// A private sshd on a free loopback port that takes the generated client key
// for the current user (with the SFTP subsystem unless `sftp` is false),
// and a directory holding an `ssh` that keeps the
// client's host-key memory inside the fixture.
async function startSshd({ sftp = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-sshd-'));
  fs.chmodSync(dir, 0o700);
  const keygen = (file, comment) =>
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', comment, '-f', path.join(dir, file)]);
  keygen('host_key', 'host');
  keygen('id_ed25519', 'quorvel-e2e');
  fs.copyFileSync(path.join(dir, 'id_ed25519.pub'), path.join(dir, 'authorized_keys'));
  if (process.getuid() === 0) fs.mkdirSync('/run/sshd', { recursive: true });

  const port = await freePort();
  const config = path.join(dir, 'sshd_config');
  fs.writeFileSync(
    config,
    [
      `Port ${port}`,
      'ListenAddress 127.0.0.1',
      `HostKey ${path.join(dir, 'host_key')}`,
      `PidFile ${path.join(dir, 'sshd.pid')}`,
      `AuthorizedKeysFile ${path.join(dir, 'authorized_keys')}`,
      'StrictModes no',
      'UsePAM no',
      'PermitRootLogin yes',
      'PasswordAuthentication no',
      'KbdInteractiveAuthentication no',
      'PubkeyAuthentication yes',
      'LogLevel ERROR',
      ...(sftp ? ['Subsystem sftp internal-sftp'] : []),
      '',
    ].join('\n')
  );

  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(
    path.join(bin, 'ssh'),
    '#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o UserKnownHostsFile=' +
      path.join(dir, 'known_hosts') +
      ' -o GlobalKnownHostsFile=/dev/null "$@"\n',
    { mode: 0o700 }
  );

  const log = fs.openSync(path.join(dir, 'sshd.log'), 'w');
  const proc = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', config], { stdio: ['ignore', log, log] });
  fs.closeSync(log);
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  await waitFor(() => portOpen(port), { timeout: 10000, what: 'sshd to listen' });
  return {
    dir,
    bin,
    port,
    user: os.userInfo().username,
    privateKey: fs.readFileSync(path.join(dir, 'id_ed25519'), 'utf8'),
    log: () => fs.readFileSync(path.join(dir, 'sshd.log'), 'utf8'),
    async stop() {
      proc.kill('SIGTERM');
      await withDeadline(exited, 5000, 'sshd to exit').catch(() => proc.kill('SIGKILL'));
      if (!process.env.QUORVEL_E2E_KEEP) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startSshd, portOpen };
