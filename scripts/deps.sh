#!/usr/bin/env bash
# Installs, with apt-get, what the build and the tests need on a fresh Debian 12 machine.
# Does nothing when everything is there already.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qt6-base-dev libxcb1-dev nlohmann-json3-dev libcli11-dev
  libsqlite3-dev libzint-dev zlib1g-dev fonts-roboto-unhinted fonts-dejavu-core libzxing-dev
  xvfb xauth locales
  scdoc dpkg-dev lintian file bash-completion man-db
  strace time python3 socat poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
