#!/usr/bin/env bash
# What the two commands' set-up says to a user who is not root and has no
# sudo: one line naming what is missing and what to do, and status 1.
set -uo pipefail
source_dir=$1

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root, to run the set-up as another user"
    exit 0
fi
user=nobody
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The source tree may sit where that user cannot read (root's home): the
# user gets a copy of the set-up in a folder it can read.
cp "$source_dir/scripts/common.sh" "$work/common.sh"
chmod 755 "$work"
chmod 644 "$work/common.sh"
out=$work/out
# A path without sudo on it, as on a fresh Debian machine.
setpriv --reuid="$user" --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin HOME=/ \
    bash -c 'command -v sudo >/dev/null && exit 99; . "$1/common.sh"; ensure_packages tilvara-no-such-package' \
    run.sh "$work" >"$out" 2>&1
status=$?
if [ $status -eq 99 ]; then
    echo "SKIP: sudo is on /usr/bin here"
    exit 0
fi
expected="run.sh: these Debian packages are missing: tilvara-no-such-package; run this as root, or install sudo (apt-get install sudo, as root) and try again"
if [ $status -ne 1 ] || [ "$(cat "$out")" != "$expected" ]; then
    echo "FAIL: status $status, said:"
    cat "$out"
    exit 1
fi
echo "PASS"
