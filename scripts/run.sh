#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job. Arguments go to the job (--help lists them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" normal
exec "$root/build/bin/kelvane-run" "$@"
