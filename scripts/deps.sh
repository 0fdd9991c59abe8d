#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (when one is missing).
set -euo pipefail
packages=(g++ cmake make libgdbm-dev flex bison libgtest-dev googletest coreutils perl clang
  libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
