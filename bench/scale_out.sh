#!/usr/bin/env bash
# One run against several runs at once on the same folder of clips: how long each takes, and how
# many encodes each of the runs did. The runs split the folder between them through the claim
# each takes on a video. Build first (scripts/test or scripts/run).
#   bench/scale_out.sh [clips (8)] [seconds per clip (8)] [runs at once (2)] [size (1280x720)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-8}
seconds=${2:-8}
runs=${3:-2}
size=${4:-1280x720}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/clips" "$work/one"
for r in $(seq 1 "$runs"); do mkdir "$work/run$r"; done
for i in $(seq 1 "$count"); do
  "$root/build/tools/make_camera_clip" --out "$work/clips/cam$i.mp4" --size "$size" \
    --seconds "$seconds" --name "Cam $i" >/dev/null
done

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.1f", a - b }'; }
encodes() { grep -c '] Created: ' "$1" || true; }

start=$(now)
(cd "$work/one" && "$root/build/marquill" "$work/clips" >/dev/null)
echo "one run:  $(since "$start") s, $(encodes "$work/one/overlay_log.txt") encodes"

rm -rf "$work/clips/with_overlay"
start=$(now)
parallel --will-cite -j"$runs" "cd $work/{} && $root/build/marquill $work/clips >/dev/null" \
  ::: $(for r in $(seq 1 "$runs"); do echo "run$r"; done)
elapsed=$(since "$start")
done_by=$(for r in $(seq 1 "$runs"); do encodes "$work/run$r/overlay_log.txt"; done | paste -sd' ')
echo "$runs runs: $elapsed s, encodes by each: $done_by"
