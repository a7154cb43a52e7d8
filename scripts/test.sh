#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the AddressSanitizer and
# UndefinedBehaviorSanitizer build, then the thread tests under ThreadSanitizer, all inside a
# private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=$(nproc)
for preset in default asan tsan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

scripts/in-netns.sh bash -c "
    set -e
    ctest --preset default -j $jobs
    ctest --preset asan -j $jobs
    ctest --preset tsan -j $jobs
"
