#!/usr/bin/env bash
# Cross-builds corvanta.exe, corvanta-cli.exe and corvanta-station.exe for
# Windows x86_64 and packs the ZIP, on the Windows Qt that build-qt.sh makes
# (once per machine).
#
#   bash tools/windows/build.sh [BUILD_DIR]     # default build-win/
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$ROOT/build-win}"

qt="$(bash "$ROOT/tools/windows/build-qt.sh" | tail -n1)"
# moc, rcc and uic run here: Debian's own Qt of the same version.
host_cmake_dir="$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")")"

# -O2 as the Linux build: at -O3 GCC 12 warns of an overlap inside
# std::string that is not there (-Werror=restrict).
cmake -S "$ROOT" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" \
    -DCMAKE_BUILD_TYPE=Release -DCORVANTA_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G ZIP)
