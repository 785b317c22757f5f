#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVANE_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target halvane-media
exec "$BUILD_DIR/desktop/halvane-media" "$@"
