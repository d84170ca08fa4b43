#!/usr/bin/env bash
# tilvara-headless as a user on a machine without a display runs it: the till
# on a virtual display, VNC on loopback behind a private password file, the
# commands it prints, and Ctrl+C, which stops the till, then the display,
# removes the private folder and ends with 0.
#   tst_headless.sh <tilvara-headless> <till>
set -uo pipefail
headless=$1 till=$2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
cleanup() {
    [ -n "${sid:-}" ] && pkill -KILL -s "$sid" 2>/dev/null
    [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
export QT_QPA_PLATFORMTHEME= LANG=C.UTF-8 LC_ALL=C.UTF-8

# As from a terminal: Ctrl+C must reach it, though a script starts it in the
# background (where the shell would have it ignore SIGINT).
TILVARA_TILL=$till TMPDIR=$work env --default-signal=INT "$headless" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q '^Stop the till with Ctrl+C' "$work/out" && break; sleep 0.1; done
grep -q '^Stop the till with Ctrl+C' "$work/out" || { cat "$work/out"; echo "FAIL: no word on how to stop it"; exit 1; }
cat "$work/out"

state=$(sed -n 's:^with the password file \(.*\)/passwd.*:\1:p' "$work/out")
vncport=$(sed -n 's/.*open a VNC viewer on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")
[ -n "$state" ] && [ -d "$state" ] || fail "no private folder named"
[ -n "$vncport" ] || fail "no VNC port named"
grep -qxF 'It serves its transaction stream on TCP port 8081; follow it with: nc -d 127.0.0.1 8081' "$work/out" \
    || fail "the stream command is not the README's nc -d"
grep -qE "^    ssh -N -L [0-9]+:127\.0\.0\.1:$vncport [^ ]+@[^ ]+$" "$work/out" || fail "no SSH tunnel command to the VNC port"
grep -qF "vncviewer -passwd $state/passwd 127.0.0.1:$vncport" "$work/out" || fail "no viewer command for this machine"
[ "$(stat -c %a "$state")" = 700 ] || fail "the private folder is not 700"
[ "$(stat -c %a "$state/passwd")" = 600 ] && [ -s "$state/passwd" ] || fail "the password file is not private"
grep -q XDG_RUNTIME_DIR "$work/out" && fail "a warning about XDG_RUNTIME_DIR"

tillpid=$(cat "$state/till.pid" 2>/dev/null)
sid=$(ps -o sid= -p "$tillpid" 2>/dev/null | tr -d ' ')
[ -n "$sid" ] || fail "the till is not running"
# The viewer port greets with the VNC protocol version, on loopback only.
greeting=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$vncport && head -c 12 <&3")
[[ $greeting == "RFB 003."* ]] || fail "no VNC server on 127.0.0.1:$vncport ('$greeting')"
if command -v ss >/dev/null; then
    others=$(ss -Hltn "sport = :$vncport" | awk '{ print $4 }' | grep -vE '^(127\.0\.0\.1|\[::1\]):')
    [ -z "$others" ] || fail "the VNC port listens beyond loopback: $others"
fi
timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8081' || fail "the till takes no stream client"

kill -INT "$pid"
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
    fail "still running 15 s after Ctrl+C"
else
    wait "$pid"; status=$?
    [ $status -eq 0 ] || fail "Ctrl+C ended it with $status"
fi
[ ! -e "$state" ] || fail "the private folder is left behind"
sleep 0.5
left=$(ps -eo sid=,comm= | awk -v sid="$sid" '$1 == sid { print $2 }' | tr '\n' ' ')
[ -z "$left" ] || fail "left running: $left"
# The till went first: it never saw its display go.
grep -qiE 'connection broke|could not connect to display|XIO' "$work/out" && fail "the display went before the till: $(cat "$work/out")"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "headless run is right"
