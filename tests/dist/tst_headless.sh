#!/usr/bin/env bash
# tilvara-headless as a user on a machine without a display runs it: its own
# options, and every other argument passed to the till, whose exit status is
# its own; the till on a virtual display, VNC on loopback behind a private
# password file, the word once the till says it is ready (with the port it
# really listens on), tilvara --send from the user's shell reaching it, and
# Ctrl+C or SIGTERM, which stop the till, then the display, remove the
# private folder and end with 0; SIGKILL, after which nothing of it is left;
# two started at once, each on its own display and VNC port.
#   tst_headless.sh <tilvara-headless> <till>
set -uo pipefail
headless=$1 till=$2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
pair=()
cleanup() {
    [ -n "${sid:-}" ] && pkill -KILL -s "$sid" 2>/dev/null
    [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
    for one in "${pair[@]}"; do kill -INT "$one" 2>/dev/null; done
    for one in "${pair[@]}"; do wait "$one" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR NOTIFY_SOCKET
export QT_QPA_PLATFORMTHEME= LANG=C.UTF-8 LC_ALL=C.UTF-8 TILVARA_TILL=$till TMPDIR=$work
version=$("$till" --version)

# Its own options need no display: they work where none of the programs
# that make one are on PATH, and leave no private folder behind.
mkdir "$work/bare"
for command in bash env readlink dirname cat; do ln -s "$(command -v "$command")" "$work/bare/$command"; done
while IFS='|' read -r name want expected args; do
    out=$(PATH=$work/bare bash "$headless" $args 2>&1)
    status=$?
    [ $status -eq "$want" ] || fail "$name: status $status, not $want: $out"
    grep -qE "$expected" <<<"$out" || fail "$name: no /$expected/ in: $out"
done <<'CASES'
--help|0|^Usage: tilvara-headless \[--screen WIDTHxHEIGHTxDEPTH\] \[--\] \[TILL OPTION\.\.\.\]$|--help
-h|0|^Usage: tilvara-headless |-h
--version|0|^tilvara [0-9]|--version
--screen with no value|2|^tilvara-headless: --screen needs a value|--screen
a screen that is none|2|^tilvara-headless: the screen '12x' is not WIDTHxHEIGHTxDEPTH|--screen 12x
CASES
[ "$(PATH=$work/bare bash "$headless" --version)" = "$version" ] || fail "--version is not the till's '$version'"

# Run from the repository, with no TILVARA_TILL, it runs the till that
# ./run.sh built; with no till at all, it names the path it looked at.
mkdir -p "$work/repo/dist" "$work/repo/build-till/bin" "$work/nowhere/bin"
cp "$headless" "$work/repo/dist/tilvara-headless"
ln -s "$till" "$work/repo/build-till/bin/tilvara"
cp "$headless" "$work/nowhere/bin/tilvara-headless"
out=$(env -u TILVARA_TILL PATH=$work/bare bash "$work/repo/dist/tilvara-headless" --version 2>&1)
[ "$out" = "$version" ] || fail "from the repository, --version: '$out', not the built till's '$version'"
for args in --version '--port 8082'; do
    # shellcheck disable=SC2086
    out=$(env -u TILVARA_TILL bash "$work/nowhere/bin/tilvara-headless" $args 2>&1)
    status=$?
    [ $status -eq 1 ] && [ "$out" = "tilvara-headless: no till at $work/nowhere/bin/tilvara" ] \
        || fail "with no till, $args: status $status, '$out'"
done
[ -z "$(find "$work" -maxdepth 1 -name 'tilvara-headless.*')" ] || fail "its own options left a private folder"

# Runs that end by themselves, on the display: what follows its own options
# (after --, even options of its own name) goes to the till, and the status
# is the till's.
printf 'cash\n' >"$work/refused.till"
while IFS='|' read -r name want expected args; do
    out=$(timeout 60 bash "$headless" $args 2>&1)
    status=$?
    [ $status -eq "$want" ] || fail "$name: status $status, not $want: $out"
    grep -qE "$expected" <<<"$out" || fail "$name: no /$expected/ in: $out"
    grep -q 'is ready' <<<"$out" && fail "$name: said the till is ready: $out"
done <<CASES
-- --version|0|^$version$|-- --version
-- --help|0|^Usage: tilvara |-- --help
a bad option of the till's|2|^tilvara: --no-such-option: unknown option|--no-such-option
a script's refusal|3|refused.till:1: refused: |--screen 800x600x24 --script $work/refused.till --exit
CASES
[ -z "$(find "$work" -maxdepth 1 -name 'tilvara-headless.*')" ] || fail "the runs that ended left a private folder"

# Starts tilvara-headless with the given arguments, as from a terminal: Ctrl+C
# must reach it, though a script starts it in the background (where the
# shell would have it ignore SIGINT). Returns once it says how to stop it.
start() {
    # Emptied here, not by the redirection of the background start: a look
    # that came first would read the last run's words.
    : >"$work/out"
    ${launcher:-} env --default-signal=INT bash "$headless" "$@" >>"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
        grep -q '^Stop the till with ' "$work/out" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/out"
    grep -q '^Stop the till with ' "$work/out" || { echo "FAIL: no word on how to stop it (above, all it said)"; exit 1; }
    state=$(sed -n 's:^with the password file \(.*\)/passwd.*:\1:p' "$work/out")
    vncport=$(sed -n 's/.*open a VNC viewer on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")
    tillpid=$(cat "$state/till.pid" 2>/dev/null)
    sid=$(ps -o sid= -p "$tillpid" 2>/dev/null | tr -d ' ')
    [ -n "$sid" ] || fail "the till is not running"
}

# Ends it with the signal; it must end the till before the display, with 0,
# and leave nothing behind.
stop() {
    local signal=$1 status
    kill "-$signal" "$pid"
    for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        fail "$signal: still running 15 s after it"
    else
        wait "$pid"; status=$?
        [ $status -eq 0 ] || fail "$signal ended it with $status"
    fi
    [ ! -e "$state" ] || fail "$signal: the private folder is left behind"
    local left=
    for _ in $(seq 50); do
        left=$(ps -eo sid=,comm= | awk -v sid="$sid" '$1 == sid { print $2 }' | tr '\n' ' ')
        [ -z "$left" ] && break
        sleep 0.1
    done
    [ -z "$left" ] || fail "$signal: left running: $left"
    # The till went first: it never saw its display go.
    grep -qiE 'connection broke|could not connect to display|XIO' "$work/out" && fail "$signal: the display went before the till"
    # The till's end was heard too, so it had nothing to say of it.
    grep -q 'cannot tell the service manager' "$work/out" && fail "$signal: the till could not say it ends: $(cat "$work/out")"
    sid= pid=
}

# The default: the stream's port 8081, VNC on loopback behind a private
# password, the commands to reach both; ended with Ctrl+C.
start
grep -qx 'Stop the till with Ctrl+C.' "$work/out" || fail "no word that Ctrl+C stops it"
[ -n "$state" ] && [ -d "$state" ] || fail "no private folder named"
[ -n "$vncport" ] || fail "no VNC port named"
grep -qxF 'The till runs on virtual display '"$(sed -n 's/^The till runs on virtual display \(:[0-9]*\) .*/\1/p' "$work/out")"' and is ready: stream on TCP port 8081.' "$work/out" \
    || fail "the ready line does not say what the till serves"
grep -qxF 'It serves its transaction stream on TCP port 8081; follow it with: nc -d 127.0.0.1 8081' "$work/out" \
    || fail "the stream command is not the README's nc -d"
grep -qE "^    ssh -N -L [0-9]+:127\.0\.0\.1:$vncport [^ ]+@[^ ]+$" "$work/out" || fail "no SSH tunnel command to the VNC port"
grep -qF "vncviewer -passwd $state/passwd 127.0.0.1:$vncport" "$work/out" || fail "no viewer command for this machine"
[ "$(stat -c %a "$state")" = 700 ] || fail "the private folder is not 700"
[ "$(stat -c %a "$state/passwd")" = 600 ] && [ -s "$state/passwd" ] || fail "the password file is not private"
grep -q XDG_RUNTIME_DIR "$work/out" && fail "a warning about XDG_RUNTIME_DIR"
# The viewer port greets with the VNC protocol version, on loopback only.
greeting=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$vncport && head -c 12 <&3")
[[ $greeting == "RFB 003."* ]] || fail "no VNC server on 127.0.0.1:$vncport ('$greeting')"
if command -v ss >/dev/null; then
    others=$(ss -Hltn "sport = :$vncport" | awk '{ print $4 }' | grep -vE '^(127\.0\.0\.1|\[::1\]):')
    [ -z "$others" ] || fail "the VNC port listens beyond loopback: $others"
fi
timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8081' || fail "the till takes no stream client"
stop INT

# The till's options: another port, which the word names, and the control
# channel, which tilvara --send from the user's own shell reaches; ended with
# SIGTERM, as a service manager ends it. A port below the kernel's ephemeral
# range, which another program may hold: the till then says so, and another
# is tried.
for attempt in 1 2 3; do
    port=$((20000 + RANDOM % 10000))
    start --port "$port" --control
    grep -q 'is ready: stream not listened on' "$work/out" || break
    stop TERM
done
grep -qxF "It serves its transaction stream on TCP port $port; follow it with: nc -d 127.0.0.1 $port" "$work/out" \
    || fail "the word does not name the port $port that the till listens on"
timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || fail "the till takes no stream client on $port"
control=$work/tilvara-$(id -u)/tilvara-control
grep -qF "control channel at $control." "$work/out" || fail "the word does not name the control channel $control"
grep -qF -- "--send 'item Coffee'" "$work/out" || fail "no --send example"
answer=$("$till" --send 'item Coffee' 2>&1)
status=$?
[ $status -eq 0 ] && [ "$answer" = ok ] || fail "tilvara --send from outside: status $status, '$answer'"
answer=$("$till" --send 'cash 1' 2>&1)
status=$?
[ $status -eq 3 ] && [[ $answer == refused:* ]] || fail "a short cash from outside: status $status, '$answer'"
stop TERM

# SIGKILL of it, or of its whole process group (here its own, as a terminal
# gives a command), which it cannot catch: within a few seconds nothing it
# started runs (the till, the display, the VNC server, nc: all in the
# session of the till) and its private folder, with the VNC password, is gone.
for launcher in '' setsid; do
    # The segments there before it: one that another program left behind may
    # name as its maker a process id that the kernel has since given to one
    # of this run's.
    before=" $(ipcs -m 2>/dev/null | awk '$2 ~ /^[0-9]+$/ { print $2 }' | tr '\n' ' ') "
    start
    # Its guard, by the script it runs from the folder (the bracket keeps
    # this grep's own command line out).
    guards=$(grep -ls "${state//./[.]}/guar[d]" /proc/[0-9]*/cmdline | cut -d/ -f3 | tr '\n' ' ')
    [ -n "$guards" ] || fail "SIGKILL${launcher:+ of the group}: no guard of $state runs"
    # Its processes, whose shared memory segments must go with them.
    started=" $(ps -eo pid=,sid= | awk -v sid="$sid" '$2 == sid { print $1 }' | tr '\n' ' ') "
    if [ -n "$launcher" ]; then kill -KILL -- "-$pid"; else kill -KILL "$pid"; fi
    wait "$pid" 2>/dev/null
    left=
    for _ in $(seq 50); do
        left=$(ps -eo sid=,comm= | awk -v sid="$sid" '$1 == sid { print $2 }' | tr '\n' ' ')
        for guard in $guards; do kill -0 "$guard" 2>/dev/null && left+="guard($guard) "; done
        [ -e "$state" ] && left+="$state "
        segments=$(ipcs -mp 2>/dev/null | awk -v started="$started" -v before="$before" \
            '$1 ~ /^[0-9]+$/ && index(started, " " $3 " ") && !index(before, " " $1 " ") { print $1 }')
        [ -n "$segments" ] && left+="shared memory $(tr '\n' ' ' <<<"$segments")"
        [ -z "$left" ] && break
        sleep 0.1
    done
    [ -z "$left" ] || fail "SIGKILL${launcher:+ of the group}: left after 5 s: $left"
    timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$vncport" 2>/dev/null \
        && fail "SIGKILL${launcher:+ of the group}: the VNC port $vncport still listens"
    sid= pid=
done
launcher=

# Two started at the same instant: each on a display and a VNC port of its
# own, each served by its own session's X server and VNC server (a VNC
# server whose port another holds on 127.0.0.1 would take ::1 alone, and a
# check by connecting would hear the other's).
for n in 1 2; do
    env --default-signal=INT bash "$headless" --port "$((20000 + RANDOM % 10000))" >"$work/pair$n" 2>&1 &
    pair+=($!)
done
for n in 1 2; do
    for _ in $(seq 300); do
        grep -q '^Stop the till with ' "$work/pair$n" && break
        kill -0 "${pair[n - 1]}" 2>/dev/null || break
        sleep 0.1
    done
    grep -q '^Stop the till with ' "$work/pair$n" || fail "two at once: the run $n said no word on how to stop it: $(cat "$work/pair$n")"
done
# The session's id of a process.
session() { ps -o sid= -p "$1" 2>/dev/null | tr -d ' '; }
displays= vncports=
for n in 1 2; do
    out=$work/pair$n
    display=$(sed -n 's/^The till runs on virtual display :\([0-9]*\) .*/\1/p' "$out")
    vncport=$(sed -n 's/.*open a VNC viewer on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
    state=$(sed -n 's:^with the password file \(.*\)/passwd.*:\1:p' "$out")
    mine=$(session "$(cat "$state/till.pid" 2>/dev/null)")
    [ -n "$display" ] && [ -n "$vncport" ] && [ -n "$mine" ] || { fail "two at once: the run $n names no display, VNC port or till: $(cat "$out")"; continue; }
    displays+=" $display" vncports+=" $vncport"
    # The display's socket in the network's own (abstract) names, the one
    # its clients try first.
    xserver=$(ss -Hxlp | awk -v name="@/tmp/.X11-unix/X$display" '$5 == name' | sed -n 's/.*pid=\([0-9]*\),.*/\1/p')
    [ -n "$xserver" ] && [ "$(session "$xserver")" = "$mine" ] \
        || fail "two at once: display :$display of the run $n is not its own X server's: $(ss -Hxlp | grep -F "X11-unix/X$display ")"
    vncserver=$(ss -Hltnp "sport = :$vncport" | sed -n 's/^.* 127\.0\.0\.1:[0-9]* .*pid=\([0-9]*\),.*/\1/p')
    [ -n "$vncserver" ] && [ "$(session "$vncserver")" = "$mine" ] \
        || fail "two at once: 127.0.0.1:$vncport of the run $n is not its own VNC server's: $(ss -Hltnp "sport = :$vncport")"
done
read -r d1 d2 <<<"$displays"; read -r v1 v2 <<<"$vncports"
[ "$d1" != "$d2" ] && [ "$v1" != "$v2" ] || fail "two at once: displays$displays, VNC ports$vncports"
for one in "${pair[@]}"; do kill -INT "$one"; done
for n in 1 2; do
    for _ in $(seq 150); do kill -0 "${pair[n - 1]}" 2>/dev/null || break; sleep 0.1; done
    kill -0 "${pair[n - 1]}" 2>/dev/null && fail "two at once: the run $n still runs 15 s after Ctrl+C"
done
pair=()

# Under a service manager (here a datagram socket of the test's own, as
# systemd's NOTIFY_SOCKET is for the user unit) the till tells it itself: by
# READY=1 both the stream's port and the viewer's listen; STOPPING=1 when the
# stop signal reaches the till through tilvara-headless.
manager=$work/manager
nc -dlkuU "$manager" >"$work/heard" 2>&1 &
heard=$!
for _ in $(seq 50); do [ -S "$manager" ] && break; sleep 0.1; done
NOTIFY_SOCKET=$manager start
for _ in $(seq 300); do grep -qx 'READY=1' "$work/heard" && break; sleep 0.1; done
if grep -qx 'READY=1' "$work/heard"; then
    timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8081' || fail "managed: READY=1, and no stream client taken"
    timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$vncport" || fail "managed: READY=1, and no viewer taken on $vncport"
    grep -qx 'STATUS=stream on TCP port 8081' "$work/heard" || fail "managed: the status is not the port: $(cat "$work/heard")"
else
    fail "managed: the service manager heard no READY=1, only: $(cat "$work/heard")"
fi
grep -qx 'Stop the till with SIGTERM, as its service manager does.' "$work/out" || fail "managed: no word that SIGTERM stops it"
grep -qF "vncviewer -passwd $state/passwd 127.0.0.1:$vncport" "$work/out" || fail "managed: no viewer command"
stop TERM
grep -qx 'STOPPING=1' "$work/heard" || fail "managed: the service manager heard no STOPPING=1, only: $(cat "$work/heard")"
# From the till alone: the X server, whose socket it is not, says nothing.
[ "$(grep -cx 'READY=1' "$work/heard")" -eq 1 ] || fail "managed: READY=1 more than once: $(cat "$work/heard")"
kill "$heard"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "headless run is right"
