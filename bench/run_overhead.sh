#!/usr/bin/env bash
# What a whole marquill run costs next to the encodes alone, like with like: build/marquill at
# --jobs 1 against the bare encode commands run by hand one after another, and build/marquill at
# --jobs auto against the same encodes run by hand at auto's videos at once and threads (the
# first encodes' threads: the run's last videos may get more). Each encode by hand has its
# clip's caption filter as marquill built it (no metadata passes: the floor a user who knew the
# camera values would pay) and the same empty standard input marquill gives FFmpeg. The four
# take turns for some rounds; the fastest round of each is compared, so that a passing load on
# the machine does not count against one of them. Build first (scripts/test or scripts/run).
#   bench/run_overhead.sh [clips (4)] [seconds per clip (8)] [rounds (3)] [size (1280x720)]
#                         [codec: both, taking turns, or h264 or hevc (both)]
# The figures in docs/performance.md come from
#   bench/run_overhead.sh 16 8 3 1280x720 h264;  bench/run_overhead.sh 16 8 3 1920x1080 h264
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

mkdir "$work/clips"
for i in $(seq 1 "$count"); do
  "$root/build/tools/make_camera_clip" --out "$work/clips/cam$i.mp4" --size "$size" \
    --seconds "$seconds" --codec "$(codec_of "$i")" --audio --name "Cam $i"
done

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { print a - b }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

run_marquill() {
  rm -rf "$work/clips/with_overlay" "$work/overlay_log.txt"
  (cd "$work" && "$root/build/marquill" --jobs "$1" "$work/clips" >/dev/null)
}

# One clip's encode as marquill runs it: clip number, threads ("ffmpeg": FFmpeg's own choice).
encode_one() {
  local i=$1 threads=$2 before=() after=()
  if [ "$threads" != ffmpeg ]; then
    before=(-filter_threads "$threads" -threads "$threads")
    after=(-threads "$threads")
  fi
  "$ffmpeg" "${before[@]}" -i "$work/clips/cam$i.mp4" -vf "$(cat "$work/filter$i")" -c:v libx264 \
    -preset ultrafast -crf 23 "${after[@]}" -c:a copy -strict -2 -y -f mp4 \
    "$work/by_hand/cam$i.mp4" 2>/dev/null </dev/null
}
export -f encode_one
export ffmpeg work

# The encodes by hand, n at once at the threads given.
encodes_alone() {
  rm -rf "$work/by_hand"
  mkdir "$work/by_hand"
  seq 1 "$count" | xargs -P "$1" -I{} bash -c "encode_one {} $2"
}

# A first run warms the caches and gives each clip's caption filter, as marquill builds it, and
# auto's plan. The folder's order need not be that of the names: each filter goes with the clip
# named in the lines before it.
run_marquill auto
awk '/\] Processing: cam[0-9]+\.mp4$/ { sub(/.*Processing: cam/, ""); sub(/\.mp4$/, ""); clip = $0 }
     /\] Video filter: / { sub(/^\[[^]]*\] Video filter: /, ""); print > (dir "/filter" clip) }' \
  dir="$work" "$work/overlay_log.txt"
for i in $(seq 1 "$count"); do
  [ -s "$work/filter$i" ] || { echo "marquill logged no caption filter for cam$i.mp4" >&2; exit 1; }
done
plan=$(sed -n 's/^\[[^]]*\] Videos at once: //p' "$work/overlay_log.txt" | tail -n 1)
auto_n=${plan%% *}
auto_t=$(sed -n 's/.*FFmpeg threads \([0-9]*\) each.*/\1/p' <<<"$plan")
auto_t=${auto_t:-ffmpeg}

serial_alone="" serial_marquill="" auto_alone="" auto_marquill=""
for round in $(seq 1 "$rounds"); do
  start=$(now); encodes_alone 1 ffmpeg; serial_alone=$(least "$(since "$start")" "$serial_alone")
  start=$(now); run_marquill 1; serial_marquill=$(least "$(since "$start")" "$serial_marquill")
  start=$(now); encodes_alone "$auto_n" "$auto_t"; auto_alone=$(least "$(since "$start")" "$auto_alone")
  start=$(now); run_marquill auto; auto_marquill=$(least "$(since "$start")" "$auto_marquill")
done

printf 'clips: %d x %ss %s, codec %s, with audio, %d CPUs, best of %d rounds\n' \
  "$count" "$seconds" "$size" "$codecs" "$(nproc)" "$rounds"
printf -- '--jobs 1: encodes alone one after another %.3f s, marquill %.3f s, ratio %.3f\n' \
  "$serial_alone" "$serial_marquill" "$(awk -v m="$serial_marquill" -v e="$serial_alone" 'BEGIN { print m / e }')"
printf -- 'auto (%s at once, %s threads): encodes alone %.3f s, marquill %.3f s, ratio %.3f\n' \
  "$auto_n" "$auto_t" "$auto_alone" "$auto_marquill" \
  "$(awk -v m="$auto_marquill" -v e="$auto_alone" 'BEGIN { print m / e }')"
