#!/usr/bin/env bash
# The README block test against a README with one of each fault it must
# find: it fails, and names each fault where it is.
set -uo pipefail
checker=$1
fixture=$2
shift 2
out=$(TILVARA_README_BLOCK_TIMEOUT=3 bash "$checker" "$fixture/README.md" "$@" 2>&1)
status=$?
echo "$out"
failed=0
expect() {
    grep -qF -- "$1" <<<"$out" || { echo "FAIL: the block test did not say: $1"; failed=1; }
}
expect "README.md: the link #nowhere names no heading"
expect "README.md: the link missing.md names no file"
expect "README.md:11 ('./needs-another-machine.sh'): covered by 'tst_no_such_test', which is no CTest test"
expect "README.md:14: a fence of 'bash'"
expect "README.md:20: an indented code block"
expect "README.md:23: a text block that starts like a command"
expect "README.md:31 ('echo ends badly'): it ended with status 3"
expect "README.md:36 ('sleep 600'): it did not end within 3s"
expect "README.md:41 ('echo something else'): it never printed 'never printed'"
expect "--- its standard output:"
expect "FAIL: 9 of the README's checks failed"
grep -qF "('echo fine')" <<<"$out" && { echo "FAIL: a block that passes was reported"; failed=1; }
[ "$status" -eq 1 ] || { echo "FAIL: the block test ended with status $status, not 1"; failed=1; }
[ "$failed" -eq 0 ] && echo "PASS"
exit "$failed"
