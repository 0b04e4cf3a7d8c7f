#!/usr/bin/env bash
# How much time marquill adds to FFmpeg's own: the same folder of clips is captioned by
# build/marquill and by the same FFmpeg commands (probe, extraction, encode) run by hand in one
# loop (with the same empty standard input marquill gives them), in alternating rounds; the fastest round of each is compared, so that a passing load on
# the machine does not count against either. Build first (scripts/test or scripts/run).
#   bench/run_overhead.sh [clips (4)] [seconds per clip (10)] [rounds (3)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-4}
seconds=${2:-10}
rounds=${3:-3}
ffmpeg="$root/linux/ffmpeg"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/clips"
for i in $(seq 1 "$count"); do
  "$root/build/tools/make_camera_clip" --out "$work/clips/cam$i.mp4" --size 1280x720 \
    --seconds "$seconds" --audio --name "Cam $i"
done

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { print a - b }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

run_marquill() {
  rm -rf "$work/clips/with_overlay" "$work/overlay_log.txt"
  (cd "$work" && "$root/build/marquill" "$work/clips" >/dev/null)
}

run_by_hand() {
  rm -rf "$work/by_hand"
  mkdir "$work/by_hand"
  for i in $(seq 1 "$count"); do
    local clip="$work/clips/cam$i.mp4"
    "$ffmpeg" -i "$clip" -c:v copy -bsf:v h264_mp4toannexb -f h264 -frames:v 1 - 2>/dev/null >/dev/null </dev/null
    "$ffmpeg" -i "$clip" -c:v copy -bsf:v h264_mp4toannexb -f h264 - 2>/dev/null >/dev/null </dev/null
    "$ffmpeg" -i "$clip" -vf "${filters[$((i - 1))]}" -c:v libx264 -preset ultrafast -crf 23 \
      -c:a copy -strict -2 -y -f mp4 "$work/by_hand/cam$i.mp4" 2>"$work/by_hand/errors.txt" </dev/null
  done
}

# A first run warms the caches and gives each clip's caption filter, as marquill builds it.
run_marquill
mapfile -t filters < <(sed -n 's/^\[[^]]*\] Video filter: //p' "$work/overlay_log.txt")

best_by_hand=""
best_marquill=""
for round in $(seq 1 "$rounds"); do
  start=$(now); run_by_hand; best_by_hand=$(least "$(since "$start")" "$best_by_hand")
  start=$(now); run_marquill; best_marquill=$(least "$(since "$start")" "$best_marquill")
done

printf 'clips: %d x %ss 1280x720 H.264 with audio, best of %d rounds\n' "$count" "$seconds" "$rounds"
printf 'FFmpeg by hand: %.3f s\nmarquill:       %.3f s\n' "$best_by_hand" "$best_marquill"
awk -v m="$best_marquill" -v h="$best_by_hand" \
  'BEGIN { printf "overhead:       %+.2f %%\n", (m / h - 1) * 100 }'
