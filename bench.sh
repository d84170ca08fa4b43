#!/usr/bin/env bash
# Runs the benchmarks of the till against references built in the same tree
# and prints, for each, the ratio of the medians. Installs what is missing,
# builds into build/ (RelWithDebInfo, as test.sh does) and starts a private
# virtual display for the window benchmarks. Port 8081 must be free. The
# browser's figure (bench_web.mjs) runs in Debian's chromium through the
# playwright-core of the tests, which the test tst_web_node installs.
#
#   ./bench.sh [Google Benchmark options, e.g. --benchmark_repetitions=20]
#
# Then the soak with every kind of fault (bench/soak_faults.py), for
# SOAK_SECONDS (default 600, ten minutes).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

ensure_packages $TILVARA_BUILD_PACKAGES libbenchmark-dev libx11-dev libxtst-dev libxdamage-dev xvfb xauth mosquitto chromium nodejs python3
build_tilvara
ctest --test-dir build -R '^tst_web_node$' --output-on-failure > /dev/null

if (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null; then
    echo "bench.sh: TCP port 8081 is taken; stop the program that holds it (a till, a test)" >&2
    exit 1
fi

state=$(mktemp -d)
chmod 700 "$state"
trap 'rm -rf "$state"' EXIT

status=0
run_on_virtual_display 1600x1200x24 "$state" \
    env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$state" bash -c '
        set -o pipefail
        state=$1
        shift
        status=0
        for bench in bench_fanout bench_click bench_startup bench_replay bench_mqtt bench_writers bench_control bench_lanes bench_send bench_faults; do
            echo "== $bench"
            build/bin/$bench "$@" | tee "$state/$bench.txt" || status=1
        done
        echo "== bench_web"
        node bench/bench_web.mjs build/bin/tilvara build/tests/web/node/node_modules | tee "$state/bench_web.txt" || status=1
        exit $status' bench.sh "$state" "$@" || status=1

echo "== soak_faults"
python3 bench/soak_faults.py build/bin/tilvara "${SOAK_SECONDS:-600}" | tee "$state/soak.txt" || status=1

echo
echo "== Ratios (medians; each subject against its reference in the same run), $(date -u +%Y-%m-%d)"
for bench in bench_fanout bench_click bench_startup bench_replay bench_mqtt bench_writers bench_control bench_lanes bench_send bench_faults; do
    sed -n '/^Ratio of medians/,$p' "$state/$bench.txt"
done
echo
cat "$state/soak.txt"
exit $status
