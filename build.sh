#!/usr/bin/env bash
# Sets up, builds and runs Velmora or its tests.
#   ./build.sh run [velmora options]   install what is missing, build (Release), run velmora
#   ./build.sh test                    install what is missing, build (Release), run the test suite
#   ./build.sh fuzz [SECONDS [TARGET...]]  build the fuzz targets with clang in build-fuzz/ and
#                                      run each for SECONDS (default 30)
# Environment: BUILD_DIR (default build), BUILD_TYPE (default Release), CMAKE_ARGS (extra).
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake pkg-config clang-format
  libsdl2-dev libpng-dev libopenal-dev libopenal-data libsndfile1-dev libfreetype-dev fonts-dejavu-core
  libepoxy-dev libegl-dev libgles-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
  sox libsox-fmt-all xvfb xauth xdotool imagemagick
  dpkg-dev desktop-file-utils man-db lintian debootstrap
)
# Only for ./build.sh fuzz: libFuzzer comes with clang's runtime libraries.
fuzz_packages=(clang-14 libclang-rt-14-dev)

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
  *)
    echo "usage: ./build.sh run [velmora options] | ./build.sh test | ./build.sh fuzz [SECONDS [TARGET...]]" >&2
    exit 2
    ;;
esac
