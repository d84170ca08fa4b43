#!/usr/bin/env bash
# The systemd user unit of tilvara-headless as an install into /usr holds it:
# in the user units' folder, starting the installed command, and a unit that
# systemd-analyze verify takes whole (its manual pages included).
#   tst_unit.sh <cmake> <build dir>
set -uo pipefail
cmake=$1 build=$2

if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is missing (Debian's package systemd; test.sh installs it)"
    exit 0
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! DESTDIR="$work/root" "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
unit=$work/root/usr/lib/systemd/user/tilvara-headless.service
[ -f "$unit" ] || { echo "FAIL: no usr/lib/systemd/user/tilvara-headless.service"; exit 1; }
cat "$unit"
[ "$(stat -c %a "$unit")" = 644 ] || fail "the unit's mode is $(stat -c %a "$unit"), not 644"
grep -q '@' "$unit" && fail "a placeholder left in the unit: $(grep '@' "$unit")"
[ "$(sed -n 's/^ExecStart=//p' "$unit")" = /usr/bin/tilvara-headless ] || fail "ExecStart is not the installed /usr/bin/tilvara-headless"
[ -x "$work/root/usr/bin/tilvara-headless" ] || fail "the install has no usr/bin/tilvara-headless for the unit"

# systemd-analyze looks for the command and the manual pages on this
# machine: they are the install's here, under another root.
mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
sed "s|^ExecStart=/usr/|ExecStart=$work/root/usr/|" "$unit" >"$work/units/tilvara-headless.service"
if ! out=$(cd "$work" && XDG_RUNTIME_DIR=$work/runtime MANPATH=$work/root/usr/share/man \
               systemd-analyze --user verify "$work/units/tilvara-headless.service" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the user unit is right"
