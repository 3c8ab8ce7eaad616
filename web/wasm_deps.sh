#!/usr/bin/env bash
# Builds zlib, libpng and libsndfile for WebAssembly from Debian's source
# packages, with emscripten, into a prefix cached outside the clone:
#   web/wasm_deps.sh FLAVOUR        FLAVOUR: single or pthread
# prints the prefix (…/velmora/wasm-deps/<key>/FLAVOUR) on its last line. The key
# names the three source versions and the emscripten version, so a new version
# of any of them builds a new prefix and an old one is never reused by mistake.
# Environment: VELMORA_WASM_DEPS (the cache folder, default
# ${XDG_CACHE_HOME:-$HOME/.cache}/velmora/wasm-deps), JOBS.
set -euo pipefail

flavour=${1:?usage: web/wasm_deps.sh single|pthread}
case "$flavour" in
  single) flags="-O2" ;;
  pthread) flags="-O2 -pthread" ;;
  *) echo "web/wasm_deps.sh: unknown flavour '$flavour' (single or pthread)" >&2; exit 2 ;;
esac
jobs=${JOBS:-$(nproc)}
cache=${VELMORA_WASM_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora/wasm-deps}

# The newest version of a source package that the mirror serves (a security
# suite may list versions whose sources it does not carry).
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vru
}

emscripten_version=$(emcc --version | sed -n '1s/.* \([0-9][0-9.]*\).*/\1/p')
key="emscripten-${emscripten_version}"
declare -A wanted
for package in zlib libpng1.6 libsndfile; do
  versions=$(source_versions "$package")
  if [ -z "$versions" ]; then
    echo "web/wasm_deps.sh: no source package '$package' (is a deb-src entry configured?)" >&2
    exit 1
  fi
  wanted[$package]=$versions
done

# A prefix already built for the versions the mirror offers first is reused
# without asking the mirror for anything.
first_key=$key
for package in zlib libpng1.6 libsndfile; do
  first_key+="_${package}-$(head -n1 <<<"${wanted[$package]}" | tr ':~' '.-')"
done
for candidate in "$cache"/*/"$flavour"/.complete; do
  [ -e "$candidate" ] || continue
  if [ "$(cat "$candidate")" = "$first_key" ] || [ "$(dirname "$(dirname "$candidate")")" = "$cache/$first_key" ]; then
    echo "$(dirname "$candidate")"
    exit 0
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wasm-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
for package in zlib libpng1.6 libsndfile; do
  got=""
  for version in ${wanted[$package]}; do
    if apt-get source -qq "$package=$version" >"$work/$package.log" 2>&1; then
      got=$version
      break
    fi
  done
  if [ -z "$got" ]; then
    echo "web/wasm_deps.sh: could not fetch the source of $package:" >&2
    tail -n 3 "$work/$package.log" >&2
    exit 1
  fi
  key+="_${package}-$(tr ':~' '.-' <<<"$got")"
done

prefix="$cache/$key/$flavour"
# Two builds at once (two clones, or CI beside a developer) take turns: the
# second finds the prefix the first completed.
mkdir -p "$cache"
exec 9>"$cache/.$key-$flavour.lock"
flock 9
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$prefix"
echo "Building zlib, libpng and libsndfile for wasm ($flavour) into $prefix" >&2

export CFLAGS="$flags" CXXFLAGS="$flags"
(
  cd zlib-*/
  emconfigure ./configure --static --prefix="$prefix"
  emmake make -j"$jobs" libz.a
  emmake make install
) >"$work/zlib-build.log" 2>&1 || { tail -n 20 "$work/zlib-build.log" >&2; exit 1; }

(
  cd libpng1.6-*/
  emcmake cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DPNG_FRAMEWORK=OFF
  cmake --build build -j"$jobs"
  cmake --install build
) >"$work/libpng-build.log" 2>&1 || { tail -n 20 "$work/libpng-build.log" >&2; exit 1; }

(
  cd libsndfile-*/
  emcmake cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=ON \
    -DINSTALL_PKGCONFIG_MODULE=ON -DINSTALL_MANPAGES=OFF
  cmake --build build -j"$jobs"
  cmake --install build
) >"$work/libsndfile-build.log" 2>&1 || { tail -n 20 "$work/libsndfile-build.log" >&2; exit 1; }

echo "$first_key" >"$prefix/.complete"
echo "$prefix"
