#!/usr/bin/env bash
# Builds the test suite with ThreadSanitizer (build/tsan) and runs it: the
# check for data races and lock-order inversions, beside the sanitizer build
# CI runs, which cannot have ThreadSanitizer in the same program.
#   bash scripts/run-tsan.sh                      every test program, the whole suite
#   bash scripts/run-tsan.sh TARGET... -- REGEX   those programs, the tests REGEX names
# The tests that need root or network namespaces (label "root") run when the
# script runs as root and skip, saying why, otherwise; the desktop tests run
# in the X sessions they start themselves. A whole tree is about 5 GB; the
# first build takes long (nothing of it is in ccache for these flags).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
regex=
if [ $# -gt 0 ]; then
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  regex=${1:?a ctest regular expression after --}
fi

BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-3}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVANE_TSAN=ON >/dev/null
started=$SECONDS
if [ ${#targets[@]} -gt 0 ]; then
  nice cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"
else
  nice cmake --build "$BUILD_DIR" -j "$JOBS"
fi
echo "run-tsan: built in $((SECONDS - started)) s"

# Every report fails its test; the history size keeps the stacks of both sides
# of a race on a loaded machine. The suppressions name only reports inside
# libraries outside the project, each with its reason. die_after_fork=0: in
# the system report's tests a child forked from the many-threaded test
# program starts a thread before it runs its program; ThreadSanitizer would
# end that child at once (failing the test for a reason that is no race),
# although the child needs nothing from the parent's other threads.
# ignore_noninstrumented_modules=1: Qt and GLib lock with futexes that
# ThreadSanitizer cannot see, and libdbus (under the DNS Service Discovery
# client, one announcement thread per local server) reads whether its global
# locks exist without a lock; so what those libraries do themselves on memory
# they hand between threads (a posted event freed, a string buffer allocated
# on one thread and released on another, a lock allocated by one thread and
# taken by the next) reads as a race. With it, the allocations, frees, copies
# and lock words of the uninstrumented libraries are not checked, while every
# access of the project's own code, Qt's inline templates compiled into it
# included, still is: the guard program TsanSeesRacesThroughQtHandoffs keeps
# seeing its race through a queued functor and a QString.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:history_size=4:second_deadlock_stack=1:die_after_fork=0:ignore_noninstrumented_modules=1:suppressions=$PWD/scripts/tsan-suppressions.txt}
started=$SECONDS
status=0
if [ -n "$regex" ]; then
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" -R "$regex" || status=$?
else
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" || status=$?
fi
echo "run-tsan: tests ran in $((SECONDS - started)) s"
exit $status
