#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# As root it uses apt-get; otherwise it names the packages and stops.
set -euo pipefail

packages=(cmake ninja-build g++ libpugixml-dev libgtest-dev libgmock-dev libbenchmark-dev
          iproute2 util-linux)
if [ "${1:-}" = "--dev" ]; then
    # Fuzzing needs clang with libFuzzer.
    packages+=(clang)
elif [ "${1:-}" = "--bench" ]; then
    # scripts/bench.sh: Google Benchmark and pugixml (the XML limit) are in the list above;
    # its table is made by a Python script.
    packages+=(python3)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
