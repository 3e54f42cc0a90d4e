#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the cross build need.
# Idempotent: only what is missing is installed. Works as root without sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  libfmt-dev nlohmann-json3-dev libsodium-dev
  zlib1g-dev libminizip-dev libzopfli-dev
  libpng-dev libcurl4-openssl-dev libutf8proc-dev liblua5.4-dev
  libtomlplusplus-dev
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
