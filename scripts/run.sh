#!/usr/bin/env bash
# Builds everything (release) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
# The main job, for now: a host and a guest meet in two processes and exchange
# every kind of message, block, layer buffer, bulk stream and recording.
demo=build/release/korvex-protocol/korvex_protocol_demo
if [[ -x $demo ]]; then exec "$demo" "$@"; fi
echo "nothing to run yet"
