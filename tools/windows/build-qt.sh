#!/usr/bin/env bash
# Builds Qt 6.4.2 (qtbase: Core, Gui, Widgets, Network without TLS, the
# qwindows, qoffscreen and windowsvista style plugins) for Windows x86_64 with Debian's MinGW-w64, from
# Debian's own qt6-base source package, once per machine. Later runs find the
# stamp and only print the prefix. The host tools (moc, rcc, uic) are
# Debian's own Qt 6.4.2.
#
#   bash tools/windows/build-qt.sh          # prints the prefix on its last line
#
# CORVANTA_QT_WIN_CACHE overrides the cache (default /var/cache/corvanta-qt-win).
set -euo pipefail

QT_VERSION=6.4.2
CACHE=${CORVANTA_QT_WIN_CACHE:-/var/cache/corvanta-qt-win}
PREFIX="$CACHE/qt-$QT_VERSION-mingw64"
STAMP="$PREFIX/.corvanta-built"
HERE=$(cd "$(dirname "$0")" && pwd)

# Only the modules and plugins the programs load (Network for the command
# line's tcp:// ports, which need no TLS); what Debian's source lacks
# off: src/3rdparty/wintab (tablet events) and iaccessible2. Without OpenGL,
# no dynamic GL; without Direct2D, no DirectWrite 3. Bundled third-party
# libraries, so the DLLs need nothing beside them.
qt_options=(
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_testlib=OFF
  -DFEATURE_ssl=OFF -DINPUT_openssl=no -DFEATURE_schannel=OFF -DFEATURE_gssapi=OFF -DFEATURE_libproxy=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
  -DFEATURE_pkg_config=OFF
)
# The stamp holds what the build was made with; other options build anew.
key=$(printf '%s\n' "$QT_VERSION" "${qt_options[@]}" | sha256sum | cut -c1-16)

if [[ -f "$STAMP" && "$(cat "$STAMP")" == "$key" ]]; then
  echo "$PREFIX"
  exit 0
fi

SUDO=
[[ $(id -u) -eq 0 ]] || SUDO=sudo

# The package archive the machine already uses, as deb-src. Derived from its
# own apt sources so that no host is written anywhere.
add_deb_src() {
  if apt-get source --print-uris qt6-base >/dev/null 2>&1; then
    return
  fi
  local out=/etc/apt/sources.list.d/corvanta-deb-src.sources
  local tmp
  tmp=$(mktemp)
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ "$f" == "$out" ]] && continue
    # Keep only stanzas whose Types contain deb; turn them into deb-src.
    awk 'BEGIN { RS=""; ORS="\n\n" }
         /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
           gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" >>"$tmp.list"
  done
  shopt -u nullglob
  if [[ -s "$tmp" ]]; then
    $SUDO install -m 644 "$tmp" "$out"
  fi
  if [[ -s "$tmp.list" ]]; then
    $SUDO install -m 644 "$tmp.list" /etc/apt/sources.list.d/corvanta-deb-src.list
  fi
  rm -f "$tmp" "$tmp.list"
  $SUDO apt-get update -q
}

$SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  cmake ninja-build perl dpkg-dev \
  qt6-base-dev qt6-base-dev-tools >/dev/null
add_deb_src

WORK="$CACHE/work"
$SUDO mkdir -p "$CACHE"
$SUDO chown "$(id -u):$(id -g)" "$CACHE"
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
# Only the pristine sources; Debian's patches serve its Linux build.
# The source of the very Qt whose host tools are used.
src_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
case "$src_version" in
  "$QT_VERSION"*) ;;
  *) echo "build-qt.sh: host Qt is $src_version, not $QT_VERSION" >&2; exit 1 ;;
esac
apt-get source --download-only "qt6-base=$src_version" >/dev/null
tarball=$(ls qt6-base_"$QT_VERSION"*.orig.tar.* | head -n1)
mkdir src
tar -xf "$tarball" -C src --strip-components=1

toolchain="$HERE/../../cmake/mingw-w64-x86_64.cmake"

host_cmake_dir=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")")

cmake -S src -B build -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" \
  "${qt_options[@]}" >configure.log 2>&1 || { tail -n 60 configure.log; exit 1; }

cmake --build build --parallel "$(nproc)" >build.log 2>&1 || { tail -n 60 build.log; exit 1; }
rm -rf "$PREFIX"
cmake --install build >install.log 2>&1 || { tail -n 30 install.log; exit 1; }
echo "$key" >"$STAMP"
rm -rf "$WORK"
echo "$PREFIX"
