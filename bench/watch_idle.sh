#!/usr/bin/env bash
# What a watcher costs while nothing arrives: build/marquill --watch on a tree of folders whose
# clips it has captioned in its first pass, then left alone. Prints the processor time (user and
# system, as the scheduler counts it) it used over the idle span, and its resident memory after
# the first pass and at the end. Build first (scripts/test or scripts/run). The goal: under 0.5 s
# of processor time over 60 s, and no more memory than after the first pass.
#   bench/watch_idle.sh [idle seconds (60)] [folders (50)] [clips (4)]
# The figure in the README comes from
#   taskset -c 0-7 bench/watch_idle.sh 60 50 4
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
idle=${1:-60}
folders=${2:-50}
clips=${3:-4}
work=$(mktemp -d)
watcher=
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/tree"
"$root/build/tools/make_camera_clip" --out "$work/clip.mp4" --seconds 1 >/dev/null
for f in $(seq 1 "$folders"); do mkdir -p "$work/tree/site$((f % 5))/camera$f"; done
for c in $(seq 1 "$clips"); do cp "$work/clip.mp4" "$work/tree/site0/camera5/clip$c.mp4"; done

(cd "$work" && XDG_STATE_HOME="$work/state" exec "$root/build/marquill" --watch --settle 1 \
  "$work/tree" >"$work/console.txt" 2>&1 </dev/null) &
watcher=$!
for _ in $(seq 600); do
  [ "$(grep -c "Created: " "$work/console.txt" || true)" -ge "$clips" ] && break
  sleep 0.1
done
[ "$(grep -c "Created: " "$work/console.txt" || true)" -ge "$clips" ] ||
  { cat "$work/console.txt"; echo "the first pass did not finish" >&2; exit 1; }
sleep 2  # the first pass's last entries and the look at its copies

# Nanoseconds on a CPU, summed over the program's threads, as the scheduler counts them: finer
# than the clock ticks of /proc/PID/stat.
cpu_ns() { cat /proc/"$watcher"/task/*/schedstat | awk '{ sum += $1 } END { print sum }'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$watcher/status"; }
cpu_before=$(cpu_ns)
rss_before=$(rss_kib)
sleep "$idle"
cpu_after=$(cpu_ns)
rss_after=$(rss_kib)
echo "CPUs: $(nproc) of $(nproc --all); idle for $idle s, watching $(find "$work/tree" -type d | wc -l) folder(s)"
awk -v a="$cpu_before" -v b="$cpu_after" \
  'BEGIN { printf "processor time while idle: %.4f s\n", (b - a) / 1e9 }'
echo "resident memory: $rss_before KiB after the first pass, $rss_after KiB at the end"
