#!/usr/bin/env bash
# Builds and starts the till on a fresh Debian 12 machine. Without a display it
# starts the till on a virtual one, which only this machine can view.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    ensure_packages $TILVARA_BUILD_PACKAGES
    build_tilvara
    echo "The till serves its transaction stream on TCP port 8081; follow it with: nc 127.0.0.1 8081"
    exec build/bin/tilvara
fi

ensure_packages $TILVARA_BUILD_PACKAGES xvfb xauth x11vnc tigervnc-tools
build_tilvara

# A free VNC port.
vncport=5900
while (exec 3<>"/dev/tcp/127.0.0.1/$vncport") 2>/dev/null; do vncport=$((vncport + 1)); done

umask 077
state=$(mktemp -d)
chmod 700 "$state"
cleanup() {
    [ -n "${tillpid:-}" ] && kill "$tillpid" 2>/dev/null
    [ -n "${vncpid:-}" ] && kill "$vncpid" 2>/dev/null
    [ -n "${virtual_display_pid:-}" ] && kill "$virtual_display_pid" 2>/dev/null
    rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The virtual display takes no TCP connections; the viewer listens on loopback
# only and asks for a password that exists only in a private file.
start_virtual_display 1024x768x24 "$state/xvfb.log"
display=${virtual_display#:}
head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 8 | vncpasswd -f >"$state/passwd"
x11vnc -display ":$display" -localhost -rfbport "$vncport" -rfbauth "$state/passwd" \
    -forever -shared -quiet >"$state/x11vnc.log" 2>&1 &
vncpid=$!

cat <<MSG
The till runs on virtual display :$display.
It serves its transaction stream on TCP port 8081; follow it with: nc 127.0.0.1 8081
To see and operate it from this machine only, open a VNC viewer on 127.0.0.1:$vncport
with the password file $state/passwd, for example (package tigervnc-viewer):
    vncviewer -passwd $state/passwd 127.0.0.1:$vncport
Stop the till with Ctrl+C.
MSG

DISPLAY=":$display" build/bin/tilvara &
tillpid=$!
wait "$tillpid"
