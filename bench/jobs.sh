#!/usr/bin/env bash
# Throughput of one run with several videos at once, against the floor and against the same
# encodes run by hand. The same folder of clips is captioned by build/marquill with --jobs N for a
# few N up to twice the CPUs and with --jobs auto, and by the bare encode commands (the caption
# filters as marquill built them) run by hand with xargs, n at once at t threads each, for a few
# n and t, auto's own n among them. The floor is the least processor time one encode takes, at
# one thread, times the clips, over the CPUs: no way of running them can beat it. Each
# configuration is printed with its median time over the rounds, taken in alternating order so
# that a load passing on the machine falls on all alike, its throughput over --jobs 1 (higher is
# better) and its time over the floor (lower is better); last, auto against the best fixed N and
# the best by hand. Run it under taskset to measure a smaller machine. Build first (scripts/test).
#   bench/jobs.sh [sets (360p,720p-h264,1080p-h264)] [clips (16)] [rounds (3)]
# Sets: 360p, 720p-h264, 720p-hevc, 1080p-h264, 1080p-hevc; all 8 s clips with picture noise 6.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sets=${1:-360p,720p-h264,1080p-h264}
count=${2:-16}
rounds=${3:-3}
cpus=$(nproc)
marquill="$root/build/marquill"
ffmpeg="$root/linux/ffmpeg"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "real user system" of the command, in seconds, its children included.
timed() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1
}

# One clip's encode as marquill would run it: clip number, threads ("ffmpeg": FFmpeg's own).
encode_one() {
  local i=$1 threads=$2 before=() after=()
  if [ "$threads" != ffmpeg ]; then
    before=(-filter_threads "$threads" -threads "$threads")
    after=(-threads "$threads")
  fi
  "$ffmpeg" -nostdin "${before[@]}" -i "$work/clips/cam$i.mp4" -vf "$(cat "$work/filter$i")" \
    -c:v libx264 -preset ultrafast -crf 23 "${after[@]}" -c:a copy -strict -2 -y -f mp4 \
    "$work/by_hand/cam$i.mp4" 2>/dev/null
}
export -f encode_one
export ffmpeg work

clear_copies() { rm -rf "$work/clips/with_overlay" "$work/by_hand"; mkdir "$work/by_hand"; }
jobs_run() { clear_copies; (cd "$work/log" && "$marquill" --jobs "$1" "$work/clips"); }
by_hand() {
  clear_copies
  seq 1 "$count" | xargs -P "$1" -I{} bash -c "encode_one {} $2"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

half=$(((cpus + 1) / 2))
for set in ${sets//,/ }; do
  case "$set" in
    360p) size=640x360 codec=h264 ;;
    720p-h264 | 720p-hevc) size=1280x720 codec=${set#*-} ;;
    1080p-h264 | 1080p-hevc) size=1920x1080 codec=${set#*-} ;;
    *) echo "unknown set $set" >&2; exit 2 ;;
  esac
  rm -rf "$work/clips" "$work/log" "$work/times"
  mkdir -p "$work/clips" "$work/log" "$work/times"
  for i in $(seq 1 "$count"); do
    "$root/build/tools/make_camera_clip" --out "$work/clips/cam$i.mp4" --size "$size" \
      --seconds 8 --noise 6 --codec "$codec" --audio --name "Cam $i" >/dev/null
  done
  # A first run warms the caches and gives the caption filters; a run over one clip, alone, the
  # clip's name with its filter, since the folder's order need not be that of the names.
  jobs_run auto >/dev/null
  plan=$(sed -n 's/^\[[^]]*\] Videos at once: //p' "$work/log/overlay_log.txt" | tail -n 1)
  auto_n=${plan%% *}
  auto_t=$(sed -n 's/.*FFmpeg threads \([0-9]*\) each.*/\1/p' <<<"$plan")
  awk '/\] Processing: cam[0-9]+\.mp4$/ { sub(/.*Processing: cam/, ""); sub(/\.mp4$/, ""); clip = $0 }
       /\] Video filter: / { sub(/^\[[^]]*\] Video filter: /, ""); print > (dir "/filter" clip) }' \
    dir="$work" "$work/log/overlay_log.txt"
  clear_copies
  # The least of three, as a passing load only ever adds to it.
  one=""
  for _ in 1 2 3; do
    read -r _ user system < <(timed bash -c "encode_one 1 1")
    one=$(awk -v u="$user" -v s="$system" -v l="$one" 'BEGIN { t = u + s; print (l == "" || t < l) ? t : l }')
  done
  floor=$(awk -v one="$one" -v n="$count" -v c="$cpus" 'BEGIN { print one * n / c }')

  configs=("jobs 1" "jobs $half" "jobs $cpus" "jobs $((cpus + half))" "jobs $((2 * cpus))"
           "jobs auto" "hand $cpus 1" "hand $((cpus + half)) 1" "hand $((2 * cpus)) 1" "hand $half 2"
           "hand $auto_n ${auto_t:-1}" "hand $cpus ffmpeg" "hand $((2 * cpus)) ffmpeg")
  mapfile -t configs < <(printf '%s\n' "${configs[@]}" | awk '!seen[$0]++')
  for round in $(seq 1 "$rounds"); do
    order=("${configs[@]}")
    if ((round % 2 == 0)); then mapfile -t order < <(printf '%s\n' "${configs[@]}" | tac); fi
    for config in "${order[@]}"; do
      read -r kind a b <<<"$config"
      if [ "$kind" = jobs ]; then t=$(timed jobs_run "$a" | cut -d' ' -f1)
      else t=$(timed by_hand "$a" "$b" | cut -d' ' -f1); fi
      echo "$t" >>"$work/times/${config// /_}"
    done
  done

  echo "== $count clips of 8 s, $size, $codec, $cpus CPUs, median of $rounds rounds"
  printf 'floor: %.2f s (one encode at one thread: %.2f s of CPU)\n' "$floor" "$one"
  base=$(median <"$work/times/jobs_1")
  for config in "${configs[@]}"; do
    read -r kind a b <<<"$config"
    t=$(median <"$work/times/${config// /_}")
    if [ "$kind" = jobs ]; then label="--jobs $a"; else label="by hand, $a at once, $b threads"; fi
    [ "$config" = "jobs auto" ] && label="--jobs auto ($auto_n at once, ${auto_t:-FFmpeg} threads)"
    printf '%-44s %7.2f s  %5.2f over --jobs 1  %5.2f of the floor\n' "$label" "$t" \
      "$(awk -v b="$base" -v t="$t" 'BEGIN { print b / t }')" \
      "$(awk -v f="$floor" -v t="$t" 'BEGIN { print t / f }')"
    [ "$config" = "jobs auto" ] && kind=auto
    echo "$kind $t" >>"$work/times/summary"
  done
  auto=$(median <"$work/times/jobs_auto")
  awk -v auto="$auto" '$1 == "jobs" && (!j || $2 < j) { j = $2 } $1 == "hand" && (!h || $2 < h) { h = $2 }
    END { printf "auto: %.3f of the best --jobs N, %.3f of the best by hand (time over time)\n",
          auto / j, auto / h }' "$work/times/summary"
done
