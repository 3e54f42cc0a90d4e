#!/usr/bin/env bash
# Fetches the Godot engine that Debian's unstable suite ("sid") packages, with
# sid's Mesa drivers (lavapipe for Vulkan, llvmpipe for GL), into
# build/third_party/godot/, beside the system and without installing anything
# into it, and writes the launcher the build and the tests run it through.
#
# The engine needs sid's C library, so the whole dependency closure comes
# from sid: a private apt setup (its own sources naming "sid" on the Debian
# mirror the system's apt sources already use, its own lists and cache, an
# empty dpkg status so that apt resolves every package, libc included)
# downloads the .debs, and each is unpacked with dpkg-deb into root/. The
# launcher `godot` starts root's engine through root's own dynamic loader and
# library path, with root's Vulkan driver file and EGL vendor folder, and
# gives the engine private HOME and XDG folders ($KORVEX_ENGINE_HOME, or
# home/ beside it).
#
#   scripts/fetch-engine.sh          (root or an ordinary user)
#
# Idempotent: an engine already fetched is kept (its launcher is written
# afresh when this script changed it). What it got is recorded in
# versions.txt (every package and version) and engine-version.txt (the
# engine's own version line). A failed fetch says which step failed and why,
# and names the package that blocks when sid can't resolve the closure.
# KORVEX_DEBIAN_MIRROR overrides the mirror.
set -euo pipefail
cd "$(dirname "$0")/.."

dest=build/third_party/godot
packages=(godot mesa-vulkan-drivers libgl1-mesa-dri libgl1 libglx-mesa0 libegl1 libegl-mesa0 libvulkan1)

fail() {
  echo "error: fetching the engine: $1" >&2
  exit 1
}

# Puts `new` in place of `file` when their contents differ, so that what reads
# the file (the build) sees it change only when it does.
replace_if_changed() {
  local new=$1 file=$2
  if cmp -s "$new" "$file"; then rm -f "$new"; else mv "$new" "$file"; fi
}

# The Vulkan driver file, the launcher, and the engine's answer through it.
write_launcher() {
  local root=$dest/root
  local lib=$root/usr/lib/x86_64-linux-gnu
  [[ -x $root/usr/bin/godot && -e $lib/ld-linux-x86-64.so.2 ]] ||
    fail "unpacking: the engine or its loader is missing from $root"

  # The Vulkan driver file, its library named inside the folder (relative to
  # the file, so that the folder can move).
  local icd=("$root"/usr/share/vulkan/icd.d/lvp_icd*.json)
  [[ -f ${icd[0]} ]] || fail "writing the launcher: lavapipe's driver file is missing from $root"
  mkdir -p "$dest/icd"
  sed -E 's#"library_path": *"([^"]*/)?([^"/]*)"#"library_path": "../root/usr/lib/x86_64-linux-gnu/\2"#' \
    "${icd[0]}" >"$dest/icd/lvp.json.new"
  replace_if_changed "$dest/icd/lvp.json.new" "$dest/icd/lvp.json"

  # The launcher.
  cat >"$dest/godot.new" <<'EOF'
#!/bin/sh
# Runs the engine fetched beside this file (scripts/fetch-engine.sh) through
# the folder's own loader and libraries, with its software Vulkan and GL
# drivers, and private HOME and XDG folders: $KORVEX_ENGINE_HOME, or home/
# beside this file. $KORVEX_ENGINE_PRELOAD names a library the engine loads
# before its own (a sanitizer's runtime). Arguments are the engine's own.
here=$(cd "$(dirname "$0")" && pwd)
r=$here/root
l=$r/usr/lib/x86_64-linux-gnu
home=${KORVEX_ENGINE_HOME:-$here/home}
mkdir -p "$home/data" "$home/config" "$home/cache" || exit 1
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export VK_DRIVER_FILES="$here/icd/lvp.json" VK_ICD_FILENAMES="$here/icd/lvp.json"
export __EGL_VENDOR_LIBRARY_DIRS="$r/usr/share/glvnd/egl_vendor.d"
export LIBGL_DRIVERS_PATH="$l/dri" GBM_BACKENDS_PATH="$l/gbm" XKB_CONFIG_ROOT="$r/usr/share/X11/xkb"
unset LD_LIBRARY_PATH LD_PRELOAD
set -- --argv0 godot --library-path "$l:$r/lib/x86_64-linux-gnu:$l/pulseaudio" "$r/usr/bin/godot" "$@"
if [ -n "${KORVEX_ENGINE_PRELOAD:-}" ]; then set -- --preload "$KORVEX_ENGINE_PRELOAD" "$@"; fi
exec "$l/ld-linux-x86-64.so.2" "$@"
EOF
  chmod +x "$dest/godot.new"

  # The engine answers through it.
  local version
  version=$(KORVEX_ENGINE_HOME=$dest/home "$dest/godot.new" --headless --version 2>>"$log" | tail -1) ||
    fail "the fetched engine does not start (log: $log)"
  [[ $version =~ ^[0-9]+\.[0-9]+ ]] || fail "the fetched engine gave no version (it said: $version)"
  replace_if_changed "$dest/godot.new" "$dest/godot"
  echo "$version" >"$dest/engine-version.txt.new"
  replace_if_changed "$dest/engine-version.txt.new" "$dest/engine-version.txt"
}

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
log=$dest/fetch.log
if [[ -f $dest/versions.txt && -x $dest/root/usr/bin/godot ]]; then
  write_launcher
  rm -f "$log"
  echo "engine already fetched: $(cat "$dest/engine-version.txt") ($dest)"
  exit 0
fi

# 1. The mirror: the first Debian archive (not its security archive) that
# apt's own sources name, deb822 stanzas first, then one-line entries.
mirror=${KORVEX_DEBIAN_MIRROR:-}
if [[ -z $mirror ]]; then
  mirror=$(
    {
      for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             {
               types = uris = suites = "";
               for (i = 1; i <= NF; i++) {
                 if ($i ~ /^Types:/) types = $i;
                 if ($i ~ /^URIs:/) uris = $i;
                 if ($i ~ /^Suites:/) suites = $i;
               }
               if (types ~ /[ \t]deb([ \t]|$)/ && suites !~ /-security/) {
                 sub(/^URIs:[ \t]*/, "", uris); split(uris, u, /[ \t]+/); print u[1];
               }
             }' "$f"
      done
      cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" { sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, ""); if ($2 !~ /-security/) print $1 }'
    } | grep -E '^https?://' | head -1 || true
  )
fi
[[ -n $mirror ]] || fail "finding the mirror: apt's sources name no Debian archive (set KORVEX_DEBIAN_MIRROR)"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -r $keyring ]] || fail "finding the mirror: Debian's archive keyring $keyring is missing (package debian-archive-keyring)"

apt_dir=$dest/apt
debs=$dest/debs
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.d" "$apt_dir/lists/partial" "$apt_dir/cache" "$apt_dir/state" "$apt_dir/preferences.d" \
  "$debs/partial"
: >"$apt_dir/state/status"
cat >"$apt_dir/sources.d/sid.sources" <<EOF
Types: deb
URIs: $mirror
Suites: sid
Components: main
Signed-By: $keyring
EOF

apt_options=(
  -o Dir::Etc::sourcelist=/dev/null
  -o Dir::Etc::sourceparts="$apt_dir/sources.d"
  -o Dir::Etc::preferences=/dev/null
  -o Dir::Etc::preferencesparts="$apt_dir/preferences.d"
  -o Dir::State="$apt_dir/state"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::State::status="$apt_dir/state/status"
  -o Dir::Cache="$apt_dir/cache"
  -o Dir::Cache::archives="$debs"
  -o Debug::NoLocking=1
  -o APT::Install-Recommends=false
  -o APT::Architecture=amd64
  -o APT::Architectures::=amd64
  # Downloads run as the calling user, whose folder this is.
  -o APT::Sandbox::User="$(id -un)"
)

started=$SECONDS
echo "fetching the engine from $mirror (sid): ${packages[*]}"

# 2. sid's package lists.
# (apt-get update says a list it could not fetch as a warning, so the lists
# themselves are looked for.)
if ! apt-get "${apt_options[@]}" -q update >"$log" 2>&1 ||
  ! compgen -G "$apt_dir/lists/*_dists_sid_main_binary-amd64_Packages*" >/dev/null; then
  grep -E '^(E|W|Err):' "$log" >&2 || tail -5 "$log" >&2
  fail "updating sid's package lists from $mirror failed (log: $log)"
fi

# 3. The closure, downloaded. When sid can't resolve it (a library
# transition in progress), apt's own lines name the packages that block.
if ! apt-get "${apt_options[@]}" -q -y --download-only install "${packages[@]}" >"$log" 2>&1; then
  if grep -q 'unmet dependencies' "$log"; then
    blocked=$(sed -n '/unmet dependencies/,/^E:/p' "$log" | grep -E '^ ' || true)
    echo "$blocked" >&2
    # A package sid lacks blocks first; otherwise the first one apt names.
    blocker=$(grep -E 'not installable' <<<"$blocked" | grep -oE '(Depends|PreDepends): [^ ]+' | head -1 | awk '{print $2}')
    [[ -n $blocker ]] ||
      blocker=$(grep -oE '(Depends|PreDepends|Breaks|Conflicts): [^ ]+' <<<"$blocked" | head -1 | awk '{print $2}')
    fail "sid can't resolve the engine's dependencies today (a library transition in sid?): ${blocker:-see above} blocks; try again once sid has settled"
  fi
  grep -E '^(E|W|Err):' "$log" >&2 || tail -5 "$log" >&2
  fail "downloading the packages failed (log: $log)"
fi
shopt -s nullglob
files=("$debs"/*.deb)
((${#files[@]} > 0)) || fail "downloading the packages gave no .deb files (log: $log)"
size_mb=$(du -cm "${files[@]}" | tail -1 | cut -f1)

# 4. Unpacked into a fresh folder, moved into place whole.
rm -rf "$dest/root.new"
mkdir -p "$dest/root.new"
# Side by side: the packages share no file.
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -I{} dpkg-deb -x {} "$dest/root.new" ||
  fail "unpacking the packages failed"
for f in "${files[@]}"; do dpkg-deb --showformat='${Package} ${Version}\n' -W "$f"; done | sort >"$dest/versions.txt"
rm -rf "$dest/root"
mv "$dest/root.new" "$dest/root"
write_launcher
rm -rf "$debs" "$apt_dir" "$log"
echo "engine fetched: $(cat "$dest/engine-version.txt"), ${#files[@]} packages, $size_mb MB downloaded, $((SECONDS - started)) s ($dest)"
