#!/usr/bin/env bash
# Runs a command inside a private network namespace with only loopback up, so that nothing it
# sends can leave the machine. Where no namespace can be made, the command runs without it and
# VKQ_IN_NETNS stays unset: the tests that need the network then skip themselves.
set -euo pipefail

inner='ip link set lo up && export VKQ_IN_NETNS=1 && exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
    flags=(-n)
else
    flags=(-r -n)
fi
if unshare "${flags[@]}" true 2>/dev/null; then
    exec unshare "${flags[@]}" -- bash -c "$inner" netns "$@"
fi
echo "warning: no private network namespace could be made; tests that need the network are skipped" >&2
unset VKQ_IN_NETNS
exec "$@"
