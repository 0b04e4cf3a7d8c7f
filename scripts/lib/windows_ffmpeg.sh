#!/usr/bin/env bash
# Builds the Windows FFmpeg the installer carries and the Windows suite runs: a static ffmpeg.exe
# cross-built with MinGW-w64 from the source packages of the Debian release this machine runs
# (FFmpeg, x264, FreeType, FriBidi), with only what the program asks of FFmpeg. Writes into OUTDIR:
#   ffmpeg.exe              the program
#   ffmpeg-source.tar.xz    its complete corresponding source: every source package the build
#                           unpacked (.dsc, upstream archives and Debian's changes with their
#                           patches), this script and a README on rebuilding the same binary
#   ffmpeg-COPYING.txt      the licence it is under, the GNU GPL version 2 (or later)
#   ffmpeg-configure.txt    the configure line FFmpeg was built with, which ffmpeg -version shows
#   ffmpeg-sources.txt      the archives the build unpacked, one a line
#
# The sources come from the archive this machine already installs from: a deb-src entry for each of
# its Debian suites is written into an apt configuration of this script's own, used for the
# download and deleted afterwards, so the system's apt setup is never changed and root is not
# needed. apt checks every file against the signed index; each .dsc's SHA-256 sums are checked
# again here before anything is unpacked.
#
# A result is kept in ~/.cache/marquill under a key made of this script's hash and the sources'
# hashes, so a new Debian update of any of them (or a change here) builds afresh and nothing else
# does. With SOURCE_DIR (an unpacked ffmpeg-source.tar.xz) the archives there are built instead of
# downloaded ones, which is how the source tarball rebuilds the binary without a network.
#
# Usage: scripts/lib/windows_ffmpeg.sh OUTDIR [SOURCE_DIR]
# Exit status 3 when the sources cannot be had (no network and nothing cached), 2 on wrong use,
# and 1 (or make's own) when a check or the build fails.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 OUTDIR [SOURCE_DIR]" >&2
  exit 2
fi
script=$(realpath "${BASH_SOURCE[0]}")
outdir=$1
given_sources=${2:+$(realpath "$2")}
cache="${XDG_CACHE_HOME:-$HOME/.cache}/marquill"
jobs=$(nproc)
host=x86_64-w64-mingw32
compiler=$host-gcc-posix
source_packages=(ffmpeg x264 freetype fribidi)

for tool in "$compiler" "$host-ar" "$host-strip" nasm make pkg-config dpkg-source apt-get xz; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing: install the packages listed in scripts/lib/setup.sh" >&2
    exit 1
  }
done

# What the program asks of FFmpeg, and nothing else: MP4 in and out, the raw H.264 and HEVC
# streams the caption data is read from, the caption filter chain (drawtext; format and scale for
# -pix_fmt; the rotation filters FFmpeg puts in for a video filmed upright; null and anull, which
# FFmpeg puts where no filter is asked for; aformat and aresample for audio encoded to AAC),
# libx264, AAC, the audio decoders for the sound MP4 cannot carry as it is (PCM of every common
# kind, G.711, ALAC, TrueHD) and for the sound that is copied (so FFmpeg knows its format, as the
# Linux one does), files and pipes. The fixed form of every flag keeps ffmpeg -version the same on
# every machine.
ffmpeg_configure_flags=(
  --arch=x86_64 --target-os=mingw32 --cross-prefix=$host- --cc=$compiler
  --pkg-config=pkg-config --pkg-config-flags=--static
  --enable-gpl --disable-autodetect --enable-w32threads
  --disable-everything --disable-network --disable-doc --disable-debug
  --disable-ffplay --disable-ffprobe --disable-avdevice --disable-postproc
  --enable-static --disable-shared --extra-ldflags="-static -Wl,--no-insert-timestamp"
  --enable-libx264 --enable-libfreetype --enable-libfribidi
  --enable-protocol=file,pipe
  --enable-demuxer=mov
  --enable-muxer=mp4,h264,hevc,null
  --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb
  --enable-parser=h264,hevc,aac,ac3,dca,flac,mlp,mpegaudio,opus,vorbis
  --enable-decoder=h264,hevc,aac,ac3,eac3,dca,flac,mp2,mp2float,mp3,mp3float,opus,vorbis
  --enable-decoder=pcm_s8,pcm_u8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be
  --enable-decoder=pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be,pcm_alaw,pcm_mulaw,alac,truehd,mlp
  --enable-encoder=libx264,aac
  --enable-filter=drawtext,format,scale,null,anull,aformat,aresample
  --enable-filter=transpose,hflip,vflip,rotate
)

# Runs apt with a sources list of its own and index files kept in the cache, so that a second
# run downloads only what changed.
apt_lists="$cache/apt-source-lists"
private_apt() {
  apt-get -q -o Dir::Etc::SourceList="$work/deb-src.list" -o Dir::Etc::SourceParts="$work/none" \
    -o Dir::State::Lists="$apt_lists" -o Dir::Cache="$work/apt-cache" \
    -o APT::Sandbox::User="$(id -un)" "$@"
}

# One deb-src line for each Debian suite and component this machine installs from.
deb_src_entries() {
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg options=""
  [ -f "$keyring" ] && options="[signed-by=$keyring] "
  apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk -v options="$options" '$1 == "Debian" { print "deb-src " options $2 " " $3 " " $4 }' |
    sort -u
}

# Prints the source archives as apt would fetch them: URI, name, size and SHA-256 a line.
source_listing() {
  deb_src_entries >"$work/deb-src.list"
  [ -s "$work/deb-src.list" ] || { echo "this machine installs from no Debian archive" >&2; return 1; }
  mkdir -p "$work/none" "$work/apt-cache/archives/partial" "$apt_lists/partial"
  # Offline, the index files of the last run still name the sources, and the cache may hold them.
  private_apt update >"$work/apt-update.log" 2>&1 ||
    echo "apt could not refresh the source index; using the one from before" >&2
  private_apt source --print-uris "${source_packages[@]}" 2>"$work/apt-source.log" | grep "^'" ||
    { cat "$work/apt-source.log" >&2; return 1; }
}

# The SHA-256 sum and name of each file a .dsc names, a line each as sha256sum prints them.
dsc_sums() {
  awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $1 "  " $3 }' "$1"
}

# Each file a .dsc names, checked against the sum it gives, whatever dpkg-source would check.
check_dsc() {
  local dsc=$1 sums
  sums=$(dsc_sums "$dsc")
  [ -n "$sums" ] || { echo "$dsc lists no SHA-256 sums" >&2; return 1; }
  (cd "$(dirname "$dsc")" && sha256sum --check --strict --quiet <<<"$sums") ||
    { echo "a file $(basename "$dsc") names is not the one it names" >&2; return 1; }
}

download_sources() {
  mkdir -p "$work/sources"
  (cd "$work/sources" && private_apt source --download-only "${source_packages[@]}") \
    >"$work/apt-download.log" 2>&1 || { cat "$work/apt-download.log" >&2; return 1; }
}

# Unpacks every package with Debian's patches applied, after its files are checked, and records
# in ffmpeg-sources.txt each .dsc and each archive dpkg-source says it unpacked.
unpack_sources() {
  local sources=$1 dsc log
  : >"$work/ffmpeg-sources.txt"
  for dsc in "$sources"/*.dsc; do
    check_dsc "$dsc"
    log="$work/unpack-$(basename "$dsc").log"
    dpkg-source --require-strong-checksums -x "$dsc" \
      "$work/src/$(awk '/^Source:/ { print $2 }' "$dsc")" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
    { basename "$dsc"; sed -En 's/.*: unpacking (.*)$/\1/p' "$log"; } >>"$work/ffmpeg-sources.txt"
  done
  sort -o "$work/ffmpeg-sources.txt" "$work/ffmpeg-sources.txt"
}

# Times each stage, for the README's figures.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "  $name" >&2
  (cd "$work/src/$name" && "$@") >"$work/$name.log" 2>&1 || {
    tail -n 40 "$work/$name.log" >&2
    echo "building $name failed; its log: $work/$name.log" >&2
    return 1
  }
  echo "$name $((SECONDS - start)) s" >>"$work/timings.txt"
}

build_x264() {
  ./configure --host=$host --cross-prefix=$host- --prefix="$prefix" --enable-static \
    --disable-cli --disable-opencl --enable-win32thread --bit-depth=8 --enable-strip
  make -j"$jobs"
  make install
}

build_freetype() {
  ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared \
    --without-zlib --without-bzip2 --without-png --without-harfbuzz --without-brotli
  make -j"$jobs"
  make install
}

build_fribidi() {
  ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared --disable-docs
  make -j"$jobs" -C lib
  make -C lib install
  make install-pkgconfigDATA
}

build_ffmpeg() {
  ./configure "${ffmpeg_configure_flags[@]}"
  make -j"$jobs" ffmpeg.exe
  $host-strip -o ffmpeg-stripped.exe ffmpeg.exe
}

# The flags as FFmpeg's configure records them for -version: a value with anything but letters,
# digits and _/.+- in it is single-quoted.
configure_line() {
  local flag value line=""
  for flag in "$@"; do
    value=${flag#*=}
    [[ "$value" =~ ^[A-Za-z0-9_/.+-]*$ ]] || value="'${value//\'/\'\\\'\'}'"
    line+=" ${flag%"${flag#*=}"}$value"
  done
  echo "${line# }"
}

# The README of the source tarball: source_readme FFMPEG_VERSION FOLDER_OF_THE_ARCHIVES
source_readme() {
  local ffmpeg_version=$1
  cat <<EOF
FFmpeg $ffmpeg_version for Windows, as Marquill's Windows installer carries it
==============================================================================

This is the complete corresponding source of ffmpeg.exe: the Debian 12 source packages it was
built from, each as Debian publishes it (the .dsc with the SHA-256 sum of every file it names, the
upstream archives, and the .debian.tar.xz that holds Debian's patches, all applied), and the script
that built it, windows_ffmpeg.sh.

The archives, as the .dsc files name them:
$(cd "$2" && ls -1 | grep -v -e '^README.txt$' -e '^windows_ffmpeg.sh$' | sed 's/^/  /')

What it is: FFmpeg's ffmpeg program, linked statically with x264, FreeType and FriBidi, with
only the formats, codecs and filters Marquill uses. It is licensed under the GNU GPL version 2
or later (x264 makes it GPL). FFmpeg was configured with:
  $(cat "$work/ffmpeg-configure.txt")

Rebuilding the same binary, on Debian 12 (amd64):
  apt-get install gcc-mingw-w64-x86-64-posix nasm make pkg-config dpkg-dev xz-utils
  mkdir source && tar -xJf ffmpeg-source.tar.xz -C source --strip-components=1
  source/windows_ffmpeg.sh out source
out/ffmpeg.exe is then built from exactly these archives (each checked against its .dsc first),
with the same configuration. Without the second argument the script fetches the current Debian
sources itself with apt-get source.

The compiler and the MinGW-w64 runtime that every Windows program built with it contains are
Debian's gcc-mingw-w64 and mingw-w64 packages; their source is at https://sources.debian.org.
EOF
}

source_tarball() {
  local sources=$1 into=$2
  local top="$work/tarball/ffmpeg-source"
  mkdir -p "$top"
  local dsc
  for dsc in "$sources"/*.dsc; do
    cp "$dsc" "$top/"
    dsc_sums "$dsc" | while read -r _ file; do cp "$sources/$file" "$top/"; done
  done
  cp "$script" "$top/windows_ffmpeg.sh"
  source_readme "$(sed -En 's/^Version: ([0-9]+:)?([0-9.]+).*/\2/p' "$sources"/ffmpeg_*.dsc)" \
    "$top" >"$top/README.txt"
  tar -C "$work/tarball" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
    -cf - ffmpeg-source | xz -T1 -9 >"$into"
}

build() {
  local sources=$1 into=$2
  prefix="$work/prefix"
  export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
  # ccache, where there is one, stands in for the compiler under the compiler's own name, so that
  # the configure line stays the same with and without it.
  if command -v ccache >/dev/null; then
    mkdir -p "$work/ccache-bin"
    ln -s "$(command -v ccache)" "$work/ccache-bin/$compiler"
    export PATH="$work/ccache-bin:$PATH" CCACHE_BASEDIR="$work"
  fi
  mkdir -p "$work/src"
  unpack_sources "$sources"
  echo "sources $((SECONDS - start)) s" >>"$work/timings.txt"
  echo "Building FFmpeg for Windows in $work" >&2
  building=1
  CC=$compiler stage x264 build_x264
  CC=$compiler stage freetype build_freetype
  CC=$compiler stage fribidi build_fribidi
  # Named as Debian names its build, so that -version tells which patches it has.
  ffmpeg_configure_flags+=(--extra-version="$(sed -En 's/^Version: .*-([^-]+)$/\1/p' "$sources"/ffmpeg_*.dsc)")
  configure_line "${ffmpeg_configure_flags[@]}" >"$work/ffmpeg-configure.txt"
  stage ffmpeg build_ffmpeg
  mkdir -p "$into"
  cp "$work/src/ffmpeg/ffmpeg-stripped.exe" "$into/ffmpeg.exe"
  cp "$work/src/ffmpeg/COPYING.GPLv2" "$into/ffmpeg-COPYING.txt"
  cp "$work/ffmpeg-configure.txt" "$work/ffmpeg-sources.txt" "$work/timings.txt" "$into/"
  source_tarball "$sources" "$into/ffmpeg-source.tar.xz"
}

# Kept, for its logs, when a build that has begun fails.
work=$(mktemp -d)
building=0
trap 'status=$?
      if [ $status -ne 0 ] && [ $building -eq 1 ]; then echo "kept for its logs: $work" >&2
      else rm -rf "$work"; fi' EXIT

if [ -n "$given_sources" ]; then
  key=$( (sha256sum "$script"
          cd "$given_sources" && ls | grep -v -x -e README.txt -e windows_ffmpeg.sh | xargs sha256sum) |
        sha256sum | cut -c1-16)
else
  listing=$(source_listing) || { echo "the Debian sources of FFmpeg cannot be had" >&2; exit 3; }
  key=$( (sha256sum "$script"; awk '{ print $2, $4 }' <<<"$listing") | sha256sum | cut -c1-16)
fi
result="$cache/windows-ffmpeg-$key"
if [ ! -f "$result/ffmpeg.exe" ]; then
  start=$SECONDS
  if [ -z "$given_sources" ]; then
    download_sources || { echo "the Debian sources of FFmpeg cannot be had" >&2; exit 3; }
  fi
  build "${given_sources:-$work/sources}" "$work/result"
  echo "total $((SECONDS - start)) s" >>"$work/result/timings.txt"
  mkdir -p "$cache"
  rm -rf "$result"
  mv "$work/result" "$result"
  sed 's/^/  /' "$result/timings.txt" >&2
fi
mkdir -p "$outdir"
cp "$result/ffmpeg.exe" "$result/ffmpeg-source.tar.xz" "$result/ffmpeg-COPYING.txt" \
  "$result/ffmpeg-configure.txt" "$result/ffmpeg-sources.txt" "$outdir/"
echo "$outdir/ffmpeg.exe"
