# Installs what building and testing need, from Debian's archive. Sourced by
# run.sh and test.sh; a no-op when everything is already there.
corvanta_install_deps() {
    local packages=(
        build-essential cmake ninja-build pkg-config dpkg-dev
        qt6-base-dev qt6-serialport-dev
        qt6-tools-dev qt6-l10n-tools
        libqt6sql6-psql libqt6sql6-sqlite postgresql
        libgtest-dev libgmock-dev
        fonts-noto-cjk fonts-arphic-uming
        xvfb xauth x11-utils
        "$@"
    )
    local missing=()
    local p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

corvanta_configure() {
    local dir="$1"; shift
    cmake -S "$CORVANTA_ROOT" -B "$dir" -G Ninja "$@"
}

# What tools/test.sh needs beyond the build: clang and its fuzzing runtime
# for the libFuzzer target, valgrind, the checkers of the package, its man
# pages, desktop entries and AppStream data, and ser2net, the serial server
# the command line's tcp:// ports are tested through, and tshark, which reads
# the captures back.
CORVANTA_CHECK_PACKAGES=(clang libclang-rt-14-dev valgrind lintian man-db groff-base desktop-file-utils appstream ser2net tshark)

# The Windows build and its smoke test: MinGW-w64 (posix threads) and the
# source of Debian's Qt for the cross-built Qt, Wine to run the programs,
# and a display, input and screenshots for the window; the host's lrelease
# for the station window's translations.
CORVANTA_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    dpkg-dev perl unzip wine wine64 xvfb x11-utils xdotool imagemagick qt6-l10n-tools)
