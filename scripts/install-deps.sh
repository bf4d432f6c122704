#!/usr/bin/env bash
# Installs what Quorlane needs to build, test and run on Debian 12.
# Idempotent: does nothing (and prints nothing) when every package is there.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config make git
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libsdl2-dev
  qt6-base-dev qt6-multimedia-dev
  libgtest-dev libgmock-dev
  libcpp-httplib-dev
  xvfb xauth
  haxe
)
# Node.js and npm for the Flash emulator's files, from Debian only where none is (the machines'
# own Node.js comes with an npm that Debian's package conflicts with).
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
# Extra packages a make target needs only for itself (make fuzz: clang and its libFuzzer).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  # Packages such as openssh-server or munge start their service on install; a build machine keeps
  # none running, so invoke-rc.d is told no while none of our own is there.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    trap '"${sudo[@]}" rm -f "$policy"' EXIT
  fi
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Flash emulator's self-hosted files, at the version the lock file pins. Without the npm
# registry everything else still builds; the example pages then say that Ruffle is missing.
ruffle_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/ruffle"
if [[ ! -f "$ruffle_dir/node_modules/@ruffle-rs/ruffle/ruffle.js" ]] && command -v npm >/dev/null 2>&1; then
  (cd "$ruffle_dir" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null 2>&1) ||
    echo "warning: npm ci in tools/ruffle failed; the example pages will not play" >&2
fi
exit 0
