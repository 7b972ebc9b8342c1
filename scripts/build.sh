#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [normal|sanitize|thread]
#   normal   -> build/          (optimised, with debug information; tests and benchmarks)
#   sanitize -> build-sanitize/ (AddressSanitizer + UndefinedBehaviorSanitizer; tests only)
#   thread   -> build-thread/   (ThreadSanitizer; tests only)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-normal}"
jobs="$(nproc)"

case "$flavour" in
  normal)   dir="$root/build"; options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) dir="$root/build-sanitize"; options=(-DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=ON
                                                 -DKELVANE_BUILD_BENCHMARKS=OFF) ;;
  thread)   dir="$root/build-thread"; options=(-DCMAKE_BUILD_TYPE=Debug -DKELVANE_THREAD_SANITIZE=ON
                                               -DKELVANE_BUILD_BENCHMARKS=OFF) ;;
  *) echo "usage: $0 [normal|sanitize|thread]" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" --parallel "$jobs"
