#!/usr/bin/env bash
# What a second run over a folder already captioned costs: every video is skipped once its copy
# is found whole and made from the source as it is (its length and a digest of its movie box and
# last 64 KiB, read from the source). The folder is captioned once, then run again for some
# rounds; the fastest round is given, per video. Build first (scripts/test or scripts/run).
#   bench/rerun.sh [clips (200)] [seconds per clip (2)] [rounds (5)] [marquill (build/marquill)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-200}
seconds=${2:-2}
rounds=${3:-5}
marquill=${4:-$root/build/marquill}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/footage"
for ((i = 0; i < count; i++)); do
  "$root/build/tools/make_camera_clip" --seconds "$seconds" --size 640x360 --noise 10 \
    --out "$work/footage/clip$i.mp4" >/dev/null
done
(cd "$work" && "$marquill" "$work/footage" >/dev/null)

best=
for ((round = 0; round < rounds; round++)); do
  start=$(date +%s%N)
  (cd "$work" && "$marquill" "$work/footage" >/dev/null)
  took=$(($(date +%s%N) - start))
  if [[ -z $best ]] || ((took < best)); then best=$took; fi
done
skipped=$(grep -c "Skipping clip" "$work/overlay_log.txt" || true)
printf '%d videos, %d skips over %d reruns: fastest rerun %d ms, %d.%02d ms per video, %d CPUs\n' \
  "$count" "$skipped" "$rounds" $((best / 1000000)) $((best / count / 1000000)) \
  $((best / count / 10000 % 100)) "$(nproc)"
