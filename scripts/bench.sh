#!/usr/bin/env bash
# Builds in release mode and runs every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
find build/release -type f -perm -u+x -name '*_bench' | sort | while read -r b; do
  echo "=== $b"
  "$b"
done
