#!/usr/bin/env bash
# Runs the long forms of the reliability tests and prints the figures (docs/reliability.md):
#   - reliability_tests with KELVANE_RELIABILITY_LONG=1 in the normal build (damaged files, faults
#     of a caller's I/O, 8 threads x 1,000 rounds (drivers, documents, the store, device monitors),
#     500 killed configuration writers, 500 killed driver installations, names and folders under
#     strace, module records, the decompression bomb, the soak of 10,000 pages), then the same
#     program under AddressSanitizer and the thread rounds under ThreadSanitizer;
#   - page moves and deletes killed at random moments, 500 runs of each (keltiffn_tests);
#   - every fuzz target for KELVANE_FUZZ_SECONDS seconds (default 600).
# KELVANE_SKIP_FUZZ=1 leaves out the fuzzing, KELVANE_SKIP_SANITIZE=1 the sanitizer builds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/reliability"
mkdir -p "$out"
export KELVANE_RELIABILITY_LONG=1

run() {  # run <name> <program> [arguments]: keeps the output, answers the program's status
  local name="$1"
  shift
  local status=0
  "$@" >"$out/$name.log" 2>&1 || status=$?
  echo "$name: $([ $status -eq 0 ] && echo passed || echo "FAILED (see $out/$name.log)")"
  return $status
}

failed=0
"$root/scripts/build.sh" normal >/dev/null
run normal "$root/build/bin/reliability_tests" || failed=1
KEL_PAGE_EDIT_KILL_RUNS=500 run page-edit-kill "$root/build/bin/keltiffn_tests" --gtest_filter='*Killed*' || failed=1

if [ "${KELVANE_SKIP_SANITIZE:-0}" != 1 ]; then
  "$root/scripts/build.sh" sanitize >/dev/null
  ASAN_OPTIONS=detect_leaks=1 run address-sanitizer "$root/build-sanitize/bin/reliability_tests" || failed=1
  # The soak's short form with the leak checker: its report is the leak figure of the soak.
  KELVANE_RELIABILITY_LONG=0 ASAN_OPTIONS=detect_leaks=1 run soak-address-sanitizer \
    "$root/build-sanitize/bin/reliability_tests" --gtest_filter='Soak.*' || failed=1
  "$root/scripts/build.sh" thread >/dev/null
  TSAN_OPTIONS=halt_on_error=1 run thread-sanitizer "$root/build-thread/bin/reliability_tests" \
    --gtest_filter='EightThreads.*' || failed=1
fi

echo
echo "Figures (normal build, long forms):"
sed -n 's/^FIGURE //p' "$out/normal.log" "$out/page-edit-kill.log"
if [ -f "$out/soak-address-sanitizer.log" ]; then
  echo
  echo "Soak under AddressSanitizer: $(grep -c 'ERROR: LeakSanitizer' "$out/soak-address-sanitizer.log" || true) leak reports"
fi
if [ -f "$out/thread-sanitizer.log" ]; then
  echo
  echo "ThreadSanitizer:"
  sed -n 's/^FIGURE //p' "$out/thread-sanitizer.log"
  echo "reports: $(grep -c 'WARNING: ThreadSanitizer' "$out/thread-sanitizer.log" || true)"
fi

if [ "${KELVANE_SKIP_FUZZ:-0}" != 1 ]; then
  echo
  echo "Fuzzing, ${KELVANE_FUZZ_SECONDS:-600} s a target:"
  "$root/scripts/fuzz.sh" "${KELVANE_FUZZ_SECONDS:-600}" || failed=1
fi
exit "$failed"
