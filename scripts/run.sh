#!/usr/bin/env bash
# Builds everything (release) and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
# The main job: the engine stand-in hosts a guest view, the test guest
# mock_guest connects to it as a game would, and the picture the view shows is
# saved as PNG files (colour, and depth as grey levels). Then a two-game
# scenario plays: both games started as a session starts them, the scheduler
# putting the background one to sleep and waking it; the lines say where the
# pictures went.
showcase=build/release/tools/showcase/showcase
if [[ -x $showcase ]]; then exec "$showcase" "$@"; fi
echo "nothing to run yet"
