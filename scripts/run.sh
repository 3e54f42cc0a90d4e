#!/usr/bin/env bash
# Builds everything (release) and runs the main job: the engine project godot/
# in the engine that scripts/fetch-engine.sh fetched, under a virtual display
# with the Vulkan driver (Mesa's software GPU). Its main scene, the showcase,
# composes the test guest mock_guest into a 3D scene of the host's own, then
# plays a scenario of two games; it leaves korvex.png (the host's view),
# mock_guest.png, mock_guest_depth.png, scenario_<router>.png, bench.csv and
# summary.txt in the output folder and prints where each went, then how the
# run's time split (the scene's own steps on its "steps:" line).
#
#   bash scripts/run.sh [--seconds S] [--out DIR]
#
# --seconds S: how long the bench measures the composed scene (default 5; 20
# frames at least, however slow the machine).
# --out DIR: where the files go (default build/release/showcase).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/release
usage="usage: bash scripts/run.sh [--seconds S] [--out DIR]"
seconds=5
out=$build/showcase
while (($#)); do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --seconds | --out)
      if (($# < 2)); then echo "$1 needs a value" >&2; exit 1; fi
      if [[ $1 == --seconds ]]; then seconds=$2; else out=$(realpath -m -- "$2"); fi
      shift 2 ;;
    *) echo "unknown argument $1" >&2; echo "$usage" >&2; exit 1 ;;
  esac
done

now() { date +%s.%N; }
started=$(now)
bash scripts/install-deps.sh
fetched=$(now)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
built=$(now)

engine=$root/build/third_party/godot/godot
project=$build/showcase/project
if [[ ! -x $engine ]]; then
  echo "error: the engine is not fetched ($engine); scripts/fetch-engine.sh fetches it" >&2
  exit 1
fi
if [[ ! -f $project/korvex.gdextension ]]; then
  echo "error: the engine project was not staged ($project)" >&2
  exit 1
fi
mkdir -p "$out"
# The engine's own HOME (the shaders its GPU driver compiled stay there from run to run).
export KORVEX_ENGINE_HOME=$build/showcase/engine-home
log=$out/engine.log
status=0
xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" \
  "$engine" --path "$project" --audio-driver Dummy --rendering-driver vulkan --resolution 640x360 --disable-vsync \
  -- --seconds "$seconds" --out "$out" --tools "$build/showcase/tools" 2>&1 | tee "$log" || status=$?
ended=$(now)
if ((status != 0)); then
  echo "error: the showcase failed (exit $status); the engine's output is in $log" >&2
  exit "$status"
fi

# How the run's time split: the engine says when it had started and how long it ran.
engine_ms=$(sed -nE 's/^\[showcase\] engine started in ([0-9]+) ms.*/\1/p' "$log" | head -1)
run_ms=$(sed -nE 's/^\[showcase\] the run took ([0-9]+) ms$/\1/p' "$log" | tail -1)
awk -v a="$started" -v b="$fetched" -v c="$built" -v d="$ended" -v e="${engine_ms:-0}" -v r="${run_ms:-0}" 'BEGIN {
  printf "time: fetch and install %.1f s, build %.1f s, engine start %.1f s, scene %.1f s (engine run %.1f s in all)\n",
    b - a, c - b, e / 1000, (r - e) / 1000, d - c
}'
