#!/usr/bin/env bash
# Builds a few test programs with ThreadSanitizer (build/tsan) and runs them:
# a by-hand check beside the sanitizer build CI runs, which cannot have
# ThreadSanitizer in the same program. Without arguments it takes the client
# side's tests (the friends' links, their manager, the caches they feed);
# otherwise `bash scripts/run-tsan.sh TARGET... -- CTEST-REGEX`.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(Core_ClientProcessorManagerTest Core_ClientProcessorLinkTest Core_ClientListLoopTest
         Core_ClientLinkRetirementTest Core_ContentDeliveryTest)
regex='^Core_(ClientProcessorManager|ClientProcessorLink|ClientListLoop|ClientLinkRetirement|ContentDelivery)Test'
if [ $# -gt 0 ]; then
  targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  regex=${1:?a ctest regular expression after --}
fi

BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-3}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_TSAN=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"

# Every report fails its test; the history size keeps the stacks of both sides
# of a race on a loaded machine.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:history_size=4:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" -R "$regex"
