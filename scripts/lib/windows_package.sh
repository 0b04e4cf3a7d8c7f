#!/usr/bin/env bash
# Builds the Windows release with MinGW-w64 in build-windows/ and writes into OUTDIR:
#   marquill-{version}-Windows.zip  the program in bin/, its icon and README; ffmpeg.exe is the
#                                   user's to put beside the program
#   marquill-{version}-setup.exe    the installer, which carries ffmpeg.exe, its licence and a
#                                   notice saying where its source is
#   ffmpeg-source.tar.xz            the complete source of that ffmpeg.exe, to be published beside
#                                   the installer, as the notice promises
# The FFmpeg is the one lib/windows_ffmpeg.sh builds from Debian's sources (taken from its cache
# after the first time) into build-windows/windows-ffmpeg/; FFMPEG_DIR names a folder that script
# has already written, to use instead. Installs nothing: it needs the packages that lib/setup.sh
# installs (MinGW-w64, nasm and nsis among them).
#
# Usage: scripts/lib/windows_package.sh OUTDIR [FFMPEG_DIR]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 OUTDIR [FFMPEG_DIR]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build-windows"
if [ -n "${2:-}" ]; then
  ffmpeg=$(realpath "$2")
else
  ffmpeg="$build/windows-ffmpeg"
  "$root/scripts/lib/windows_ffmpeg.sh" "$ffmpeg" >/dev/null
fi
for file in ffmpeg.exe ffmpeg-COPYING.txt ffmpeg-source.tar.xz; do
  [ -f "$ffmpeg/$file" ] || { echo "$ffmpeg holds no $file" >&2; exit 2; }
done
for tool in x86_64-w64-mingw32-g++-posix makensis; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: install the packages listed in scripts/lib/setup.sh" >&2
    exit 1
  }
done

# Given every time, so that a build once given an FFmpeg does not keep it.
cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMARQUILL_BENCH=OFF -DMARQUILL_WINDOWS_FFMPEG="$ffmpeg/ffmpeg.exe" \
  -DMARQUILL_WINDOWS_FFMPEG_LICENCE="$ffmpeg/ffmpeg-COPYING.txt" >/dev/null
cmake --build "$build" --target marquill -j "$(nproc)"

packages="$build/packages"
rm -rf "$packages"
(cd "$build" && cpack -G "ZIP;NSIS" -B "$packages" >/dev/null)
mkdir -p "$1"
for package in "$packages"/marquill-*-Windows.zip "$packages"/marquill-*-setup.exe; do
  cp "$package" "$1"/
  echo "$1/$(basename "$package")"
done
cp "$ffmpeg/ffmpeg-source.tar.xz" "$1"/
echo "$1/ffmpeg-source.tar.xz"
