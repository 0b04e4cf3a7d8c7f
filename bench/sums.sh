#!/usr/bin/env bash
# What the SHA-256 sums of the record table (with_overlay/captions.csv) cost next to the encodes:
# a folder of clips is captioned by build/marquill for some rounds, and each source and copy is
# summed as a run sums them (build/bench/sha256_bench). A run sums the source on a thread of its
# own while FFmpeg encodes and the copy after it. Both sides are counted in processor time (user
# and system, the run's with its FFmpeg children), which a loaded machine does not inflate as it
# does the wall clock: the figure is the share of the run's work that the sums add. The cheapest
# round counts.
# Build first (scripts/test or scripts/run).
#   bench/sums.sh [clips (4)] [seconds per clip (8)] [rounds (2)] [size (1280x720)] [codec (h264)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-4}
seconds=${2:-8}
rounds=${3:-2}
size=${4:-1280x720}
codec=${5:-h264}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/clips"
for i in $(seq 1 "$count"); do
  "$root/build/tools/make_camera_clip" --out "$work/clips/$(printf 'cam%02d.mp4' "$i")" \
    --size "$size" --seconds "$seconds" --codec "$codec" --audio --name "Cam $i" >/dev/null
done

best=""
for _ in $(seq 1 "$rounds"); do
  rm -rf "$work/clips/with_overlay" "$work/overlay_log.txt"
  (cd "$work" && /usr/bin/time -f "%U %S" -o "$work/time.txt" \
    "$root/build/marquill" --jobs 1 "$work/clips" >/dev/null)
  took=$(awk '{ print $1 + $2 }' "$work/time.txt")
  best=$(awk -v a="$took" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
sums=$("$root/build/bench/sha256_bench" "$work"/clips/*.mp4 "$work"/clips/with_overlay/*.mp4)
sum_seconds=$(echo "$sums" | awk '{ print $4 }')
echo "clips: $count x ${seconds}s $size $codec, sources $(du -cb "$work"/clips/*.mp4 | tail -1 | cut -f1) bytes, copies $(du -cb "$work"/clips/with_overlay/*.mp4 | tail -1 | cut -f1) bytes"
echo "run, processor time (least of $rounds): ${best}s"
echo "sums of sources and copies: $sums"
awk -v s="$sum_seconds" -v r="$best" 'BEGIN { printf "sums / run: %.2f %%\n", 100 * s / r }'
