#!/usr/bin/env bash
# Builds in release mode and runs every benchmark program; then the Windows
# build's frame benchmark of the test guest's Direct3D 12 renderer, under wine
# on the software GPU (a virtual display, Mesa's software Vulkan driver).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
find build/release -type f -perm -u+x -name '*_bench' | sort | while read -r b; do
  echo "=== $b"
  "$b"
done

win=build/win
if cmake -S . -B $win -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null \
   && cmake --build $win -j"$(nproc)" --target mock_guest_frame_bench; then
  echo "=== $win/tools/mock-guest/mock_guest_frame_bench.exe (wine, software GPU)"
  KORVEX_WINEPREFIX=$(pwd)/$win/wineprefix xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    bash scripts/wine-run.sh $win/tools/mock-guest/mock_guest_frame_bench.exe
fi
