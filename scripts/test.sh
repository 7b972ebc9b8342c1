#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: in the normal build, under AddressSanitizer
# + UndefinedBehaviorSanitizer and under ThreadSanitizer, then fuzzes every fuzz target for 60 s.
# KELVANE_SKIP_SANITIZE=1 runs only the first; KELVANE_SKIP_THREAD_SANITIZE=1 leaves out the
# third; KELVANE_SKIP_FUZZ=1 leaves out the fuzzing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

run_tests() {
  local dir="$1"
  ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 300
}

"$root/scripts/build.sh" normal
run_tests "$root/build"

if [ "${KELVANE_SKIP_SANITIZE:-0}" != 1 ]; then
  "$root/scripts/build.sh" sanitize
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    run_tests "$root/build-sanitize"
fi

if [ "${KELVANE_SKIP_SANITIZE:-0}" != 1 ] && [ "${KELVANE_SKIP_THREAD_SANITIZE:-0}" != 1 ]; then
  "$root/scripts/build.sh" thread
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests "$root/build-thread"
fi

if [ "${KELVANE_SKIP_FUZZ:-0}" != 1 ]; then
  "$root/scripts/fuzz.sh" 60
fi
