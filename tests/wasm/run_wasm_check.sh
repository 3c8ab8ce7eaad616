#!/bin/bash
# Builds the software compositors for WebAssembly with SIMD128 (Debian's
# emscripten, Highway's headers with WASM as the one static target) and runs
# wasm_compositor_check in node: seeded random frames and, when given, a
# recorded demo frame must give the reference's bytes.
#
#     tests/wasm/run_wasm_check.sh OUT_DIR [FRAME_FILE]
#
# FRAME_FILE is written natively by `build/bench/demo_frame_bench --save FILE`.
# Needs the Debian packages emscripten and nodejs (and libhwy-dev's headers).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: run_wasm_check.sh OUT_DIR [FRAME_FILE]}
frame=${2:-}
mkdir -p "$out/include-roots/hwy-headers"
# Only Highway's folder of the host's headers, not the rest of /usr/include.
ln -sfn /usr/include/hwy "$out/include-roots/hwy-headers/hwy"
# Debian's emscripten finds its node modules (acorn …) through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs:/usr/lib/nodejs}

flags=(-std=c++20 -O3 -msimd128 -fexceptions -ffp-contract=off -Wall -Wextra
       -I"$here" -I"$out/include-roots/hwy-headers")
objects=()
for source in "$here"/raster/*.cpp "$here"/platform/bitmap.cpp "$here"/tests/wasm/wasm_compositor_check.cpp; do
    object="$out/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o"
    if [[ ! -e "$object" || "$source" -nt "$object" || -n "$(find "$here/raster" "$here/platform" "$here/tests/support" -name '*.h' -newer "$object" -print -quit)" ]]; then
        em++ "${flags[@]}" -c "$source" -o "$object" &
    fi
    objects+=("$object")
done
wait
# NODERAWFS: the program reads the frame file from the host's file system.
em++ -O3 -fexceptions -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 \
    "${objects[@]}" -o "$out/wasm_compositor_check.js"
node --no-experimental-fetch "$out/wasm_compositor_check.js" ${frame:+"$frame"}
