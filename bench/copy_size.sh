#!/usr/bin/env bash
# How large the copies come out, at the default setting and with --size source, against sources
# made as a camera makes them: a still scene with temporal sensor noise and one moving box, 25 fps,
# single-pass CBR with nal-hrd=cbr, a GOP of 50, no B-frames, AAC sound. For each source and
# setting: the copy's size over the source's (the whole file, and the video alone), the run's
# processor time (user and system, build/marquill with its FFmpeg children; the least of the
# rounds), and SSIM and PSNR of the copy against the source over the picture above the caption.
# Build first (scripts/test or scripts/run).
#   bench/copy_size.sh [seconds per source (20)] [rounds (3)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
rounds=${2:-3}
ffmpeg=$(command -v ffmpeg)
ffprobe=$(command -v ffprobe)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The caption's three lines of 60 pixels sit at the foot of a 720p or larger picture.
caption_rows=160

# A camera's recording: size, video bit rate.
make_source() {
  local size=$1 rate=$2 out=$3
  "$ffmpeg" -v error -y \
    -f lavfi -i "testsrc2=size=$size:rate=25,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/25/TB" \
    -f lavfi -i "color=c=orange:size=160x120:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -filter_complex "[0:v][1:v]overlay=x='mod(t*200,W-w)':y='(H-h)/2+(H/4)*sin(t)':shortest=1,noise=alls=13:allf=t+u[v]" \
    -map "[v]" -map 2:a -t "$seconds" \
    -c:v libx264 -preset medium -b:v "$rate" -maxrate "$rate" -bufsize "$rate" \
    -x264-params nal-hrd=cbr -g 50 -bf 0 -pix_fmt yuv420p \
    -c:a aac -b:a 64k "$out"
}

video_bytes() {
  "$ffprobe" -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk '{ total += $1 } END { print total }'
}

# "SSIM PSNR" of the copy against the source, over the picture above the caption.
likeness() {
  local copy=$1 source=$2
  "$ffmpeg" -nostats -i "$copy" -i "$source" -lavfi \
    "[0:v]crop=iw:ih-$caption_rows:0:0,split[c1][c2];[1:v]crop=iw:ih-$caption_rows:0:0,split[s1][s2];[c1][s1]ssim;[c2][s2]psnr" \
    -f null - 2>&1 |
    awk '/SSIM Y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^All:/) { split($i, a, ":"); ssim = a[2] } }
         /PSNR y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^average:/) { split($i, a, ":"); psnr = a[2] } }
         END { printf "%.4f %.2f", ssim, psnr }'
}

# The least processor time of the rounds for a run of the program with these options.
caption() {
  local source=$1 out=$2 best="" took
  shift 2
  for _ in $(seq 1 "$rounds"); do
    rm -rf "$out" "$work/overlay_log.txt"
    (cd "$work" && /usr/bin/time -f "%U %S" -o "$work/time.txt" \
      "$root/build/marquill" --jobs 1 --output "$out" "$@" "$source" >/dev/null)
    took=$(awk '{ print $1 + $2 }' "$work/time.txt")
    best=$(awk -v a="$took" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  echo "$best"
}

echo "CPUs: $(nproc), ${seconds}s sources, least of $rounds round(s)"
printf '%-10s %-8s %-13s %10s %10s %10s %8s %8s\n' source rate setting copy/src video/src cpu_s SSIM PSNR
for source_kind in 1280x720:2M 1920x1080:4M; do
  size=${source_kind%%:*}
  rate=${source_kind##*:}
  source="$work/cam_${size}.mp4"
  make_source "$size" "$rate" "$source"
  source_bytes=$(stat -c %s "$source")
  source_video=$(video_bytes "$source")
  for setting in default source; do
    out="$work/out_${size}_$setting"
    options=()
    [ "$setting" = source ] && options=(--size source)
    cpu=$(caption "$source" "$out" "${options[@]}")
    copy="$out/cam_${size}_overlay.mp4"
    read -r ssim psnr <<<"$(likeness "$copy" "$source")"
    printf '%-10s %-8s %-13s %10.3f %10.3f %10.2f %8s %8s\n' "$size" "$rate" "$setting" \
      "$(awk -v c="$(stat -c %s "$copy")" -v s="$source_bytes" 'BEGIN { print c / s }')" \
      "$(awk -v c="$(video_bytes "$copy")" -v s="$source_video" 'BEGIN { print c / s }')" \
      "$cpu" "$ssim" "$psnr"
  done
done
