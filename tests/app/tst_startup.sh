#!/usr/bin/env bash
# The till as a whole process at start-up: the size of its window in device
# pixels on screens of different density, and its one line on stderr when the
# system has no font at all, or when the screen is smaller than the window.
#   tst_startup.sh <till harness>
set -uo pipefail
harness=$1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORMTHEME= QT_STYLE_OVERRIDE=Fusion
unset QT_QPA_PLATFORM QT_SCALE_FACTOR QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI QT_SCREEN_SCALE_FACTORS DISPLAY

# Runs a command on a virtual display of its own, made with the given
# arguments of Xvfb, which takes a free display number itself and says which
# once it is ready (-displayfd). Like xvfb-run's, the display resets when its
# last client goes, as a user's Xvfb does.
on_display() {
    local arguments=$1; shift
    local number=$work/display.$BASHPID xvfb status
    # shellcheck disable=SC2086
    Xvfb -displayfd 3 -nolisten tcp $arguments 3>"$number" 2>"$work/xvfb.log" &
    xvfb=$!
    for _ in $(seq 300); do
        grep -q '^[0-9]' "$number" 2>/dev/null && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q '^[0-9]' "$number" 2>/dev/null; then
        echo "Xvfb $arguments gave no display in 30 s: $(cat "$work/xvfb.log")" >&2
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
        return 1
    fi
    DISPLAY=:$(head -n1 "$number") "$@"
    status=$?
    kill "$xvfb"
    wait "$xvfb" 2>/dev/null
    return $status
}

# Runs the harness with the given environment (and, for "xvfb:<dpi>", on a
# virtual display of that density), asks for the window's image and prints
# the answer, then its stderr.
till() {
    local where=$1; shift
    if [[ $where == xvfb:* ]]; then
        printf 'grab\n' | on_display "-screen 0 1920x1200x24 -dpi ${where#xvfb:}" env "$@" timeout 60 \
            "$harness" 2>"$work/stderr" | grep '^grab'
    else
        printf 'grab\n' | env QT_QPA_PLATFORM=offscreen "$@" timeout 60 "$harness" 2>"$work/stderr" | grep '^grab'
    fi
}

# Where, extra environment, expected answer.
while IFS='|' read -r where environment expected; do
    # shellcheck disable=SC2086
    got=$(till "$where" $environment)
    [ "$got" = "$expected" ] || fail "$where $environment: '$got', expected '$expected' ($(cat "$work/stderr"))"
    echo "$where $environment: $got"
done <<'CASES'
offscreen||grab 602x480 of 602x480
offscreen|QT_SCALE_FACTOR=2|grab 1204x960 of 602x480
xvfb:96||grab 602x480 of 602x480
xvfb:192||grab 1204x960 of 602x480
CASES

# No font: one line that says why. With the package's font on the disk but
# a fontconfig that offers nothing, it names the configuration, not the
# package; with the font's folder hidden (in a mount namespace of its own,
# where the system allows one), it names the package. With fonts, not a word.
printf '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig><cachedir>%s</cachedir></fontconfig>\n' \
    "$work/fccache" >"$work/nofonts.conf"
line="tilvara: no font found: fontconfig, configured by FONTCONFIG_FILE=$work/nofonts.conf, offers none, though fonts-dejavu-core is installed"
got=$(till offscreen FONTCONFIG_FILE="$work/nofonts.conf")
[ "$got" = 'grab 602x480 of 602x480' ] || fail "without fonts the till did not come up: '$got'"
[ "$(grep -cxF "$line" "$work/stderr")" = 1 ] || fail "without fonts, stderr: $(cat "$work/stderr")"
dejavu=/usr/share/fonts/truetype/dejavu
ns=()
if unshare -m true 2>/dev/null; then
    ns=(unshare -m)
elif unshare -rm true 2>/dev/null; then
    ns=(unshare -rm)
fi
if [ ${#ns[@]} -gt 0 ]; then
    got=$(printf 'grab\n' | "${ns[@]}" env FONTCONFIG_FILE="$work/nofonts.conf" QT_QPA_PLATFORM=offscreen \
        sh -c 'mount -t tmpfs none "$1" && shift && exec "$@"' sh "$dejavu" timeout 60 "$harness" 2>"$work/stderr" | grep '^grab')
    [ "$got" = 'grab 602x480 of 602x480' ] || fail "without the font's package the till did not come up: '$got' ($(cat "$work/stderr"))"
    [ "$(cat "$work/stderr")" = 'tilvara: no font found; install the package fonts-dejavu-core' ] ||
        fail "without the font's package, stderr: $(cat "$work/stderr")"
else
    echo "no mount namespace here: the row without the font's package is not run"
fi
till offscreen >/dev/null
! grep -qF 'no font' "$work/stderr" || fail "with fonts, stderr: $(cat "$work/stderr")"
grep -q XDG_RUNTIME_DIR "$work/stderr" && fail "stderr warns of XDG_RUNTIME_DIR"

# A screen smaller than the window is said so, and not taken for a missing
# font (a screen of a few pixels gives no density); one just as large as the
# window says nothing.
while IFS='|' read -r screen expected; do
    printf 'grab\n' | on_display "-screen 0 $screen" timeout 60 "$harness" >/dev/null 2>"$work/stderr"
    [ "$(cat "$work/stderr")" = "$expected" ] || fail "screen $screen: stderr '$(cat "$work/stderr")', expected '$expected'"
done <<'CASES'
1x1x24|tilvara: the screen is 1 x 1, too small for the window's 602 x 480: part of it cannot be seen
640x400x24|tilvara: the screen is 640 x 400, too small for the window's 602 x 480: part of it cannot be seen
601x1000x24|tilvara: the screen is 601 x 1000, too small for the window's 602 x 480: part of it cannot be seen
602x480x24|
CASES

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "start-up is right"
