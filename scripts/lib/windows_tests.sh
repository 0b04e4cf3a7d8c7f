#!/usr/bin/env bash
# Cross-builds the program and its Windows suite with MinGW-w64 into build-windows/, then runs the
# suite under Wine in a Wine prefix of its own that is thrown away afterwards, on an X server of
# its own (Xvfb), since the program shows a window. Installs nothing: it needs the packages that
# lib/setup.sh installs. Run it rather than source it: it sets its own exit trap.
#
# The suite's end-to-end run uses the FFmpeg for Windows that lib/windows_ffmpeg.sh builds from
# Debian's sources (once; later runs take it from ~/.cache/marquill). That FFmpeg is checked first:
# its version and configuration as it reports them under Wine, and its source tarball against
# what the build unpacked. The copies it makes are compared, a frame each, with the copies the
# Linux build of the program makes of the same clips with this machine's FFmpeg. With it, the
# packages are made as lib/windows_package.sh makes a release, the installer carrying that
# FFmpeg, and the installer is then tested alone in a second, fresh prefix: installed silently,
# the program run as its Send To shortcut runs it, uninstalled. Where the sources cannot be had
# (no network and nothing cached), those runs are skipped and the rest of the suite runs.
#
# MARQUILL_PICTURES=1 also takes pictures of the progress window's states into docs/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build-windows"
jobs=$(nproc)

font=/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf
# The least PSNR of the luma, in dB, of a frame of a copy made with the FFmpeg for Windows against
# the Linux build's copy of the same clip. Encoding a copy once more gives about 51 dB; a caption
# whose clock is one second off gives 39, one without its date and clock 25.
min_psnr=45

if [ -z "${MARQUILL_ON_XVFB:-}" ]; then
  command -v xvfb-run >/dev/null || {
    echo "xvfb-run is missing: install the packages listed in scripts/lib/setup.sh" >&2
    exit 1
  }
  MARQUILL_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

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

# A program of the project built for this machine: the one of the Linux build, or a build of its
# own. host_program TARGET PATH_IN_A_BUILD
host_program() {
  local program="$root/build/$2"
  if [ ! -x "$program" ]; then
    cmake -S "$root" -B "$root/build-host-tools" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMARQUILL_TESTS=OFF -DMARQUILL_BENCH=OFF >/dev/null
    cmake --build "$root/build-host-tools" --target "$1" -j "$jobs" >/dev/null
    program="$root/build-host-tools/$2"
  fi
  echo "$program"
}

work=$(mktemp -d)
WINEPREFIX=""
trap '[ -z "$WINEPREFIX" ] || { wineserver -k; wineserver -w; } 2>/dev/null
      rm -rf "$WINEPREFIX" "$work"' EXIT

echo "== FFmpeg for Windows, built from Debian's sources"
# Without the sources the runs that need that FFmpeg are skipped; a build that fails ends the run.
ffmpeg_dir="$build/windows-ffmpeg"
windows_ffmpeg=""
if "$root/scripts/lib/windows_ffmpeg.sh" "$ffmpeg_dir" >/dev/null; then
  windows_ffmpeg="$ffmpeg_dir/ffmpeg.exe"
else
  status=$?
  [ $status -eq 3 ] || exit $status
fi

if [ -n "$windows_ffmpeg" ]; then
  echo "== Windows packages"
  # The zip a Windows user gets: the program in bin/, where ffmpeg.exe goes beside it; the icon
  # and the README above. The installer carries the FFmpeg built here, as a release's does, and
  # its source is published beside it.
  packages="$work/packages"
  "$root/scripts/lib/windows_package.sh" "$packages" "$ffmpeg_dir"
  zip_listing=$(python3 -m zipfile -l "$packages"/marquill-*-Windows.zip)
  for file in bin/marquill.exe marquill.png README.txt; do
    grep -q "/$file " <<<"$zip_listing" || { echo "the zip lacks $file" >&2; exit 1; }
  done
  if grep -qi "ffmpeg" <<<"$zip_listing"; then
    echo "the zip carries FFmpeg, which is the user's to add" >&2
    exit 1
  fi
  cmp "$packages/ffmpeg-source.tar.xz" "$ffmpeg_dir/ffmpeg-source.tar.xz" ||
    { echo "the packages lack the source of the FFmpeg the installer carries" >&2; exit 1; }
else
  echo "No FFmpeg for Windows: the packages are not made" >&2
fi

# No Mono or Gecko, whose absence would otherwise bring up an offer to download them; no
# start-menu entries of Wine's own on this machine.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Makes a fresh Wine prefix the current one, after ending the server of the one before and
# removing it.
new_wine_prefix() {
  if [ -n "$WINEPREFIX" ]; then
    { wineserver -k; wineserver -w; } 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  WINEPREFIX=$(mktemp -d)
  export WINEPREFIX
  local boot_log="$work/boot.log"

  # The first Wine program of a session starts its background services, which would hold that
  # program's output open (and a test's with it, under ctest) until the session ends. A server
  # kept alive for the whole run, with the services started here by the boot, avoids that.
  wineserver -p </dev/null >/dev/null 2>&1
  if ! setarch "$(uname -m)" -R wineboot --init </dev/null >"$boot_log" 2>&1; then
    cat "$boot_log" >&2
    echo "Wine could not set up its prefix" >&2
    exit 1
  fi

  # Windows open inside one virtual desktop window: without a window manager on the X server,
  # Wine would wait two seconds for each window it hides.
  setarch "$(uname -m)" -R wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default \
    /f >/dev/null 2>&1
  setarch "$(uname -m)" -R wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default \
    /d 1024x768 /f >/dev/null 2>&1
  # The desktop's own process is started by the first program that needs a desktop, and every
  # test program does; started by a test, it would hold that test's output open until the
  # session ends.
  setarch "$(uname -m)" -R wine explorer /desktop=Default,1024x768 </dev/null >/dev/null 2>&1 &
  # A prefix has no Arial; Liberation Sans has its metrics. Nor has it Segoe UI, the window's
  # font; DejaVu Sans stands in for it, since it also has the tallies' symbols.
  cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/arial.ttf"
  setarch "$(uname -m)" -R wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI" \
    /d "DejaVu Sans" /f >/dev/null 2>&1
}

# The FFmpeg for Windows reports the version of the Debian source it was built from and the
# configure line the script chose, and its source tarball holds every archive the build unpacked,
# each the one its .dsc (or, for the headers' package, packages.sha256) names, and the script that
# built it.
check_windows_ffmpeg() {
  local report version source="$work/ffmpeg-source" file
  report=$(setarch "$(uname -m)" -R wine "$windows_ffmpeg" -version </dev/null | tr -d '\r')
  mkdir "$source"
  tar -xJf "$ffmpeg_dir/ffmpeg-source.tar.xz" -C "$source" --strip-components=1
  version=$(sed -En 's/^Version: ([0-9]+:)?(.*)$/\2/p' "$source"/ffmpeg_*.dsc)
  [[ "$(head -n 1 <<<"$report")" == "ffmpeg version $version "* ]] || {
    echo "ffmpeg.exe is not FFmpeg $version:" >&2
    echo "$report" >&2
    return 1
  }
  grep -qxF "configuration: $(cat "$ffmpeg_dir/ffmpeg-configure.txt")" <<<"$report" || {
    echo "ffmpeg.exe was not configured as the script says:" >&2
    echo "$report" >&2
    return 1
  }
  echo "  $(head -n 1 <<<"$report")"
  while read -r file; do
    [ -f "$source/$file" ] || { echo "ffmpeg-source.tar.xz lacks $file" >&2; return 1; }
  done <"$ffmpeg_dir/ffmpeg-sources.txt"
  for file in "$source"/*.dsc; do
    grep -qxF "$(basename "$file")" "$ffmpeg_dir/ffmpeg-sources.txt" ||
      { echo "the build did not unpack $(basename "$file")" >&2; return 1; }
    (cd "$source" && awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
                          on { print $1 "  " $3 }' "$file" | sha256sum --check --strict --quiet) ||
      { echo "ffmpeg-source.tar.xz holds other files than $(basename "$file") names" >&2
        return 1; }
  done
  (cd "$source" && sha256sum --check --strict --quiet packages.sha256) ||
    { echo "ffmpeg-source.tar.xz holds another headers' package than packages.sha256 names" >&2
      return 1; }
  cmp "$source/windows_ffmpeg.sh" "$root/scripts/lib/windows_ffmpeg.sh" ||
    { echo "ffmpeg-source.tar.xz holds another build script" >&2; return 1; }
  # An archive that is not the one its .dsc names is refused before anything is built from it.
  cp -r "$source" "$work/tampered"
  echo >>"$(echo "$work"/tampered/ffmpeg_*.orig.tar.xz)"
  if "$root/scripts/lib/windows_ffmpeg.sh" "$work/tampered-out" "$work/tampered" \
      >/dev/null 2>"$work/tampered.log" ||
      ! grep -q "is not the one it names" "$work/tampered.log"; then
    cat "$work/tampered.log" >&2
    echo "windows_ffmpeg.sh did not refuse an archive its .dsc does not name" >&2
    return 1
  fi
  echo "  ffmpeg-source.tar.xz holds the $(wc -l <"$ffmpeg_dir/ffmpeg-sources.txt") files" \
    "the build unpacked"
}

# PSNR of the luma of one frame (2 s in) of two videos, as this machine's FFmpeg measures it:
# "inf" when they are the same.
frame_psnr() {
  ffmpeg -hide_banner -nostats -i "$1" -i "$2" -filter_complex \
    "[0:v]select=eq(n\,50)[a];[1:v]select=eq(n\,50)[b];[a][b]psnr" -f null - 2>&1 |
    sed -En 's/.*PSNR y:([^ ]+) .*/\1/p'
}

# Each copy made with the FFmpeg for Windows is a copy the Linux build would make: the same
# pixel format, and a frame that differs from the Linux copy's only as much as two builds of the
# same encoder may. Both draw the caption with the same font (the prefix's Arial is Liberation
# Sans), so the caption itself must match.
compare_with_linux_copies() {
  local program copy linux_copy format linux_format psnr
  program=$(host_program marquill marquill)
  mkdir "$work/linux"
  cp "$work/clips"/*.mp4 "$work/linux"/
  "$program" "$work/linux" </dev/null >"$work/linux.log" 2>&1 ||
    { cat "$work/linux.log" >&2; echo "the Linux build could not caption the clips" >&2; return 1; }
  for copy in "$work/copies"/*.mp4; do
    linux_copy="$work/linux/with_overlay/$(basename "$copy")"
    [ -f "$linux_copy" ] || { echo "the Linux build made no $(basename "$copy")" >&2; return 1; }
    format=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$copy")
    linux_format=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 \
      "$linux_copy")
    [ "$format" = "$linux_format" ] ||
      { echo "$(basename "$copy") is $format, its Linux copy $linux_format" >&2; return 1; }
    psnr=$(frame_psnr "$copy" "$linux_copy")
    awk -v psnr="$psnr" -v least="$min_psnr" \
      'BEGIN { exit !(psnr == "inf" || psnr + 0 >= least) }' ||
      { echo "$(basename "$copy") differs from its Linux copy: PSNR ${psnr:-?} dB" >&2; return 1; }
    echo "  $(basename "$copy"): $format, PSNR against the Linux copy $psnr dB"
  done
}

echo "== Windows tests under Wine"
new_wine_prefix

if [ -n "$windows_ffmpeg" ]; then
  echo "== FFmpeg for Windows: its version, its configuration and its source"
  check_windows_ffmpeg
fi

# The pictures are taken from the screen, so the tests run one at a time for them: the windows of
# two tests would lie on top of each other.
pictures=${MARQUILL_PICTURES:+$work/pictures}
test_jobs=$jobs
if [ -n "$pictures" ]; then
  mkdir -p "$pictures"
  export MARQUILL_PICTURES="Z:$pictures"
  test_jobs=1
fi

if [ -n "$windows_ffmpeg" ]; then
  clip_tool=$(host_program make_camera_clip tools/make_camera_clip)
  mkdir -p "$work/clips" "$work/copies"
  "$clip_tool" --out "$work/clips/dock.mp4" --codec h264 --size 640x360 --seconds 3 \
    --name "Dock 2" --time 1700000000 --offset -5
  "$clip_tool" --out "$work/clips/Tor Süd Ωμέγα.mp4" --codec hevc --pix-fmt yuv420p10le --audio \
    --size 640x360 --seconds 3 --name "Tor Süd" --time 1600000000 --offset 2
  export MARQUILL_WINDOWS_FFMPEG="Z:$windows_ffmpeg" MARQUILL_CLIPS="Z:$work/clips"
  export MARQUILL_COPIES="Z:$work/copies"
else
  echo "No FFmpeg for Windows: the end-to-end run with it is skipped" >&2
fi

ctest --test-dir "$build" --output-on-failure -j "$test_jobs" </dev/null

if [ -n "$windows_ffmpeg" ]; then
  echo "== The copies made with FFmpeg for Windows, decoded by this machine's FFmpeg"
  copies=("$work/copies"/*.mp4)
  [ ${#copies[@]} -eq 2 ] && [ -f "${copies[0]}" ] || {
    echo "expected 2 copies, found: ${copies[*]}" >&2
    exit 1
  }
  for copy in "${copies[@]}"; do
    frames=$(ffprobe -v error -count_frames -select_streams v:0 \
      -show_entries stream=codec_name,nb_read_frames -of csv=p=0 "$copy")
    [[ "$frames" =~ ^h264,[1-9][0-9]*$ ]] || {
      echo "$copy does not decode as H.264: $frames" >&2
      exit 1
    }
    echo "  $(basename "$copy"): $frames"
  done
  compare_with_linux_copies
fi

if [ -n "$windows_ffmpeg" ]; then
  # Installed as a user would, into a prefix where nothing was before it, so that what the
  # uninstaller leaves behind is all there is to see.
  echo "== The installer, in a fresh Wine prefix"
  new_wine_prefix
  MARQUILL_INSTALLER="Z:$(echo "$packages"/marquill-*-setup.exe)" \
    setarch "$(uname -m)" -R wine "$build/tests/windows/marquill_windows_tests.exe" \
    --gtest_filter='Installer.*' </dev/null
else
  echo "No FFmpeg for Windows: the installer's test is skipped" >&2
fi

if [ -n "$pictures" ]; then
  for picture in "$pictures"/*.bmp; do
    ffmpeg -v error -y -i "$picture" -compression_level 9 \
      "$root/docs/$(basename "${picture%.bmp}").png"
  done
  echo "Pictures of the window written to docs/"
fi
