#!/usr/bin/env bash
# Cross-builds the program and its Windows suite with MinGW-w64 into build-windows/, then runs the
# suite under Wine in a Wine prefix of its own that is thrown away afterwards. Installs nothing:
# it needs the packages that lib/setup.sh installs. Run it rather than source it: it sets its own
# exit trap.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build-windows"
jobs=$(nproc)

for tool in x86_64-w64-mingw32-g++-posix wine wineboot wineserver; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: install the packages listed in scripts/lib/setup.sh" >&2
    exit 1
  }
done

echo "== Cross-build for Windows (MinGW-w64)"
cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMARQUILL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

echo "== Windows tests under Wine"
# No display, so Wine draws nothing and asks nothing; no Mono or Gecko, whose absence would
# otherwise bring up an offer to download them; no start-menu entries.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
WINEPREFIX=$(mktemp -d)
export WINEPREFIX
boot_log=$(mktemp)
trap '{ wineserver -k; wineserver -w; } 2>/dev/null; rm -rf "$WINEPREFIX" "$boot_log"' EXIT

# The first Wine program of a session starts its background services, which would hold that
# program's output open (and a test's with it, under ctest) until the session ends. A server kept
# alive for the whole run, with the services started here by the boot, avoids that.
wineserver -p </dev/null >/dev/null 2>&1
if ! setarch "$(uname -m)" -R wineboot --init </dev/null >"$boot_log" 2>&1; then
  cat "$boot_log" >&2
  echo "Wine could not set up its prefix" >&2
  exit 1
fi

ctest --test-dir "$build" --output-on-failure -j "$jobs" </dev/null
