#!/usr/bin/env bash
# Installs what building and running the program needs (sudo only for missing
# packages), builds it as the calling user and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/caller.sh

bash scripts/install-deps.sh run

BUILD_DIR=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVANE_BUILD_TESTS=OFF -DHALVANE_BUILD_BENCH=OFF
# Until the desktop shell does more than start its configuration, the program
# run here is the headless engine.
cmake --build "$BUILD_DIR" -j "$(nproc)" --target peer-runner
exec "$BUILD_DIR/tools/PeerRunner/peer-runner" "$@"
