#!/usr/bin/env bash
# Installs the packages, builds, and starts the tool: against the real
# adapter when one is plugged in, otherwise the demo with a simulated encoder.
set -euo pipefail
CORVANTA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$CORVANTA_ROOT/tools/deps.sh"
corvanta_install_deps

corvanta_configure "$CORVANTA_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$CORVANTA_ROOT/build" -j "$(nproc)" --target corvanta corvanta-demo

if compgen -G "/dev/ttyUSB*" >/dev/null || compgen -G "/dev/ttyACM*" >/dev/null; then
    exec "$CORVANTA_ROOT/build/ui/corvanta"
fi
echo "No USB serial adapter found: starting the demo with a simulated encoder on COM1." >&2
exec "$CORVANTA_ROOT/build/tools/demo/corvanta-demo"
