#!/usr/bin/env bash
# Runs every test of the till on a fresh Debian 12 machine: installs what is
# missing, then configures, builds and runs CTest through the workflow presets
# of CMakePresets.json. Needs no display.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

ensure_packages $TILVARA_BUILD_PACKAGES $TILVARA_TEST_PACKAGES
fetch_unpacked $TILVARA_UNPACKED_PACKAGES
fill_npm_cache tests/web
fill_npm_cache tests/examples/nodered
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# First built normally into build/ (the ten-fold stress variants, label long,
# only run when asked for: ctest --preset long), then everything again under
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/, where any
# report ends its test with an error. Leak checking is off there, because
# Qt's offscreen platform plugin keeps allocations until the process ends.
# Both in a network of their own where the system allows it, so that no
# other program of this machine (a till on port 8081, another ./test.sh)
# fails a row, and the tests disturb none; the packages, Debian's and the
# browser tests' from npm, come first, as they need the machine's network.
run_in_own_network bash -euc 'cmake --workflow --preset default; cmake --workflow --preset sanitize'
