#!/usr/bin/env bash
# Installs, idempotently, every Debian package that building and testing need.
# Runs as root (or through sudo) on a fresh Debian 12 machine; does nothing when all is present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libcli11-dev
  libtiff-dev libtiff-tools libpng-dev libjpeg-dev zlib1g-dev
  clang libclang-rt-14-dev
  libdeflate-dev sane-utils libsane-dev libsane1
  libpoppler-glib-dev libcairo2-dev qpdf poppler-utils
  libudev-dev
  libleptonica-dev libopencv-imgproc-dev python3-pil python3-numpy
  strace
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
