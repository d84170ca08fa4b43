#!/usr/bin/env bash
# ./run.sh from a clone, as a user runs it: its arguments go to the till as
# they are, read from the folder it is run in, on a display and without one;
# and the README's line that puts the built till on PATH makes `tilvara` and
# `tilvara-headless` the till that ./run.sh built. The build itself is not
# run here (it is the till preset of this tree): the clone's till is the one
# of this build.
#   tst_run.sh <source dir> <till>
set -uo pipefail
source_dir=$1 till=$2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY NOTIFY_SOCKET TILVARA_TILL
export LANG=C.UTF-8 LC_ALL=C.UTF-8 XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work
mkdir -m 700 "$work/runtime"
version=$("$till" --version)

# The clone: run.sh and tilvara-headless as they are; its build done.
repo=$work/clone
mkdir -p "$repo/scripts" "$repo/dist" "$repo/build-till/bin" "$work/elsewhere"
cp "$source_dir/run.sh" "$repo/run.sh"
cp "$source_dir/dist/tilvara-headless" "$repo/dist/tilvara-headless"
ln -s "$till" "$repo/build-till/bin/tilvara"
cat >"$repo/scripts/common.sh" <<'COMMON'
TILVARA_BUILD_PACKAGES=
ensure_packages() { :; }
build_tilvara() { echo "$1" >"$PWD/built"; }
COMMON

# Without a display, through tilvara-headless: even --version, an option of
# its own name, is the till's.
out=$(cd "$work/elsewhere" && timeout 60 bash "$repo/run.sh" --version 2>&1)
status=$?
[ $status -eq 0 ] && [ "$out" = "$version" ] || fail "no display, --version: status $status, '$out'"
[ "$(cat "$repo/built" 2>/dev/null)" = till ] || fail "run.sh did not build the till preset in the clone"

# On a display (here Qt's offscreen one): a script named from the user's
# folder, run to its end, on the port given.
printf 'item Coffee\ncash 5\n' >"$work/elsewhere/sale.till"
port=$((20000 + RANDOM % 10000))
out=$(cd "$work/elsewhere" && DISPLAY=:0 QT_QPA_PLATFORM=offscreen timeout 60 bash "$repo/run.sh" \
    --listen 127.0.0.1 --port "$port" --script sale.till --exit --log sale.jsonl 2>&1)
status=$?
[ $status -eq 0 ] || fail "on a display, a script: status $status: $out"
grep -q '8081' <<<"$out" && fail "with options, it still speaks of port 8081: $out"
grep -q '"event":"write","bytes":"Coffee x 1\\t\\t\\t\\t$5\\n"' "$work/elsewhere/sale.jsonl" 2>/dev/null \
    || fail "the script's sale is not in the log it named: $(cat "$work/elsewhere/sale.jsonl" 2>&1)"

# The README's line, as written, in the clone's root.
block=$(awk '/^<!-- readme-test: covered-by tst_run -->$/ { next_block = 1; next }
             next_block && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside && /export PATH/ { print; found = 1 }
             { if (!inside) next_block = 0 }' "$source_dir/README.md")
[ -n "$block" ] || fail "no block of the README puts the till on PATH"
out=$(cd "$repo" && env PATH=/usr/bin:/bin bash -c "$block"'
    echo "$(command -v tilvara) $(command -v tilvara-headless)"
    tilvara --version
    tilvara-headless --version' 2>&1)
expected="$repo/build-till/bin/tilvara $repo/dist/tilvara-headless
$version
$version"
[ "$out" = "$expected" ] || fail "after the README's line: '$out', not '$expected'"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "run.sh passes its arguments, and the README's PATH line works"
