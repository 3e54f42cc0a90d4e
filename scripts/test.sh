#!/usr/bin/env bash
# Builds and runs every test: the native build (clang, with AddressSanitizer
# and UndefinedBehaviorSanitizer; its libraries serve the fuzz targets too),
# each fuzz target for a bounded time, and the Windows cross build under wine.
# Ends with one line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh || { echo "error: could not install the build's packages"; exit 1; }

jobs=$(nproc)
# Each fuzz target runs KORVEX_FUZZ_SECONDS when set; otherwise the stage
# shares KORVEX_FUZZ_BUDGET seconds of wall time among its targets, between 4
# and 15 seconds each, so that CI's time stays bounded as targets are added.
fuzz_budget=${KORVEX_FUZZ_BUDGET:-160}
passed=0
failed=0
failures=()

# Adds the counts of a ctest log to the totals.
count_ctest() {
  local log=$1 stage=$2
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [[ -z "$line" ]]; then
    failed=$((failed + 1)); failures+=("$stage: no test summary"); return
  fi
  local bad total
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
  ((bad == 0)) && return
  failures+=("$stage: $bad failed")
  # Names the failed tests too, so that the last lines of a run say which.
  local name
  while IFS= read -r name; do
    failures+=("$stage: $name")
  done < <(sed -n '/^The following tests FAILED:/,/^$/p' "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - (.*)$/\1/p')
}

# Each stage's heading says how long the run has taken so far, so that a
# log shows where CI's time goes.
# Adds the cases of a stage whose test programs each ran as one CTest test
# and wrote GoogleTest's XML report into a folder: a passed or skipped case
# counts as passed, a failed one as failed under its name; a failed program
# that left no failed case (it crashed or ran out of time) counts once.
count_cases() {
  local log=$1 reports=$2 stage=$3
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [[ -z "$line" ]]; then
    failed=$((failed + 1)); failures+=("$stage: no test summary"); return
  fi
  local counted
  counted=$(python3 - "$log" "$reports" <<'PY'
import glob, re, sys, xml.etree.ElementTree as ET
log, reports = sys.argv[1], sys.argv[2]
passed, bad, failing_cases = 0, [], {}
for path in sorted(glob.glob(reports + "/*.xml")):
    program = path.rsplit("/", 1)[-1][:-4]
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        continue
    failing_cases[program] = 0
    for case in root.iter("testcase"):
        if case.get("status") == "notrun":
            continue
        if case.find("failure") is not None or case.find("error") is not None:
            bad.append(case.get("classname", "") + "." + case.get("name", ""))
            failing_cases[program] += 1
        else:
            passed += 1
text = open(log, errors="replace").read()
block = re.search(r"^The following tests FAILED:\n((?:[ \t]+\d+ - .*\n?)+)", text, re.M)
for m in re.finditer(r"\d+ - (\S+)(.*)", block.group(1) if block else ""):
    if failing_cases.get(m.group(1), 0) == 0:
        bad.append(m.group(1) + " " + m.group(2).strip())
print(passed)
print("\n".join(bad))
PY
)
  local cases_passed
  cases_passed=$(head -1 <<<"$counted")
  passed=$((passed + cases_passed))
  local name
  while IFS= read -r name; do
    [[ -n "$name" ]] || continue
    failed=$((failed + 1)); failures+=("$stage: $name")
  done < <(tail -n +2 <<<"$counted")
}

stage() { printf '\n=== %s (at %d s) ===\n' "$1" "$SECONDS"; }

# 1. The two builds. One native clang build with the sanitizers serves the
# tests and the fuzz targets: they link the same libraries, built once. The
# Windows cross build is made before the native tests run, since one of them
# (a release made from the repository) has korvex-build build the Windows
# deliverables in it. Both builds precompile their heaviest targets' common
# headers, which pays on a machine without a warm compiler cache, as CI's is.
stage "native and Windows builds"
native=build/test
native_built=0
if cmake -S . -B $native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_SANITIZE=ON -DKORVEX_BENCH=ON \
     -DKORVEX_TEST_EACH_CASE=OFF -DKORVEX_FUZZ_WITH_TESTS=ON -DKORVEX_PCH=ON \
     -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null \
   && cmake --build $native -j"$jobs"; then
  native_built=1
else
  failed=$((failed + 1)); failures+=("native: build failed")
fi
win=build/win
win_built=0
if cmake -S . -B $win -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DKORVEX_PCH=ON >/dev/null \
   && cmake --build $win -j"$jobs"; then
  win_built=1
else
  failed=$((failed + 1)); failures+=("windows: build failed")
fi

# 2. Native tests. Each test program runs as one CTest test (a sanitized
# process start for every case costs minutes); the programs' XML reports name
# and count the cases.
stage "native tests"
if ((native_built)); then
  ((win_built)) && export KORVEX_WINDOWS_BUILD=$root/$win
  rm -rf $native/gtest-reports
  ASAN_OPTIONS=detect_leaks=1 GTEST_OUTPUT=xml:$root/$native/gtest-reports/ \
    ctest --test-dir $native --output-on-failure -j"$jobs" --timeout 300 2>&1 | tee $native/ctest.log
  count_cases $native/ctest.log $native/gtest-reports native
  unset KORVEX_WINDOWS_BUILD
fi

# 3. Fuzz targets of the native build, each for a bounded time from its seed
# corpus, one per core.
stage "fuzz targets"
fuzz=$native/fuzz
fuzz_parallel=$jobs

# Runs one target; its log is kept beside the build, its verdict is its exit code.
run_fuzz() {
  local target=$1 corpus=$2
  local exe=$native/bin/$target work=$fuzz/corpus-work/$target
  [[ -x $exe ]] || exe=$(find $native -type f -name "$target" -perm -u+x | head -1)
  mkdir -p "$work"
  local seeds=()
  [[ -d "$corpus" ]] && seeds+=("$corpus")
  "$exe" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=30 -print_final_stats=0 \
    -artifact_prefix="$fuzz/$target-" "$work" "${seeds[@]}" >"$fuzz/$target.log" 2>&1
  echo $? >"$fuzz/$target.status"
}

if ((native_built)); then
  mkdir -p $fuzz
  fuzz_count=$(sed '/^$/d' $native/fuzz-targets.txt | wc -l)
  if [[ -n "${KORVEX_FUZZ_SECONDS:-}" ]]; then
    fuzz_seconds=$KORVEX_FUZZ_SECONDS
  else
    fuzz_seconds=$(( fuzz_budget * fuzz_parallel / (fuzz_count > 0 ? fuzz_count : 1) ))
    (( fuzz_seconds <= 15 )) || fuzz_seconds=15
    (( fuzz_seconds >= 4 )) || fuzz_seconds=4
  fi
  echo "$fuzz_count targets, ${fuzz_seconds}s each, $fuzz_parallel at a time"
  fuzz_run=()
  while IFS='|' read -r target corpus; do
    [[ -n "$target" ]] || continue
    while (( $(jobs -rp | wc -l) >= fuzz_parallel )); do wait -n || true; done
    rm -f "$fuzz/$target.status"
    run_fuzz "$target" "$corpus" &
    fuzz_run+=("$target")
  done < $native/fuzz-targets.txt
  wait
  for target in "${fuzz_run[@]}"; do
    if [[ "$(cat "$fuzz/$target.status" 2>/dev/null)" == 0 ]]; then
      echo "PASS fuzz $target"; passed=$((passed + 1))
    else
      echo "FAIL fuzz $target"; tail -40 "$fuzz/$target.log"
      failed=$((failed + 1)); failures+=("fuzz: $target")
    fi
  done
else
  failed=$((failed + 1)); failures+=("fuzz: not built (the native build failed)")
fi

# 4. Windows tests under wine. Every module builds for Windows (above); each
# test program is one CTest test there, run under one long-lived wine server,
# several at a time (scripts/wine-tests.sh), on a virtual display (xvfb-run)
# where wine's Direct3D runs on Mesa's software drivers.
stage "Windows tests under wine"
export KORVEX_WINEPREFIX=$root/$win/wineprefix
if ((win_built)); then
  rm -f $win/ctest.log
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash scripts/wine-tests.sh $win "$jobs"
  count_ctest $win/ctest.log windows
fi

echo
echo "took $SECONDS s"
for f in "${failures[@]}"; do echo "failed: $f"; done
echo "$passed passed, $failed failed"
((failed == 0))
