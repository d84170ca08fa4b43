#!/usr/bin/env bash
# Runs every test of the till on a fresh Debian 12 machine: installs what is
# missing, then configures, builds and runs CTest through the workflow presets
# of CMakePresets.json. Needs no display.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

ensure_packages $TILVARA_BUILD_PACKAGES $TILVARA_TEST_PACKAGES
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# Built normally into build/; the ten-fold stress variants (label long) only
# run when asked for: ctest --preset long
cmake --workflow --preset default
# Everything again under AddressSanitizer and UndefinedBehaviorSanitizer, into
# build-asan/; any report ends its test with an error. Leak checking is off,
# because Qt's offscreen platform plugin keeps allocations until the process
# ends.
cmake --workflow --preset sanitize
