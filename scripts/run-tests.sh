#!/usr/bin/env bash
# Installs what the build and the tests need (sudo only for missing packages),
# configures the sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer),
# builds everything as the calling user and runs the whole test suite. Extra
# arguments go to ctest: `bash scripts/run-tests.sh -LE root` leaves out the
# tests that need root.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/caller.sh

bash scripts/install-deps.sh test
bash scripts/remove-test-leftovers.sh

BUILD_DIR=${BUILD_DIR:-build/asan}
JOBS=${JOBS:-$(nproc)}
# Object files cached by path relative to the checkout, so that a fresh clone
# in another folder (as CI makes) reuses what an earlier build compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_SANITIZE=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

# The tools the tests run (tesseract, ImageMagick, sox, ffmpeg) use OpenMP,
# whose threads spin while they wait for each other: on a machine busy with
# the other tests one OCR of a window took more than 300 s of CPU instead of
# 2 s. One thread each keeps them to their own work.
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Most tests spend their time waiting (for peers, servers, time-outs of their
# own), not computing: twice as many at once as there are cores keeps the
# cores busy while some wait. TEST_JOBS sets another number.
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TEST_JOBS" "$@" || status=$?
# Each failed test's verdict again, where a reader of the end of the run
# sees it.
if [ "$status" -ne 0 ] && [ -f "$BUILD_DIR/Testing/Temporary/LastTest.log" ]; then
  python3 scripts/failed-test-ends.py "$BUILD_DIR/Testing/Temporary/LastTest.log" 25 || true
fi
exit "$status"
