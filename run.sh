#!/usr/bin/env bash
# Builds and starts the till on a fresh Debian 12 machine. Without a display it
# starts the till on a virtual one, which only this machine can view, exactly
# as the installed command tilvara-headless does (it is that command). Its
# arguments go to the till as they are, read from the folder it is run in:
#   ./run.sh --port 8082 --log sales.jsonl
set -euo pipefail
repo=$(cd "$(dirname "$0")" && pwd)

# The build packages bring what the headless path runs on, and nc, which
# follows the stream. The till alone: the tests are test.sh's.
(
    cd "$repo"
    . scripts/common.sh
    ensure_packages $TILVARA_BUILD_PACKAGES
    build_tilvara till
)

till=$repo/build-till/bin/tilvara
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # After --, even an option of tilvara-headless's own name is the till's.
    TILVARA_TILL=$till exec "$repo/dist/tilvara-headless" -- "$@"
fi

# Without options the till listens where this says; with them it says itself
# what it does.
[ $# -eq 0 ] && echo "The till serves its transaction stream on TCP port 8081; follow it with: nc -d 127.0.0.1 8081"
exec "$till" "$@"
