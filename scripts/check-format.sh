#!/usr/bin/env bash
# Checks that every C and C++ file of the tree takes the root .clang-format
# as it stands: prints each file clang-format would change, and exits 1 when
# there is one. Reads the files git tracks (the tree's own, never build
# folders), or, outside a git checkout, every such file but under build/.
#
#   bash scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || true)
[[ -n "$format" ]] || { echo "error: clang-format-14 isn't installed (scripts/install-deps.sh installs it)"; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp' '*.inl'; }
else
  list() { find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.inl' \) -print0; }
fi
unformatted=$(list | xargs -0 -r -n 64 -P "$(nproc)" "$format" --dry-run 2>&1 | sed -nE 's/^([^:]+):[0-9]+:[0-9]+: (warning|error): code should be clang-formatted.*/\1/p' | sort -u)
if [[ -n "$unformatted" ]]; then
  echo "these files don't take the root .clang-format (clang-format-14 -i FILE formats one):"
  echo "$unformatted"
  exit 1
fi
echo "every file takes the root .clang-format"
