#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test: the normal
# build and its tests, the Debian package with lintian and the checks of its
# man pages, desktop entries and AppStream data, the same tests under
# AddressSanitizer and UBSan, a minute of fuzzing the receive path, a
# 2-minute soak, valgrind over the fault tests, and the Windows programs
# cross-built, packed and run under Wine.
set -euo pipefail
CORVANTA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$CORVANTA_ROOT/tools/deps.sh"
corvanta_install_deps "${CORVANTA_CHECK_PACKAGES[@]}"

jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen
build="$CORVANTA_ROOT/build"
build_asan="$CORVANTA_ROOT/build-asan"
build_fuzz="$CORVANTA_ROOT/build-fuzz"

step() {
    printf '\n== %s\n' "$*"
}

step "build and tests"
corvanta_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_WERROR=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 120

step "the Debian package, man pages, desktop entries and AppStream data"
"$CORVANTA_ROOT/tools/check-package.sh" "$build"

# The soak spends its two minutes mostly waiting for the line, so it runs
# beside the sanitizer build and the fuzzing; its report comes after them.
step "soak: 2 minutes of polling with faults at random (in the background)"
soak_log="$build/soak.log"
"$build/bench/soak" --minutes 2 >"$soak_log" 2>&1 &
soak_pid=$!
trap 'kill "$soak_pid" 2>/dev/null || true' EXIT

# Every test again; the test lists are read at build time, so the options
# hold for the build too. Leak checking stays on. Unoptimised: the checks
# need no optimiser, and it halves the build on two cores.
step "build and tests under AddressSanitizer and UBSan"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
corvanta_configure "$build_asan" -DCMAKE_BUILD_TYPE=Debug -DCORVANTA_WERROR=ON -DCORVANTA_SANITIZE=ON
cmake --build "$build_asan" -j "$jobs"
ctest --test-dir "$build_asan" --output-on-failure -j "$jobs" --timeout 300

# New inputs go to build-fuzz/corpus; the seeds in the tree stay as they are.
step "fuzzing the receive path for 60 s"
corvanta_configure "$build_fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_WERROR=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DCORVANTA_FUZZ=ON
cmake --build "$build_fuzz" -j "$jobs" --target receive_path_fuzzer
mkdir -p "$build_fuzz/corpus" "$build_fuzz/artifacts"
fuzz_log="$build_fuzz/fuzz.log"
if ! "$build_fuzz/tests/fuzz/receive_path_fuzzer" -max_total_time=60 -max_len=2048 -print_final_stats=1 \
    -artifact_prefix="$build_fuzz/artifacts/" "$build_fuzz/corpus" "$CORVANTA_ROOT/tests/fuzz/corpus" \
    >"$fuzz_log" 2>&1; then
    tail -n 60 "$fuzz_log"
    echo "fuzzing found a crash; the input is in $build_fuzz/artifacts/" >&2
    exit 1
fi
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$fuzz_log"
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$fuzz_log"
unset ASAN_OPTIONS UBSAN_OPTIONS

step "soak report"
soak_status=0
wait "$soak_pid" || soak_status=$?
trap - EXIT
cat "$soak_log"
[ "$soak_status" -eq 0 ] || { echo "the soak failed" >&2; exit 1; }

step "valgrind memcheck over the fault tests"
valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite --num-callers=30 "$build/tests/faults/fault_tests"

# The Qt for Windows is built once per machine (about 10 minutes on 8 cores)
# and kept outside the tree; later runs reuse it.
step "Windows: cross-build, ZIP, and the programs under Wine against the simulator"
corvanta_install_deps "${CORVANTA_WINDOWS_PACKAGES[@]}"
for script in build-qt.sh build.sh wine-smoke.sh wine-smoke-cli.sh wine-smoke-window.sh wine-smoke-station.sh; do
    [ -f "$CORVANTA_ROOT/tools/windows/$script" ] || { echo "tools/windows/$script is missing" >&2; exit 1; }
done
bash "$CORVANTA_ROOT/tools/windows/build.sh" "$CORVANTA_ROOT/build-win"
bash "$CORVANTA_ROOT/tools/windows/wine-smoke.sh" "$build" "$CORVANTA_ROOT/build-win"

printf '\n== all checks passed\n'
