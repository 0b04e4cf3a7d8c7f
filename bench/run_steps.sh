#!/usr/bin/env bash
# Where a whole run's time goes outside its encodes: one run of build/marquill over a folder of
# clips, traced by strace for the calls that mark its steps only (the starts and ends of
# processes, the flushes to disk, the renames), so that the trace itself barely slows the run.
# An encode counts from FFmpeg's start to the moment the program has reaped it, as a shell
# running the encodes alone would wait for it; the run's time that no encode covers is the
# program's own. Each video's worker is told apart by the thread that starts its FFmpeg: what it
# flushes before (the claim note) and after (the copy, the folder) is its video's.
# Build first (scripts/test or scripts/run). MARQUILL names another build of the program inside
# build/ (so that it still takes the source tree's layout), to compare one tree with another.
#   bench/run_steps.sh [clips (4)] [seconds per clip (8)] [size (1280x720)] [codec (h264)]
#                      [jobs (1)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
count=${1:-4}
seconds=${2:-8}
size=${3:-1280x720}
codec=${4:-h264}
jobs=${5:-1}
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
  (cd "$work" && "$@" "$marquill" --jobs "$jobs" "$work/clips" >/dev/null)
}

# A first run warms the caches, as the encodes alone would find them.
run_marquill
run_marquill strace --seccomp-bpf -f -ttt -T -o "$work/trace.txt" \
  -e trace=clone,execve,exit_group,wait4,fsync,renameat2,sync_file_range

awk -v count="$count" '
  function at() { return $2 + 0 }
  function took() { match($0, /<[0-9.]+>$/); return substr($0, RSTART + 1, RLENGTH - 2) + 0 }
  function returned() { match($0, / = [0-9]+ </); return substr($0, RSTART + 3, RLENGTH - 5) }
  NR == 1 { main = $1; start = at(); next }
  /clone/ && / = [0-9]+ </ { spawner[returned()] = $1; next }
  /execve\(/ && /"-version"/ { check = $1; check_start = at(); next }
  /execve\(/ && /"-vf"/ {
    n++; video[$1] = n; began[n] = at(); worker[spawner[$1]] = n; next
  }
  /exit_group/ && $1 == check { check_end = at(); next }
  /exit_group/ && $1 == main { end = at(); next }
  /wait4/ && / = [0-9]+ </ { pid = returned(); if (pid in video) reaped[video[pid]] = at(); next }
  /sync_file_range/ { ahead++; ahead_ms += took() * 1000; next }
  /fsync/ && / = 0 </ {
    v = ($1 in worker) ? worker[$1] : 0
    if (v && (v in reaped)) {
      if (flushes[v]++ == 0) copy_ms[v] = took() * 1000; else folder_ms[v] += took() * 1000
      done_at[v] = at() + took()
    } else {
      early_ms[$1] += took() * 1000
    }
    next
  }
  END {
    if (n != count) { printf "traced %d encodes of %d clips\n", n, count; exit 1 }
    covered = 0; reach = 0
    for (i = 1; i <= n; i++) {
      from = began[i] > reach ? began[i] : reach
      if (reaped[i] > from) covered += reaped[i] - from
      if (reaped[i] > reach) reach = reaped[i]
      encodes += reaped[i] - began[i]
    }
    for (t in worker) note_ms[worker[t]] = early_ms[t]
    total = end - start
    printf "run %.3f s, encodes %.3f s (%.3f s of the run with one or more), outside them %.0f ms (%.1f%%)\n",
           total, encodes, covered, (total - covered) * 1000, 100 * (total - covered) / covered
    printf "  start to first encode: %.1f ms\n", (began[1] - start) * 1000
    if (check_start) printf "  FFmpeg version asked: %.1f ms, from %.1f ms after the start\n",
                            (check_end - check_start) * 1000, (check_start - start) * 1000
    for (i = 1; i <= n; i++) {
      next_at = i < n ? began[i + 1] : end
      printf "  encode %d: claim note flushed %.1f ms before it; next encode %.1f ms after it; " \
             "copy done %.1f ms after it (copy flushed %.1f, folder %.1f)\n",
             i, note_ms[i], (next_at - reaped[i]) * 1000, (done_at[i] - reaped[i]) * 1000,
             copy_ms[i], folder_ms[i]
    }
    printf "  write-back started %d times during the encodes, %.1f ms in all\n", ahead, ahead_ms
  }' "$work/trace.txt"
