#!/usr/bin/env bash
# Runs every test of the till on a fresh Debian 12 machine: installs what is
# missing, configures, builds and runs CTest. Needs no display.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

ensure_packages $TILVARA_BUILD_PACKAGES
build_tilvara build
ctest --test-dir build --output-on-failure -j"$(nproc)"
