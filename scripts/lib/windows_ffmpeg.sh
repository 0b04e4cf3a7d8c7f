#!/usr/bin/env bash
# Builds the Windows FFmpeg the installer carries and the Windows suite runs: a static ffmpeg.exe
# cross-built with MinGW-w64 from the source packages of the Debian release this machine runs
# (FFmpeg, x264, FreeType, FriBidi) and the NVENC headers Debian packages, with only what the
# program asks of FFmpeg. Writes into OUTDIR:
#   ffmpeg.exe              the program
#   ffmpeg-source.tar.xz    its complete corresponding source: every source package the build
#                           unpacked (.dsc, upstream archives and Debian's changes with their
#                           patches), the headers' package with its SHA-256 sum, this script and
#                           a README on rebuilding the same binary
#   ffmpeg-COPYING.txt      the licence it is under, the GNU GPL version 2 (or later), followed
#                           by the MIT licence of the NVENC headers
#   ffmpeg-configure.txt    the configure line FFmpeg was built with, which ffmpeg -version shows
#   ffmpeg-sources.txt      the archives the build unpacked, one a line
#
# The sources come from the archive this machine already installs from: a deb-src and a deb entry
# for each of its Debian suites are written into apt configurations of this script's own, used for
# the download and deleted afterwards, so the system's apt setup is never changed and root is not
# needed. apt checks every file against the signed index; each .dsc's SHA-256 sums, and the
# headers' package's, are checked again here before anything is unpacked.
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
# NVENC needs nothing at build time but NVIDIA's API headers (FFmpeg loads the driver's DLLs when
# an encode starts), and Debian's package of them is those headers and their pkg-config file as
# they are, for every architecture, so the package serves as their source. It is taken rather than
# nv-codec-headers' source package, whose upstream archive the Debian mirror this was built
# against does not serve.
binary_packages=(libffmpeg-nvenc-dev)

for tool in "$compiler" "$host-ar" "$host-strip" nasm make pkg-config dpkg-source dpkg-deb apt-get \
  xz; do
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
# Linux one does), files and pipes. Of the hardware encoders, NVENC: Debian 12 has no AMF
# headers, and the Quick Sync dispatcher's source archive is not on that mirror either. The
# encoder trial's grey frame comes from the lavfi device's color source, as raw video. The fixed
# form of every flag keeps ffmpeg -version the same on every machine.
ffmpeg_configure_flags=(
  --arch=x86_64 --target-os=mingw32 --cross-prefix=$host- --cc=$compiler
  --pkg-config=pkg-config --pkg-config-flags=--static
  --enable-gpl --disable-autodetect --enable-w32threads
  --disable-everything --disable-network --disable-doc --disable-debug
  --disable-ffplay --disable-ffprobe --disable-postproc
  --enable-static --disable-shared --extra-ldflags="-static -Wl,--no-insert-timestamp"
  --enable-libx264 --enable-libfreetype --enable-libfribidi --enable-ffnvcodec --enable-nvenc
  --enable-protocol=file,pipe
  --enable-demuxer=mov
  --enable-muxer=mp4,h264,hevc,null
  --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb
  --enable-parser=h264,hevc,aac,ac3,dca,flac,mlp,mpegaudio,opus,vorbis
  --enable-decoder=h264,hevc,aac,ac3,eac3,dca,flac,mp2,mp2float,mp3,mp3float,opus,vorbis
  --enable-decoder=pcm_s8,pcm_u8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be
  --enable-decoder=pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be,pcm_alaw,pcm_mulaw,alac,truehd,mlp
  --enable-encoder=libx264,aac,h264_nvenc
  --enable-indev=lavfi --enable-decoder=rawvideo
  --enable-filter=drawtext,format,scale,null,anull,aformat,aresample,color
  --enable-filter=transpose,hflip,vflip,rotate
)

# Runs apt with a sources list of its own, deb-src (the source packages) or deb (the headers'
# package), and that list's index files kept in the cache, so that a second run downloads only
# what changed: private_apt deb-src|deb APT_ARGUMENT...
private_apt() {
  local kind=$1 lists="$cache/apt-source-lists"
  shift
  [ "$kind" = deb ] && lists="$cache/apt-package-lists"
  mkdir -p "$lists/partial" "$work/none" "$work/apt-cache-$kind/archives/partial"
  apt-get -q -o Dir::Etc::SourceList="$work/$kind.list" -o Dir::Etc::SourceParts="$work/none" \
    -o Dir::State::Lists="$lists" -o Dir::Cache="$work/apt-cache-$kind" -o Acquire::Languages=none \
    -o APT::Sandbox::User="$(id -un)" "$@"
}

# One entry of the kind (deb-src or deb) for each Debian suite and component this machine
# installs from.
debian_entries() {
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg options=""
  [ -f "$keyring" ] && options="[signed-by=$keyring] "
  apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk -v kind="$1" -v options="$options" \
      '$1 == "Debian" { print kind " " options $2 " " $3 " " $4 }' | sort -u
}

# Prints the archives as apt would fetch them, the source packages' and the headers' package's:
# URI, name, size and SHA-256 a line.
source_listing() {
  local kind
  for kind in deb-src deb; do
    debian_entries "$kind" >"$work/$kind.list"
    [ -s "$work/$kind.list" ] || { echo "this machine installs from no Debian archive" >&2; return 1; }
    # Offline, the index files of the last run still name the sources, and the cache may hold them.
    private_apt "$kind" update >"$work/apt-update-$kind.log" 2>&1 ||
      echo "apt could not refresh the $kind index; using the one from before" >&2
  done
  { private_apt deb-src source --print-uris "${source_packages[@]}" &&
      private_apt deb download --print-uris "${binary_packages[@]}"; } 2>"$work/apt-source.log" |
    grep "^'" || { cat "$work/apt-source.log" >&2; return 1; }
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
  (cd "$work/sources" && private_apt deb-src source --download-only "${source_packages[@]}" &&
    private_apt deb download "${binary_packages[@]}") \
    >"$work/apt-download.log" 2>&1 || { cat "$work/apt-download.log" >&2; return 1; }
  # apt checked each package against the signed index; the sum it checked goes with the package,
  # so that a rebuild from the source tarball checks it too.
  awk '$2 ~ /\.deb$/ { sub(/^SHA256:/, "", $4); print $4 "  " $2 }' <<<"$listing" \
    >"$work/sources/packages.sha256"
}

# Unpacks each headers' package, once it is the one packages.sha256 names, and records it in
# ffmpeg-sources.txt.
unpack_packages() {
  local sources=$1 deb name
  for deb in "$sources"/*.deb; do
    name=$(basename "$deb")
    (cd "$sources" && grep -F "  $name" packages.sha256 | sha256sum --check --strict --quiet) ||
      { echo "$name is not the one packages.sha256 names" >&2; return 1; }
    dpkg-deb -x "$deb" "$work/src/$(dpkg-deb -f "$deb" Package)"
    echo "$name" >>"$work/ffmpeg-sources.txt"
  done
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
  unpack_packages "$sources"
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

# The headers where FFmpeg's configure looks for them, named by a pkg-config file of the prefix.
install_nvenc_headers() {
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp -r usr/include/ffnvcodec "$prefix/include/"
  sed "s|^prefix=.*|prefix=$prefix|" usr/share/pkgconfig/ffnvcodec.pc \
    >"$prefix/lib/pkgconfig/ffnvcodec.pc"
}

build_ffmpeg() {
  ./configure "${ffmpeg_configure_flags[@]}"
  # configure leaves out NVENC without a word when its headers fail its test, --enable-nvenc or not.
  grep -qx '#define CONFIG_H264_NVENC_ENCODER 1' config_components.h ||
    { echo "configure left NVENC out: see config.log" >&2; return 1; }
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

# FFmpeg's licence, the GPL, then the MIT licence of the NVENC headers with their copyright notices,
# which have to go with every copy of the binary built from them.
licence_text() {
  cat "$work/src/ffmpeg/COPYING.GPLv2"
  printf '\n\n%s\n%s\n\n' "The NVENC headers (nv-codec-headers, as Debian's libffmpeg-nvenc-dev" \
    "packages them) that ffmpeg.exe is built with are under the MIT licence:"
  cat "$work/src/libffmpeg-nvenc-dev/usr/share/doc/libffmpeg-nvenc-dev/copyright"
}

# The README of the source tarball: source_readme FFMPEG_VERSION FOLDER_OF_THE_ARCHIVES
source_readme() {
  local ffmpeg_version=$1
  cat <<EOF
FFmpeg $ffmpeg_version for Windows, as Marquill's Windows installer carries it
==============================================================================

This is the complete corresponding source of ffmpeg.exe: the Debian 12 source packages it was
built from, each as Debian publishes it (the .dsc with the SHA-256 sum of every file it names, the
upstream archives, and the .debian.tar.xz that holds Debian's patches, all applied); the NVENC
headers as Debian's libffmpeg-nvenc-dev package holds them (the headers themselves and their
pkg-config file, nothing compiled), with its SHA-256 sum as Debian's signed index gives it in
packages.sha256; and the script that built it, windows_ffmpeg.sh.

The files:
$(cd "$2" && ls -1 | grep -v -e '^README.txt$' -e '^windows_ffmpeg.sh$' | sed 's/^/  /')

What it is: FFmpeg's ffmpeg program, linked statically with x264, FreeType and FriBidi and built
with the NVENC headers (NVIDIA's encoder, loaded from the driver when it is used), with only the
formats, codecs and filters Marquill uses. It is licensed under the GNU GPL version 2 or later
(x264 makes it GPL); the NVENC headers are under the MIT licence. FFmpeg was configured with:
  $(cat "$work/ffmpeg-configure.txt")

Rebuilding the same binary, on Debian 12 (amd64):
  apt-get install gcc-mingw-w64-x86-64-posix nasm make pkg-config dpkg-dev xz-utils
  mkdir source && tar -xJf ffmpeg-source.tar.xz -C source --strip-components=1
  source/windows_ffmpeg.sh out source
out/ffmpeg.exe is then built from exactly these archives (each checked against its .dsc, the
headers' package against packages.sha256, first), with the same configuration. Without the second
argument the script fetches the current Debian sources itself with apt-get source and the
headers' package with apt-get download.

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
  cp "$sources"/*.deb "$sources/packages.sha256" "$top/"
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
  stage libffmpeg-nvenc-dev install_nvenc_headers
  # Named as Debian names its build, so that -version tells which patches it has.
  ffmpeg_configure_flags+=(--extra-version="$(sed -En 's/^Version: .*-([^-]+)$/\1/p' "$sources"/ffmpeg_*.dsc)")
  configure_line "${ffmpeg_configure_flags[@]}" >"$work/ffmpeg-configure.txt"
  stage ffmpeg build_ffmpeg
  mkdir -p "$into"
  cp "$work/src/ffmpeg/ffmpeg-stripped.exe" "$into/ffmpeg.exe"
  licence_text >"$into/ffmpeg-COPYING.txt"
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
