#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test.
set -euo pipefail
CORVANTA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$CORVANTA_ROOT/tools/deps.sh"
corvanta_install_deps

jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

corvanta_configure "$CORVANTA_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_WERROR=ON
cmake --build "$CORVANTA_ROOT/build" -j "$jobs"
ctest --test-dir "$CORVANTA_ROOT/build" --output-on-failure -j "$jobs" --timeout 120
