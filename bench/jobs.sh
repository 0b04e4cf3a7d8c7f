#!/usr/bin/env bash
# Throughput of one run with several videos at once: the same folder of clips captioned by
# build/marquill with --jobs 1, with each N up to twice the CPUs, with --jobs auto, and by GNU
# parallel running that many separate runs (one video at a time each) that share the folder.
# Prints each time and its throughput over --jobs 1 (higher is better), and, first, how many
# cores one encode keeps busy at the set's frame size: user and system time over wall time of a
# run over one clip, which is what "auto" builds on. The fastest of the rounds counts, so that a
# passing load on the machine does not count against one setting. Build first (scripts/test or
# scripts/run).
#   bench/jobs.sh [sets (360p,720p-h264,720p-hevc,1080p-h264,1080p-hevc)] [clips (8)] [rounds (2)]
# 360p is 8 s clips at 640x360, 720p 8 s at 1280x720, 1080p 10 s at 1920x1080.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sets=${1:-360p,720p-h264,720p-hevc,1080p-h264,1080p-hevc}
count=${2:-8}
rounds=${3:-2}
cpus=$(nproc)
marquill="$root/build/marquill"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

least() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
ratio() { awk -v base="$1" -v t="$2" 'BEGIN { printf "%.2f", base / t }'; }

# "real user system" of the command, in seconds, its children included.
timed() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1
}

clear_copies() { rm -rf "$work/clips/with_overlay" "$work/one/with_overlay"; }
jobs_run() { clear_copies; (cd "$work/log" && "$marquill" --jobs "$1" "$work/clips"); }
parallel_runs() {
  clear_copies
  parallel --will-cite -j"$1" "cd $work/log && $marquill --jobs 1 $work/clips" ::: $(seq 1 "$1")
}

# The fastest wall time of the rounds.
best_of() {
  local best="" t
  for _ in $(seq 1 "$rounds"); do
    t=$(timed "$@" | cut -d' ' -f1)
    best=$(least "$t" "$best")
  done
  echo "$best"
}

for set in ${sets//,/ }; do
  case "$set" in
    360p) size=640x360 seconds=8 codec=h264 ;;
    720p-h264 | 720p-hevc) size=1280x720 seconds=8 codec=${set#*-} ;;
    1080p-h264 | 1080p-hevc) size=1920x1080 seconds=10 codec=${set#*-} ;;
    *) echo "unknown set $set" >&2; exit 2 ;;
  esac
  rm -rf "$work/clips" "$work/one" "$work/log"
  mkdir -p "$work/clips" "$work/one" "$work/log"
  for i in $(seq 1 "$count"); do
    "$root/build/tools/make_camera_clip" --out "$work/clips/cam$i.mp4" --size "$size" \
      --seconds "$seconds" --codec "$codec" --audio --name "Cam $i" >/dev/null
  done
  cp "$work/clips/cam1.mp4" "$work/one/"
  read -r real user system < <(timed bash -c "cd '$work/log' && '$marquill' --jobs 1 '$work/one'")
  echo "== $count clips of ${seconds} s, $size, $codec, $cpus CPUs, best of $rounds rounds"
  awk -v r="$real" -v u="$user" -v s="$system" \
    'BEGIN { printf "one encode keeps %.2f cores busy\n", (u + s) / r }'

  base=$(best_of jobs_run 1)
  printf '%-22s %7.1f s  1.00\n' "--jobs 1" "$base"
  for n in $(seq 2 $((2 * cpus))); do
    t=$(best_of jobs_run "$n")
    printf '%-22s %7.1f s  %s\n' "--jobs $n" "$t" "$(ratio "$base" "$t")"
  done
  t=$(best_of jobs_run auto)
  chosen=$(sed -n 's/^\[[^]]*\] Videos at once: //p' "$work/log/overlay_log.txt" | tail -n 1)
  printf '%-22s %7.1f s  %s  (%s)\n' "--jobs auto" "$t" "$(ratio "$base" "$t")" "$chosen"
  for n in $(seq 2 $((2 * cpus))); do
    t=$(best_of parallel_runs "$n")
    printf '%-22s %7.1f s  %s\n' "parallel, $n runs" "$t" "$(ratio "$base" "$t")"
  done
done
