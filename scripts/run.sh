#!/usr/bin/env bash
# Installs what is missing, builds, and starts the updater on the simulated product.
# Until the window exists, this shows what q5cli reads from the simulated product.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
if [[ -x "$root/build/src/Morvel/Shell/q5updater" ]]; then
  exec "$root/build/src/Morvel/Shell/q5updater" --simulate "$@"
fi
exec "$root/build/src/Cli/q5cli" --simulate list "$@"
