#!/usr/bin/env bash
# Builds and starts the till on a fresh Debian 12 machine. Without a display it
# starts the till on a virtual one, which only this machine can view, exactly
# as the installed command tilvara-headless does (it is that command).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

# The build packages bring what the headless path runs on, and nc, which
# follows the stream.
ensure_packages $TILVARA_BUILD_PACKAGES
# The till alone: the tests are test.sh's.
build_tilvara till

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    TILVARA_TILL=build-till/bin/tilvara exec dist/tilvara-headless
fi

echo "The till serves its transaction stream on TCP port 8081; follow it with: nc -d 127.0.0.1 8081"
status=0
build-till/bin/tilvara || status=$?
exit $status
