#!/usr/bin/env bash
# Installs everything both builds need on a fresh Debian (bookworm) machine.
# Safe to run again: installed packages and built dependencies are reused.
#   scripts/bootstrap.sh [--fuzz]
# --fuzz also installs clang and its libFuzzer runtime for the fuzz preset
# (scripts/fuzz asks for it when they are missing); the tests need neither.
set -euo pipefail

with_fuzz=0
for arg in "$@"; do
  case "$arg" in
    --fuzz) with_fuzz=1 ;;
    *) echo "usage: $0 [--fuzz]" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"
expat_version=2.5.0

packages=(cmake ninja-build g++ make dpkg-dev libgtest-dev googletest zlib1g-dev
  nlohmann-json3-dev ccache g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  libz-mingw-w64-dev wine64 lld)
if [ "$with_fuzz" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

src_list=/etc/apt/sources.list.d/cp-debian-src.sources
need_src=0
[ -f "$deps/expat-native/lib/libexpatw.a" ] && [ -f "$deps/expat-mingw/lib/libexpatw.a" ] || need_src=1

if [ "$need_src" = 1 ] && [ ! -f "$src_list" ]; then
  # A deb-src twin of the Debian entry, so that expat's source package can be fetched.
  as_root tee "$src_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  updated=0
else
  updated=1
fi

if [ ${#missing[@]} -gt 0 ] || [ "${updated}" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# expat with 16-bit XML_Char, once for each build.
build_expat() { # name, extra cmake args...
  local name=$1; shift
  local prefix="$deps/expat-$name"
  [ -f "$prefix/lib/libexpatw.a" ] && return 0
  local srcdir="$deps/src/expat-$expat_version"
  if [ ! -d "$srcdir" ]; then
    mkdir -p "$deps/src"
    # The release pocket first: the mirror does not always serve the security pocket's sources.
    (cd "$deps/src" && { apt-get source --download-only expat/bookworm >/dev/null 2>&1 \
      || apt-get source --download-only expat >/dev/null; })
    local dsc
    dsc=$(ls "$deps/src"/expat_"$expat_version"*.dsc | tail -n 1)
    (cd "$deps/src" && rm -rf "expat-$expat_version" && dpkg-source --no-check -x "$dsc" "expat-$expat_version" >/dev/null)
    # Debian's patches test "XML_DTD == 1", which its autotools build defines and
    # the CMake configuration header leaves empty.
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' \
      "$srcdir/expat/expat_config.h.cmake"
  fi
  local bdir="$deps/build/expat-$name"
  rm -rf "$bdir"
  cmake -S "$srcdir/expat" -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DEXPAT_CHAR_TYPE=ushort -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >/dev/null
  cmake --build "$bdir" >/dev/null
  cmake --install "$bdir" >/dev/null
  echo "bootstrap: built expat $expat_version ($name) into $prefix"
}

build_expat native
build_expat mingw -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake"
