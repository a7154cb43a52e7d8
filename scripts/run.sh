#!/usr/bin/env bash
# Builds the main program and runs its default session inside a private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec scripts/in-netns.sh build/default/tools/vkq-frame/vkq-frame "$@"
