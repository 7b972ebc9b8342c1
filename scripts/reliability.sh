#!/usr/bin/env bash
# Runs the long forms of the reliability tests and prints the figures (docs/reliability.md):
#   - reliability_tests with KELVANE_RELIABILITY_LONG=1 in the normal build (damaged files, faults
#     of a caller's I/O, 8 threads x 1,000 rounds (drivers, documents, the store, device monitors),
#     500 killed configuration writers, 500 killed driver installations, names and folders under
#     strace, module records), then the same program under AddressSanitizer and the thread rounds
#     under ThreadSanitizer;
#   - the cases kept out of ctest because they show faults not yet mended (reported, not failed);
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
# Fails while the faults they show are there: their outcome is reported below, not judged.
"$root/build/bin/reliability_tests" --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_*' \
  >"$out/pending.log" 2>&1 || true

if [ "${KELVANE_SKIP_SANITIZE:-0}" != 1 ]; then
  "$root/scripts/build.sh" sanitize >/dev/null
  ASAN_OPTIONS=detect_leaks=1 run address-sanitizer "$root/build-sanitize/bin/reliability_tests" || failed=1
  "$root/scripts/build.sh" thread >/dev/null
  TSAN_OPTIONS=halt_on_error=1 run thread-sanitizer "$root/build-thread/bin/reliability_tests" \
    --gtest_filter='EightThreads.*' || failed=1
fi

echo
echo "Figures (normal build, long forms):"
sed -n 's/^FIGURE //p' "$out/normal.log"
echo
echo "Cases kept out of ctest (faults not yet mended; FAILED means the fault is still there):"
sed -n 's/^FIGURE //p' "$out/pending.log"
grep -E '^\[ +(OK|FAILED|SKIPPED) +\] .*DISABLED_.* \([0-9]+ ms\)$' "$out/pending.log" | sed 's/ ([0-9]* ms)$//' || true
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
