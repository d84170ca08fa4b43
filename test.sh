#!/usr/bin/env bash
# Runs every test of the till on a fresh Debian 12 machine: installs what is
# missing, configures, builds and runs CTest. Needs no display.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

ensure_packages $TILVARA_BUILD_PACKAGES
build_tilvara build
# Tests labelled "long" (ten-fold stress variants) only run when asked for:
# ctest --test-dir build -L long
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE long

# Everything again under AddressSanitizer and UndefinedBehaviorSanitizer; any
# report ends its test with an error. Leak checking is off, because Qt's
# offscreen platform plugin keeps allocations until the process ends.
build_tilvara build-asan -DTILVARA_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -LE long
