#!/usr/bin/env bash
# Installs the Debian packages Kiv builds and tests with, and nothing else.
# Quiet and quick when everything is already there: only missing packages
# are installed, and the package index is refreshed at most once per run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libicu-dev libboost-dev libboost-thread-dev
  rapidjson-dev nlohmann-json3-dev
  juce-modules-source
  libexpat1-dev
  libpcre3-dev
  libyaml-cpp-dev
  libasound2-dev
  libsndfile1-dev
  libcurl4-gnutls-dev
  libx11-dev libxtst-dev
  libpng-dev libcairo2-dev
  xvfb openbox fonts-lato xclip strace
  libfontconfig-dev fonts-dejavu-core fonts-freefont-ttf fonts-ipafont-gothic librsvg2-bin
  python3
)

# A stamp of what was checked: the package list, written when every
# package was found installed. While the package database has not changed
# since and the list is the same, nothing is asked of dpkg again (two dozen
# queries, seconds on a busy machine); the check runs no other program.
here="${BASH_SOURCE[0]%/*}"
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
root="$here/.."
stamp="$root/.kiv-setup.stamp"
status=/var/lib/dpkg/status
if [ -f "$status" ] && [ -f "$stamp" ] && [ ! "$status" -nt "$stamp" ]; then
  IFS= read -r checked < "$stamp" || true
  if [ "${checked:-}" = "${packages[*]}" ]; then
    exit 0
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "kiv setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  log="$(mktemp)"
  if ! { $sudo apt-get update -qq && \
         $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi

if [ -f "$status" ] && ! ((${#missing[@]})); then
  printf '%s\n' "${packages[*]}" > "$stamp" 2>/dev/null || true
fi
