#!/usr/bin/env bash
# Sets up, builds and runs Velmora or its tests.
#   ./build.sh run [velmora options]   install what is missing, build (Release), run velmora
#   ./build.sh test                    install what is missing, build (Release), run the test suite
#   ./build.sh fuzz [SECONDS [TARGET...]]  build the fuzz targets with clang in build-fuzz/ and
#                                      run each for SECONDS (default 30)
#   ./build.sh web                     build the web page with emscripten into build-web/site/
#   ./build.sh serve-web [PORT]        serve build-web/site/ on 127.0.0.1 (default port 8642)
# Environment: BUILD_DIR (default build), BUILD_TYPE (default Release), CMAKE_ARGS (extra).
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake pkg-config clang-format
  libsdl2-dev libpng-dev libopenal-dev libopenal-data libsndfile1-dev libfreetype-dev fonts-dejavu-core
  libepoxy-dev libegl-dev libgles-dev libgl-dev libegl-mesa0 libgl1-mesa-dri mesa-vulkan-drivers
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
  sox libsox-fmt-all xvfb xauth xdotool imagemagick python3 libx11-dev
  dpkg-dev desktop-file-utils man-db lintian debootstrap
)
# Only for ./build.sh fuzz: libFuzzer comes with clang's runtime libraries.
fuzz_packages=(clang-14 libclang-rt-14-dev)
# Only for ./build.sh web: emscripten, and what fetches and builds the
# libraries' source packages for wasm (apt-get source needs dpkg-dev).
web_packages=(emscripten dpkg-dev python3 make)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Some packages are missing. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
}

build() {
  local dir=${BUILD_DIR:-build}
  # shellcheck disable=SC2086
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}

# A deb-src entry beside every deb entry of the machine's own mirrors and
# suites, unless one is there already, so that apt-get source finds the
# libraries' sources.
add_source_entries() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "The web build needs Debian's source packages. Add a deb-src line for your mirror, e.g.:"
    echo "  sudo sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources"
    exit 1
  fi
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    grep -qE '^Types:.*\bdeb\b' "$file" || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$file" >"/etc/apt/sources.list.d/velmora-src-$(basename "$file")"
  done
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb ' /etc/apt/sources.list; then
    sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/velmora-src.list
  fi
  apt-get update -qq
}

# Debian's emscripten runs on the machine's node with Debian's node modules (acorn).
node_modules_path() {
  local folder
  for folder in /usr/share/nodejs /usr/lib/nodejs; do
    if [ -e "$folder/acorn/package.json" ]; then
      echo "$folder"
      return 0
    fi
  done
  echo "Debian's node modules (acorn) are missing: apt-get install node-acorn" >&2
  exit 1
}

# The web page: the native build's data (its pictures and sound), the
# libraries for wasm (cached outside the clone, see web/wasm_deps.sh), then
# the single-threaded and the threaded page, both into build-web/site/.
build_web() {
  packages+=("${web_packages[@]}")
  install_packages
  add_source_entries
  NODE_PATH=$(node_modules_path)
  export NODE_PATH
  local jobs site
  jobs=$(nproc)
  site=$PWD/build-web/site
  local native=${BUILD_DIR:-build}
  # shellcheck disable=SC2086
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$native" -j"$jobs" --target velmora_data
  mkdir -p build-web
  local flavour prefix tree
  for flavour in single pthread; do
    prefix=$(JOBS=$jobs web/wasm_deps.sh "$flavour" | tail -n 1)
    # The cache as the build sees it (the cache itself survives a new clone).
    ln -sfn "$(dirname "$prefix")" build-web/wasm-deps
    tree=build-web/single
    local flags=()
    if [ "$flavour" = pthread ]; then
      tree=build-web/threaded
      flags=(-DCMAKE_C_FLAGS=-pthread -DCMAKE_CXX_FLAGS=-pthread)
    fi
    emcmake cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
      -DVELMORA_BUILD_BENCH=OFF -DVELMORA_WASM_PREFIX="$prefix" -DVELMORA_WEB_SITE="$site" \
      -DVELMORA_WEB_DATA="$PWD/$native/data" "${flags[@]}" >/dev/null
    cmake --build "$tree" -j"$jobs" --target velmora_page velmora_page_data
  done
  echo "The pages are in $site: index.html (single-threaded), threaded.html (needs COOP/COEP)"
}

command=${1:-}
shift || true
case "$command" in
  run)
    install_packages
    build
    exec "${BUILD_DIR:-build}/velmora" "$@"
    ;;
  test)
    install_packages
    build
    ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
    ;;
  fuzz)
    packages+=("${fuzz_packages[@]}")
    install_packages
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
      -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
    cmake --build build-fuzz --target fuzzers -j"$(nproc)"
    exec tests/fuzz/run_fuzzers.sh build-fuzz "$@"
    ;;
  web)
    build_web
    ;;
  serve-web)
    if [ ! -f build-web/site/index.html ]; then
      echo "Nothing to serve: build the pages first with ./build.sh web" >&2
      exit 1
    fi
    if [ ! -f web/serve.py ]; then
      echo "web/serve.py is missing: it serves the pages with the COOP/COEP headers" >&2
      exit 1
    fi
    exec python3 web/serve.py --root build-web/site --port "${1:-8642}"
    ;;
  *)
    echo "usage: ./build.sh run [velmora options] | ./build.sh test | ./build.sh fuzz [SECONDS [TARGET...]]" \
      "| ./build.sh web | ./build.sh serve-web [PORT]" >&2
    exit 2
    ;;
esac
