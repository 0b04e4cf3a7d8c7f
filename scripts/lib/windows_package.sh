#!/usr/bin/env bash
# Builds the Windows release with MinGW-w64 in build-windows/ and writes its packages into OUTDIR:
#   marquill-{version}-Windows.zip  the program in bin/, its icon and README; ffmpeg.exe is the
#                                   user's to put beside the program
#   marquill-{version}-setup.exe    the installer, which carries FFMPEG_EXE when one is given
# Installs nothing: it needs the packages that lib/setup.sh installs (MinGW-w64 and nsis).
#
# Usage: scripts/lib/windows_package.sh OUTDIR [FFMPEG_EXE]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 OUTDIR [FFMPEG_EXE]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build-windows"
ffmpeg=""
if [ -n "${2:-}" ]; then
  [ -f "$2" ] || { echo "no such file: $2" >&2; exit 2; }
  ffmpeg=$(realpath "$2")
fi
for tool in x86_64-w64-mingw32-g++-posix makensis; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: install the packages listed in scripts/lib/setup.sh" >&2
    exit 1
  }
done

# Given every time, so that a build once given an FFmpeg does not keep it.
cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMARQUILL_BENCH=OFF -DMARQUILL_WINDOWS_FFMPEG="$ffmpeg" >/dev/null
cmake --build "$build" --target marquill -j "$(nproc)"

packages="$build/packages"
rm -rf "$packages"
(cd "$build" && cpack -G "ZIP;NSIS" -B "$packages" >/dev/null)
mkdir -p "$1"
for package in "$packages"/marquill-*-Windows.zip "$packages"/marquill-*-setup.exe; do
  cp "$package" "$1"/
  echo "$1/$(basename "$package")"
done
