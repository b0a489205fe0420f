#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing, and the ja_JP.UTF-8 locale
# that gives Wine the Japanese ANSI code page. A second run installs nothing.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-14-dev
  g++-mingw-w64-x86-64 wine wine64
  xvfb xauth locales fonts-noto-cjk imagemagick
  googletest libgtest-dev libbenchmark-dev libstb-dev python3
  zlib1g-dev libz-mingw-w64-dev python3-skimage
  nasm dpkg-dev debian-archive-keyring netpbm
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
else
  echo "deps: all packages present"
fi

if ! locale -a 2>/dev/null | grep -qiE '^ja_JP\.utf-?8$'; then
  echo "deps: generating ja_JP.UTF-8"
  if [ -f /etc/locale.gen ] && grep -qE '^# *ja_JP\.UTF-8 UTF-8' /etc/locale.gen; then
    "${sudo_cmd[@]}" sed -i -E 's/^# *(ja_JP\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  elif ! grep -qE '^ja_JP\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ja_JP.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen
fi
