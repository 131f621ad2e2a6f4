#!/usr/bin/env bash
# Compiles every source of every target (libraries, programs, tests, benchmarks, fuzz targets)
# with clang's front end and -Wthread-safety -Werror=thread-safety: a field read without the
# mutex that guards it fails here. Nothing is generated, linked or run (NV_SYNTAX_ONLY).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
BUILD=${BUILD:-build/thread-safety}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNV_SYNTAX_ONLY=ON -DNV_BUILD_TESTS=ON -DNV_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
# -fsyntax-only writes no object, so every source compiles again at every run.
ninja -C "$BUILD" -j "$JOBS" -k 0
