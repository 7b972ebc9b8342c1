#!/usr/bin/env bash
# Installs what is needed, builds the main job (only what it needs), and runs it. Arguments go to the
# job (--help lists them). The build's own output goes to standard error: standard output holds only
# the job's lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$root/build" --target kelvane-run --parallel "$(nproc)" >&2
exec "$root/build/bin/kelvane-run" "$@"
