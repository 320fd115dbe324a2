#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that the build, the tests and the
# runs need; packages already present are left alone.
set -euo pipefail
packages=(
  cmake make g++ pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi
  libunicorn-dev libsdl2-dev libsndfile1-dev libsamplerate0-dev libstb-dev
  libpng-dev libcli11-dev libcapstone-dev libgtest-dev libbenchmark-dev libxbyak-dev
  gdb-multiarch xvfb xauth imagemagick python3 python3-pil
  sigrok-cli
  clang libclang-rt-dev clang-format-14 clang-tidy-14
  libdw-dev lcov valgrind python3-junitparser libzstd-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
