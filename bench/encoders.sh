#!/usr/bin/env bash
# What each H.264 encoder gives on this machine: first the cost of --encoder auto's trials (the
# same dry run with and without them, least of the rounds), then the same camera-like clips
# captioned by each encoder that passes its trial: wall time and processor time of the run
# (build/marquill with its FFmpeg children), the copies' size over the sources', and SSIM of the
# copy against the source over the picture above the caption. Build first (scripts/test or
# scripts/run).
#   bench/encoders.sh [clips (4)] [seconds per clip (10)] [rounds (3)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
clips=${1:-4}
seconds=${2:-10}
rounds=${3:-3}
program="$root/build/marquill"
ffmpeg=$(command -v ffmpeg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
caption_rows=160

# A 1920x1080 recording as a camera makes it: noise, a moving box, CBR, sound.
mkdir -p "$work/clips"
for i in $(seq 1 "$clips"); do
  "$ffmpeg" -v error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25,noise=alls=13:allf=t+u" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
    -c:v libx264 -preset veryfast -b:v 4M -maxrate 4M -bufsize 4M -g 50 -bf 0 -pix_fmt yuv420p \
    -c:a aac -b:a 64k "$work/clips/cam$i.mp4"
done

# The least wall seconds of the rounds for a run of the program with these options.
least_wall() {
  local best="" took
  for _ in $(seq 1 "$rounds"); do
    rm -rf "$work/out" "$work/overlay_log.txt"
    (cd "$work" && /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$program" "$@" >/dev/null) ||
      true
    took=$(awk '{ print $1 }' "$work/time.txt")
    best=$(awk -v a="$took" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  echo "$best"
}

ssim_of() {
  "$ffmpeg" -nostats -i "$1" -i "$2" -lavfi \
    "[0:v]crop=iw:ih-$caption_rows:0:0[c];[1:v]crop=iw:ih-$caption_rows:0:0[s];[c][s]ssim" \
    -f null - 2>&1 | awk '/SSIM Y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^All:/) { split($i, a, ":"); print a[2] } }'
}

echo "CPUs: $(nproc), $clips clip(s) of ${seconds}s at 1920x1080, least of $rounds round(s)"
plain=$(least_wall --dry-run clips)
tried=$(least_wall --encoder auto --dry-run clips)
echo "trials of --encoder auto: $(awk -v a="$tried" -v b="$plain" 'BEGIN { printf "%.2f", a - b }') s (goal: under 1.5 s)"

printf '%-18s %8s %8s %10s %8s\n' encoder wall_s cpu_s copy/src SSIM
for encoder in libx264 h264_nvenc h264_qsv h264_vaapi h264_videotoolbox h264_amf; do
  if ! (cd "$work" && "$program" --encoder "$encoder" --dry-run clips >/dev/null 2>&1); then
    printf '%-18s %s\n' "$encoder" "fails its trial here"
    continue
  fi
  best="" cpu=""
  for _ in $(seq 1 "$rounds"); do
    rm -rf "$work/out_$encoder" "$work/overlay_log.txt"
    (cd "$work" && /usr/bin/time -f "%e %U %S" -o "$work/time.txt" \
      "$program" --encoder "$encoder" --output "out_$encoder" clips >/dev/null)
    read -r wall user sys <"$work/time.txt"
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$wall
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    fi
  done
  source_bytes=$(du -cb "$work"/clips/*.mp4 | tail -1 | cut -f1)
  copy_bytes=$(du -cb "$work/out_$encoder"/clips/*_overlay.mp4 | tail -1 | cut -f1)
  printf '%-18s %8s %8s %10.3f %8s\n' "$encoder" "$best" "$cpu" \
    "$(awk -v c="$copy_bytes" -v s="$source_bytes" 'BEGIN { print c / s }')" \
    "$(ssim_of "$work/out_$encoder/clips/cam1_overlay.mp4" "$work/clips/cam1.mp4")"
done
