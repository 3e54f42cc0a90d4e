#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the cross build need,
# fetches the engine from Debian's unstable suite (scripts/fetch-engine.sh),
# and fetches the Debian source packages of the libraries the Windows build
# compiles itself (fmt, utf8proc, libsodium, libpng, Zydis, and Lua, which both
# builds compile as C++) into build/third_party/, at the versions of the binary
# packages the Linux build uses.
# Idempotent: only what is missing is installed or fetched. Works as root without sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  # The test that every C and C++ file takes the root .clang-format.
  clang-format-14
  libfmt-dev nlohmann-json3-dev libsodium-dev
  zlib1g-dev libminizip-dev libzopfli-dev unzip
  libpng-dev libcurl4-openssl-dev libutf8proc-dev liblua5.4-dev
  libtomlplusplus-dev libzydis-dev libzycore-dev
  # References the tests check files against: zip archives (unzip and zipinfo,
  # above), signatures (openssl), WAV files (sox), PNG files (pngcheck), the
  # JSON schemas (python3-jsonschema's draft 2020-12 validator).
  openssl sox pngcheck python3-jsonschema
  # The C# guest SDK's test: the C# compiler and the runtime that checks its
  # struct layouts.
  mono-mcs
  # The test script counts the test programs' cases from their XML reports.
  python3
  # The engine's editor reads the system's certificate authorities
  # (/etc/ssl/certs/ca-certificates.crt) as it starts.
  ca-certificates
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  # The Windows build's GPU tests: a virtual display, and Mesa's software
  # drivers behind wine's Direct3D (Direct3D 12 is vkd3d, built into wine's
  # d3d12.dll, over Vulkan: lavapipe; Direct3D 11 is wined3d over GL: llvmpipe).
  xvfb xauth mesa-vulkan-drivers libvulkan1 libgl1-mesa-dri libglx-mesa0
)

# The Windows build's libraries: "<folder> <source package> <binary package
# whose version is fetched>", one a line.
third_party=(
  "fmt fmtlib libfmt-dev"
  "utf8proc utf8proc libutf8proc-dev"
  "libsodium libsodium libsodium-dev"
  "libpng libpng1.6 libpng-dev"
  "lua lua5.4 liblua5.4-dev"
  "zydis zydis libzydis-dev"
)
third_party_dir=build/third_party

# What changes the system runs as root: directly, through sudo, or not at all
# (an ordinary user without sudo, once the packages are installed: apt's
# package lists are then used as they are).
sudo=""
can_admin=1
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
  command -v sudo >/dev/null || can_admin=0
fi
# Says what needs root when this run can't get it, and stops.
need_admin() {
  ((can_admin)) && return
  echo "error: $1 needs root: run scripts/install-deps.sh as root or with sudo installed" >&2
  exit 1
}
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  ((updated)) && return
  updated=1
  ((can_admin)) || return 0
  $sudo apt-get update -qq
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  need_admin "installing packages"
  apt_update
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The engine, beside the system (scripts/fetch-engine.sh). A failed fetch is
# said and leaves the rest to build: the tests that run the engine then skip
# (and fail under CI).
bash scripts/fetch-engine.sh || echo "warning: the engine was not fetched; the tests that run it can't run" >&2

# Which folders are already fetched at the wanted version: the version of
# the binary package the Linux build uses.
wanted=()
for entry in "${third_party[@]}"; do
  read -r folder source binary <<<"$entry"
  version=$(dpkg-query -W -f='${source:Version}' "$binary")
  stamp=$third_party_dir/$folder/.debian-source
  fetched=$(cat "$stamp" 2>/dev/null || true)
  [[ "$fetched" == "$source $version" || "$fetched" == "$source $version ("* ]] ||
    wanted+=("$folder $source $binary $version")
done
((${#wanted[@]} == 0)) && exit 0

# Source packages come from the Debian mirrors apt already uses: each of
# their "deb" entries gets a "deb-src" twin in a file of ours.
src_list=/etc/apt/sources.list.d/korvex-deb-src.sources
if [[ ! -f $src_list ]]; then
  entries=$(
    {
      # One-line entries of sources.list files.
      cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" && $0 ~ /debian/ {
               sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, "");
               uri = $1; suite = $2; comps = "";
               for (i = 3; i <= NF; i++) comps = comps " " $i;
               printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n", uri, suite, comps }'
      # deb822 entries: every stanza signed by Debian's archive key.
      for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f && $f != "$src_list" ]] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             /(^|\n)Types:[^\n]*deb/ && /debian-archive-keyring|URIs:[^\n]*debian/ {
               out = "";
               for (i = 1; i <= NF; i++) {
                 if ($i ~ /^#/) continue;
                 if ($i ~ /^Types:/) $i = "Types: deb-src";
                 out = out $i "\n";
               }
               printf "%s\n", out }' "$f"
      done
    }
  )
  if [[ -z "$entries" ]]; then
    echo "error: no Debian mirror found in apt's sources to fetch source packages from" >&2
    exit 1
  fi
  echo "adding deb-src entries for apt's Debian mirrors ($src_list)"
  need_admin "adding deb-src entries to apt's sources"
  printf '%s' "$entries" | $sudo tee "$src_list" >/dev/null
  updated=0
fi
apt_update

# Fetches one source package at one version into a fresh folder; prints the folder.
fetch_source() {
  local source=$1 version=$2 work
  work=$(mktemp -d "$third_party_dir/.fetch-XXXXXX")
  if (cd "$work" && apt-get source -qq --only-source "$source=$version") >"$third_party_dir/.fetch.log" 2>&1; then
    find "$work" -mindepth 1 -maxdepth 1 -type d | head -1
  else
    rm -rf "$work"
  fi
}

mkdir -p "$third_party_dir"
for entry in "${wanted[@]}"; do
  read -r folder source binary version <<<"$entry"
  # The installed version first; when the mirror no longer serves its source
  # (a security update whose source lives elsewhere), the newest source the
  # mirror has of the same upstream release.
  upstream=${version%-*}
  versions=("$version")
  while read -r other; do
    [[ "$other" != "$version" && "${other%-*}" == "$upstream" ]] && versions+=("$other")
  done < <(apt-cache showsrc --only-source "$source" 2>/dev/null | awk '$1 == "Version:" { print $2 }' | sort -Vr -u)
  unpacked=""
  for v in "${versions[@]}"; do
    echo "fetching the Debian source of $source $v"
    unpacked=$(fetch_source "$source" "$v")
    if [[ -n "$unpacked" ]]; then
      [[ "$v" == "$version" ]] || echo "note: $binary is $version; the mirror serves the source of $v"
      break
    fi
  done
  if [[ -z "$unpacked" ]]; then
    echo "error: no source of $source $upstream could be fetched (tried ${versions[*]}):" >&2
    grep -E '^(E|W):' "$third_party_dir/.fetch.log" >&2 || true
    exit 1
  fi
  rm -rf "${third_party_dir:?}/$folder"
  mv "$unpacked" "$third_party_dir/$folder"
  rm -rf "$(dirname "$unpacked")"
  echo "$source $version (source $v)" >"$third_party_dir/$folder/.debian-source"
done
rm -f "$third_party_dir/.fetch.log"
