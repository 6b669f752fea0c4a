#!/usr/bin/env bash
# Installs everything the project needs on Debian 12: the Debian packages for
# building and testing, and the page's npm packages from the committed lock
# file. Safe to run again; nothing is fetched at build time.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config
  # core libraries
  nlohmann-json3-dev libssl-dev libbrotli-dev libcurl4-openssl-dev ca-certificates openssl
  libargon2-dev python3-mnemonic
  # vault quick unlock: the desktop keyring through the Secret Service
  libsecret-1-dev
  # file transfer: SFTP over libssh2, name order through ICU's case mapping
  libssh2-1-dev zlib1g-dev libicu-dev
  # the window: GTK 3 and WebKitGTK
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # sessions: the OpenSSH client runs every SSH terminal
  openssh-client
  # tests and benchmarks: a real sshd and pseudo-terminal pairs for serial lines
  libgtest-dev libgmock-dev libbenchmark-dev python3 openssh-server openssh-sftp-server socat
  # a real keyring for the quick-unlock tests, on a private session bus
  dbus dbus-daemon gnome-keyring
  # page tests, and end-to-end tests of the real window
  nodejs webkit2gtk-driver xvfb xauth openbox xdotool x11-utils imagemagick
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm ships inside some nodejs builds; Debian's own nodejs needs the npm package.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
