# The libraries of the web build, for the emscripten toolchain. zlib, libpng and
# libsndfile were built for wasm by web/wasm_deps.sh into VELMORA_WASM_PREFIX;
# OpenAL is emscripten's own library over Web Audio; Highway's headers are
# Debian's (its portable scalar target: see raster/). Each stands under the
# name the native build gives it, so the layers' CMake files stay as they are.
# A build configured with -pthread (the threaded page) needs a prefix built
# with -pthread too.

set(VELMORA_WASM_PREFIX "" CACHE PATH "The wasm prefix holding zlib, libpng and libsndfile")
if(NOT VELMORA_WASM_PREFIX OR NOT EXISTS ${VELMORA_WASM_PREFIX}/lib/libpng16.a)
  message(FATAL_ERROR "The web build needs VELMORA_WASM_PREFIX, the folder web/wasm_deps.sh "
                      "builds (./build.sh web sets it)")
endif()

# Exceptions carry the engine's error messages; emscripten turns them off by default.
add_compile_options(-fexceptions -msimd128)
add_link_options(-fexceptions)

add_library(PkgConfig::ZLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::ZLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_WASM_PREFIX}/include
  INTERFACE_LINK_LIBRARIES ${VELMORA_WASM_PREFIX}/lib/libz.a)

add_library(PkgConfig::PNG INTERFACE IMPORTED)
set_target_properties(PkgConfig::PNG PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_WASM_PREFIX}/include
  INTERFACE_LINK_LIBRARIES "${VELMORA_WASM_PREFIX}/lib/libpng16.a;PkgConfig::ZLIB")

add_library(PkgConfig::SNDFILE INTERFACE IMPORTED)
set_target_properties(PkgConfig::SNDFILE PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_WASM_PREFIX}/include
  INTERFACE_LINK_LIBRARIES ${VELMORA_WASM_PREFIX}/lib/libsndfile.a)

add_library(PkgConfig::OPENAL INTERFACE IMPORTED)
set_target_properties(PkgConfig::OPENAL PROPERTIES INTERFACE_LINK_LIBRARIES openal)

# Only Highway's folder of Debian's headers is seen, not the rest of /usr/include.
set(velmora_hwy_root ${CMAKE_BINARY_DIR}/include-roots/hwy-headers)
file(MAKE_DIRECTORY ${velmora_hwy_root})
file(CREATE_LINK /usr/include/hwy ${velmora_hwy_root}/hwy SYMBOLIC)
add_library(PkgConfig::HWY INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::HWY PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${velmora_hwy_root})
# Highway's SIMD128 target where raster's inner loops are written for it (they
# compile for it), else its portable scalar target: exact as well, and slower.
# What the compiler said is kept in try-wasm-simd.log in the build folder.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
try_compile(VELMORA_WASM_SIMD ${CMAKE_BINARY_DIR}/try-wasm-simd
  SOURCES ${CMAKE_SOURCE_DIR}/raster/tiled_spans.cpp
  CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}\;${velmora_hwy_root}"
  COMPILE_DEFINITIONS -msimd128 -fexceptions -ffp-contract=off
  CXX_STANDARD 20
  OUTPUT_VARIABLE velmora_wasm_simd_output)
file(WRITE ${CMAKE_BINARY_DIR}/try-wasm-simd.log "${velmora_wasm_simd_output}")
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
if(VELMORA_WASM_SIMD)
  message(STATUS "raster's inner loops: Highway's WASM (SIMD128) target")
else()
  message(STATUS "raster's inner loops: Highway's scalar target (they do not compile for SIMD128)")
  set_property(TARGET PkgConfig::HWY PROPERTY INTERFACE_COMPILE_DEFINITIONS HWY_COMPILE_ONLY_SCALAR)
endif()

# -pthread comes with the threaded build's flags; the single-threaded page has
# no threads to link.
add_library(Threads::Threads INTERFACE IMPORTED)

# The gl compositor includes libepoxy's <epoxy/gl.h>; on the web its calls are
# emscripten's WebGL 2 (OpenGL ES 3.0), declared by the GLES 3 headers.
# FULL_ES3 links glMapBufferRange, which the compositor names but does not
# call on WebGL (its device has no buffer mapping).
set(velmora_epoxy_root ${CMAKE_BINARY_DIR}/include-roots/webgl-epoxy)
file(WRITE ${velmora_epoxy_root}/epoxy/gl.h
     "#pragma once\n// OpenGL ES 3.0 as WebGL 2 has it (web/wasm_libraries.cmake).\n"
     "#include <GLES3/gl3.h>\n")
add_library(PkgConfig::EPOXY INTERFACE IMPORTED)
set_target_properties(PkgConfig::EPOXY PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${velmora_epoxy_root}
  INTERFACE_LINK_OPTIONS "-sMAX_WEBGL_VERSION=2;-sMIN_WEBGL_VERSION=2;-sFULL_ES3=1")
