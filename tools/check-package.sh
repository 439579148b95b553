#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks it
# with the tools made for each part: lintian on the package, groff's warnings
# on the man pages, desktop-file-validate on the desktop entries and
# appstreamcli on the AppStream data. Any error or warning fails; info,
# pedantic and hint findings do not.
#
#   tools/check-package.sh BUILD_DIR
set -euo pipefail
CORVANTA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
failed=0

# Prints what a checker said and marks the run failed when it said anything
# matching the pattern or exited non-zero.
check() {
    local what=$1 pattern=$2
    shift 2
    local out status=0
    out=$("$@" 2>&1) || status=$?
    if [[ $status -ne 0 ]] || grep -Eq "$pattern" <<<"$out"; then
        printf '%s: FAILED\n%s\n' "$what" "$out" >&2
        failed=1
    else
        printf '%s: clean\n' "$what"
    fi
}

# cpack installs what is built; the man pages and the changelog are made by the build.
cmake --build "$build" >/dev/null
rm -f "$build"/corvanta_*.deb
cpack_log="$build/cpack.log"
(cd "$build" && cpack -G DEB) >"$cpack_log" 2>&1 || { cat "$cpack_log" >&2; exit 1; }
debs=("$build"/corvanta_*.deb)
[[ -e "${debs[0]}" ]] || { echo "cpack made no package in $build" >&2; exit 1; }
# lintian says it would rather not run as root; that line is not a finding.
check "lintian ${debs[*]##*/}" '^[EW]: ' lintian --fail-on error,warning "${debs[@]}"

# What lintian's man page check runs: groff's warnings (on standard error),
# the page itself discarded.
# shellcheck disable=SC2317  # called through check
man_warnings() {
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" >/dev/null
}
for page in "$CORVANTA_ROOT"/man/*.1; do
    check "man page ${page##*/}" '.' man_warnings "$page"
done

for entry in "$CORVANTA_ROOT"/ui/share/*.desktop; do
    check "desktop entry ${entry##*/}" ': (error|warning): ' desktop-file-validate "$entry"
done

for data in "$CORVANTA_ROOT"/ui/share/*.metainfo.xml; do
    check "AppStream data ${data##*/}" '^[EW]: ' appstreamcli validate --no-net "$data"
done
# Installed, the AppStream data must also find the desktop entry it launches.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cmake --install "$build" --prefix "$tree/usr" >/dev/null
check "installed AppStream data" '^ *[EW]: ' appstreamcli validate-tree --no-net "$tree"

exit "$failed"
