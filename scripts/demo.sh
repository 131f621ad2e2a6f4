#!/usr/bin/env bash
# Installs dependencies, builds the client and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$JOBS"

if [[ -x build/release/norvane ]]; then
  build/release/norvane --help || true
else
  echo "The norvane program is not built yet."
fi
