#!/usr/bin/env bash
# Where a whole run's time goes outside its encodes: one run of build/marquill over a folder of
# clips, traced by strace for the calls that mark its steps only (the starts and ends of
# processes, the flushes to disk, the renames), so that the trace itself barely slows the run.
# An encode counts from FFmpeg's start to the moment the program has reaped it, as a shell
# running the encodes alone would wait for it; everything else is the program's own.
# Build first (scripts/test or scripts/run). MARQUILL names another build of the program inside
# build/ (so that it still takes the source tree's layout), to compare one tree with another.
#   bench/run_steps.sh [clips (4)] [seconds per clip (8)] [size (1280x720)] [codec (h264)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-4}
seconds=${2:-8}
size=${3:-1280x720}
codec=${4:-h264}
marquill=${MARQUILL:-$root/build/marquill}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/clips"
for i in $(seq 1 "$count"); do
  "$root/build/tools/make_camera_clip" --out "$work/clips/$(printf 'cam%02d.mp4' "$i")" \
    --size "$size" --seconds "$seconds" --codec "$codec" --audio --name "Cam $i"
done

run_marquill() {
  rm -rf "$work/clips/with_overlay" "$work/overlay_log.txt"
  (cd "$work" && "$@" "$marquill" "$work/clips" >/dev/null)
}

# A first run warms the caches, as the encodes alone would find them.
run_marquill
run_marquill strace --seccomp-bpf -f -ttt -T -o "$work/trace.txt" \
  -e trace=execve,exit_group,wait4,fsync,renameat2,sync_file_range

awk -v count="$count" '
  function at() { return $2 + 0 }
  function took() { match($0, /<[0-9.]+>$/); return substr($0, RSTART + 1, RLENGTH - 2) + 0 }
  NR == 1 { main = $1; start = at(); next }
  /execve\(/ && /"-version"/ { check = $1; check_start = at(); next }
  /execve\(/ && /"-vf"/ { n++; video[$1] = n; began[n] = at(); next }
  /exit_group/ && $1 == check { check_end = at(); next }
  /exit_group/ && $1 == main { end = at(); next }
  $1 == main && /wait4/ && / = [0-9]+ </ {
    match($0, / = [0-9]+ </); pid = substr($0, RSTART + 3, RLENGTH - 5)
    if (pid in video) reaped[video[pid]] = at()
    next
  }
  $1 == main && /sync_file_range/ { ahead++; ahead_ms += took() * 1000; next }
  $1 == main && /fsync\(/ {
    if (!(n in flushes)) flushes[n] = 0
    if (flushes[n]++ == 0) copy_ms[n] = took() * 1000; else folder_ms[n] += took() * 1000
    next
  }
  END {
    if (n != count) { printf "traced %d encodes of %d clips\n", n, count; exit 1 }
    for (i = 1; i <= n; i++) encodes += reaped[i] - began[i]
    total = end - start
    printf "run %.3f s, encodes %.3f s, outside them %.0f ms (%.1f%%)\n", total, encodes,
           (total - encodes) * 1000, 100 * (total - encodes) / encodes
    printf "  start to first encode: %.1f ms\n", (began[1] - start) * 1000
    if (check_start) printf "  FFmpeg check: %.1f ms, from %.1f ms after the start\n",
                            (check_end - check_start) * 1000, (check_start - start) * 1000
    for (i = 1; i <= n; i++) {
      next_at = i < n ? began[i + 1] : end
      gap = (next_at - reaped[i]) * 1000
      printf "  after encode %d: %.1f ms: copy flushed %.1f, folder flushed %.1f, the rest %.1f\n",
             i, gap, copy_ms[i], folder_ms[i], gap - copy_ms[i] - folder_ms[i]
    }
    printf "  write-back started %d times during the encodes, %.1f ms in all\n", ahead, ahead_ms
  }' "$work/trace.txt"
