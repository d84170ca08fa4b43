#!/usr/bin/env bash
# The network of its own that ./test.sh runs the suite in
# (run_in_own_network): beside a till that holds port 8081, the suite's own
# tests of that port (label port8081) pass in a network of their own; on the
# till's network, such a row fails and names the till; and where the system
# refuses a namespace, one line says so and the command still runs.
#
# The till and the runs all sit in a network this test makes first, which
# stands for the machine's: the rest of the suite never meets its till.
set -uo pipefail
source_dir=$1
build_dir=$2
till=$3
ctest=$4
. "$source_dir/scripts/common.sh"

if [ -z "${TILVARA_OWN_NETWORK_MACHINE:-}" ]; then
    export TILVARA_OWN_NETWORK_MACHINE=1
    run_in_own_network bash "$0" "$@"
    exit
fi
if [ -z "${TILVARA_OWN_NETWORK:-}" ]; then
    echo "SKIP: no network namespace here, in which to stand for the machine's network"
    exit 0
fi

work=$(mktemp -d)
till_pid=
finish() {
    [ -n "$till_pid" ] && kill "$till_pid" 2>/dev/null && wait "$till_pid"
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# The refusal, as in a container without the right to make namespaces: root
# with no capabilities. The command runs all the same, told it shares the
# machine's network.
if [ "$(id -u)" -eq 0 ]; then
    setpriv --inh-caps=-all --bounding-set=-all bash -c '. "$1"; run_in_own_network sh -c "echo ran \${TILVARA_OWN_NETWORK:-shared}"' \
        test.sh "$source_dir/scripts/common.sh" >"$work/refused.out" 2>"$work/refused.err"
    [ "$(cat "$work/refused.out")" = "ran shared" ] || fail "refused: the command did not run on the shared network: $(cat "$work/refused.out")"
    [ "$(wc -l <"$work/refused.err")" -eq 1 ] \
        && grep -q '^test.sh: no network of its own here (unshare: .*), so its tests share this machine.s ports' "$work/refused.err" \
        || fail "refused: not the one line: $(cat "$work/refused.err")"
fi

mkdir -m 700 "$work/run"
XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen "$till" --listen 127.0.0.1 >"$work/till.out" 2>&1 &
till_pid=$!
for _ in $(seq 200); do
    timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8081' 2>/dev/null && break
    sleep 0.1
done
timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8081' 2>/dev/null || fail "the till beside never listened on 8081: $(cat "$work/till.out")"

# In a network of their own, with the till beside them.
run_in_own_network "$ctest" --test-dir "$build_dir" -L port8081 --output-on-failure >"$work/inside" 2>&1 \
    || fail "the port tests in a network of their own, beside a till on 8081:
$(cat "$work/inside")"
grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$work/inside" || fail "the port tests ran no test: $(cat "$work/inside")"
grep -q 'no network of its own' "$work/inside" && fail "the port tests ran on the shared network: $(cat "$work/inside")"

# On the till's network a row that needs the port names the till.
"$ctest" --test-dir "$build_dir" -R '^tst_idle$' --output-on-failure >"$work/beside" 2>&1 \
    && fail "tst_idle passed beside a till on 8081: $(cat "$work/beside")"
grep -qF "port 8081 is taken by tilvara (pid $till_pid)" "$work/beside" \
    || fail "tst_idle did not name the till (pid $till_pid) that holds 8081:
$(cat "$work/beside")"
kill -0 "$till_pid" || fail "the till beside ended during the runs: $(cat "$work/till.out")"
echo "PASS"
