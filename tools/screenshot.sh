#!/usr/bin/env bash
# Redraws docs/screenshot.png, the README's picture of the till, from the
# program itself: builds the till, starts it on a virtual display with
# tools/screenshot_driver.cpp preloaded, which rings up a few items and grabs
# the window. Run it after changing the look and commit the picture.
#
# The top strip lists the machine's addresses. To keep them out of a picture
# that is published, the till runs in a network namespace of its own whose
# only address is 192.0.2.10, from the range reserved for documentation.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

if [ "${1:-}" != --inside ]; then
    ensure_packages $TILVARA_BUILD_PACKAGES xvfb xauth iproute2
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$(nproc)" --target tilvara tilvara_screenshot_driver
    mkdir -p docs
    unshare_args=(-n)
    [ "$(id -u)" -eq 0 ] || unshare_args=(-r -n)
    exec unshare "${unshare_args[@]}" "$0" --inside
fi

ip link set lo up
ip addr add 192.0.2.10/32 dev lo

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT

# The till as a user starts it, with the desktop defaults rather than a
# theme of this machine.
run_on_virtual_display 1024x768x24 "$state" \
    env LD_PRELOAD="$PWD/build/tools/libtilvara_screenshot_driver.so" \
        TILVARA_SCREENSHOT="$PWD/docs/screenshot.png" QT_QPA_PLATFORMTHEME= XDG_RUNTIME_DIR="$state" \
        timeout 60 build/bin/tilvara
