#!/usr/bin/env bash
# What a whole marquill run costs next to the encodes alone: the same folder of clips, H.264 and
# HEVC taking turns, is captioned by build/marquill and by the bare encode commands run by hand
# with each clip's caption filter as marquill built it (no metadata passes: the floor a user who
# knew the camera values would pay), with the same empty standard input marquill gives FFmpeg.
# The two take turns for some rounds; the fastest round of each is compared, so that a passing
# load on the machine does not count against either. Build first (scripts/test or scripts/run).
#   bench/run_overhead.sh [clips (4)] [seconds per clip (8)] [rounds (3)] [size (1280x720)]
#                         [codec: both, taking turns, or h264 or hevc (both)]
# The figures in the README come from
#   bench/run_overhead.sh 4 8 3 1280x720 h264;  bench/run_overhead.sh 4 8 3 1280x720 hevc
#   bench/run_overhead.sh 2 30 2 1920x1080 h264; bench/run_overhead.sh 2 30 2 1920x1080 hevc
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-4}
seconds=${2:-8}
rounds=${3:-3}
size=${4:-1280x720}
codecs=${5:-both}
ffmpeg="$root/linux/ffmpeg"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

codec_of() {
  case "$codecs" in
    both) if (($1 % 2)); then echo h264; else echo hevc; fi ;;
    *) echo "$codecs" ;;
  esac
}
# marquill takes a folder's files in the order the folder gives them, which need not be the
# order of these names, so the caption filters read back from its log below may pair with other
# clips than their own; a caption's cost does not depend on which clip it is drawn on.
clip_name() { printf 'cam%02d.mp4' "$1"; }

mkdir "$work/clips"
for i in $(seq 1 "$count"); do
  "$root/build/tools/make_camera_clip" --out "$work/clips/$(clip_name "$i")" --size "$size" \
    --seconds "$seconds" --codec "$(codec_of "$i")" --audio --name "Cam $i"
done

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { print a - b }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

run_marquill() {
  rm -rf "$work/clips/with_overlay" "$work/overlay_log.txt"
  (cd "$work" && "$root/build/marquill" "$work/clips" >/dev/null)
}

encodes_alone() {
  rm -rf "$work/by_hand"
  mkdir "$work/by_hand"
  for i in $(seq 1 "$count"); do
    "$ffmpeg" -i "$work/clips/$(clip_name "$i")" -vf "${filters[$((i - 1))]}" -c:v libx264 \
      -preset ultrafast -crf 23 -c:a copy -strict -2 -y -f mp4 "$work/by_hand/$(clip_name "$i")" \
      2>"$work/by_hand/errors.txt" </dev/null
  done
}

# A first run warms the caches and gives each clip's caption filter, as marquill builds it, in
# the order of the clips.
run_marquill
mapfile -t filters < <(sed -n 's/^\[[^]]*\] Video filter: //p' "$work/overlay_log.txt")
[ "${#filters[@]}" -eq "$count" ] || {
  echo "marquill logged ${#filters[@]} caption filters for $count clips" >&2
  exit 1
}

best_alone=""
best_marquill=""
for round in $(seq 1 "$rounds"); do
  start=$(now); encodes_alone; best_alone=$(least "$(since "$start")" "$best_alone")
  start=$(now); run_marquill; best_marquill=$(least "$(since "$start")" "$best_marquill")
done

printf 'clips: %d x %ss %s, codec %s, with audio, best of %d rounds\n' \
  "$count" "$seconds" "$size" "$codecs" "$rounds"
printf 'encodes alone: %.3f s\nmarquill:      %.3f s\n' "$best_alone" "$best_marquill"
awk -v m="$best_marquill" -v e="$best_alone" \
  'BEGIN { printf "ratio:         %.3f (marquill / encodes alone)\n", m / e }'
