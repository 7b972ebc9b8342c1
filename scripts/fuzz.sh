#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a while.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Each target starts from its seed corpus (fuzz/corpus/<target>) and keeps what it learns in
# build-fuzz/corpus/<target>. A crash, leak, timeout or out-of-memory input is written to
# build-fuzz/findings/<target>/ and fails the run: copy it into fuzz/regressions/<target>/, where
# the ctest case fuzz.<target>.Replay runs it in every build from then on.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
dir="$root/build-fuzz"

"$root/scripts/setup.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_FUZZ=ON \
  -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCHMARKS=OFF >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ConfigStoreFuzzer TagRestoreFuzzer DriverMessageFuzzer DocumentFuzzer BandExtractionFuzzer PageEditFuzzer
                                   BitmapImportFuzzer)
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}" >/dev/null

failed=0
printf '%-22s %12s %8s %s\n' target executions corpus result
for target in "${targets[@]}"; do
  corpus="$dir/corpus/$target"
  findings="$dir/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -n "$root/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  log="$dir/$target.log"
  result=ok
  if ! ASAN_OPTIONS=detect_leaks=1 "$dir/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    result="FINDING (see $findings and $log)"
    failed=1
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-22s %12s %8s %s\n' "$target" "${executions:-?}" "$(ls "$corpus" | wc -l)" "$result"
done
exit "$failed"
