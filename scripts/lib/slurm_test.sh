#!/usr/bin/env bash
# The job-array recipe (examples/slurm/marquill-array.sh) on a real one-node Slurm cluster. Three
# tasks over one folder of six clips caption each video exactly once, each task held to the one
# CPU it asked for. Then a longer clip joins the folder, two tasks run, and the one that encodes
# it is cancelled mid-encode: the other names it as the claim's holder, it leaves nothing behind,
# and the array run once more captions the video. Needs root, as the cluster does. The argument
# is the build folder (build unless given).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cluster="$root/scripts/lib/slurm_cluster.sh"
recipe="$root/examples/slurm/marquill-array.sh"
# A state folder and ports of the test's own, apart from a cluster started by hand or the
# machine's own Slurm.
export MARQUILL_SLURM_STATE=/tmp/marquill-slurm-test
export MARQUILL_SLURM_PORT=${MARQUILL_SLURM_PORT:-16817}
export SLURM_CONF=$MARQUILL_SLURM_STATE/slurm.conf
work=$(mktemp -d)
footage=$work/footage
copies=$footage/with_overlay
host=$(hostname)

fail() { echo "slurm test: $*" >&2; exit 1; }

make_clips() {
  for i in 1 2 3 4 5 6; do
    "$build/tools/make_camera_clip" --out "$footage/cam$i.mp4" --seconds 1 --rate 25 \
      --name "Cam $i" --time $((1700000000 + i * 3600)) >/dev/null
  done
}

# Long enough to hold whatever the test looks at while its encode is stopped.
make_long_clip() {
  "$build/tools/make_camera_clip" --out "$work/long.mp4" --seconds 40 --rate 25 --size 640x360 \
    --name "Long" >/dev/null
}

# Submits the recipe as an array of one-CPU tasks (three unless given) and prints its job id.
run_array() {
  sbatch --parsable --array=1-"${1:-3}" --cpus-per-task=1 --output="$work/out/%A_%a.out" \
    --export="ALL,MARQUILL=$program,MARQUILL_LOGS=$work/logs" "$recipe" "$footage"
}

wait_until_done() {
  local job=$1
  for _ in $(seq 480); do
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && return 0
    sleep 0.25
  done
  fail "array $job still runs after two minutes"
}

# One line a task: its index, state and exit code.
task_states() {
  scontrol -o show job "$1" |
    sed -E 's/.* ArrayTaskId=([0-9]+) .* JobState=([A-Z_]+) .* ExitCode=([0-9:]+) .*/\1 \2 \3/' |
    sort -n | paste -sd ' '
}

expect_completed() {
  local job=$1 states
  states=$(task_states "$job")
  [ "$states" = "1 COMPLETED 0:0 2 COMPLETED 0:0 3 COMPLETED 0:0" ] ||
    fail "array $job ended as: $states; $(cat "$work"/out/"$job"_*.out)"
  for out in "$work"/out/"$job"_*.out; do
    grep -q ': 1 CPUs, log in' "$out" || fail "a task was not held to its one CPU: $(cat "$out")"
  done
}

# The logs of every task, or of the one named (job_index), wherever the program's layout puts
# them in a task's folder.
all_logs() {
  find "$work/logs/${1:-}" -name overlay_log.txt -exec cat {} +
}

# Frames in each clip as made above, for telling a whole copy.
declare -A frames_of=([cam1]=25 [cam2]=25 [cam3]=25 [cam4]=25 [cam5]=25 [cam6]=25 [long]=1000)
declare -A checked=()

# The folder holds exactly the copies named and their record table, with one row for each copy
# whichever task made it; each copy has every frame of its source (looked at once: a copy that
# changes later is caught as created twice), and each was created once over all the runs so far.
expect_copies() {
  local expected=(captions.csv) name frames listed rows
  for name in "$@"; do expected+=("${name}_overlay.mp4"); done
  listed=$(ls -A "$copies" | sort | paste -sd ' ')
  [ "$listed" = "$(printf '%s\n' "${expected[@]}" | sort | paste -sd ' ')" ] ||
    fail "with_overlay/ holds: $listed"
  rows=$(tail -n +2 "$copies/captions.csv" | cut -d, -f10 | sort | paste -sd ' ')
  [ "$rows" = "$(printf '%s\n' "${expected[@]:1}" | sort | paste -sd ' ')" ] ||
    fail "captions.csv names these copies: $rows"
  for name in "$@"; do
    [ "$(grep -c "Created: ${name}_overlay.mp4 " <<<"$(all_logs)")" -eq 1 ] ||
      fail "${name}.mp4 was not captioned exactly once: $(all_logs | grep "Created: ${name}_")"
    [ -n "${checked[$name]:-}" ] && continue
    frames=$(ffprobe -v error -select_streams v:0 -count_packets \
      -show_entries stream=nb_read_packets -of csv=p=0 "$copies/${name}_overlay.mp4")
    [ "$frames" = "${frames_of[$name]}" ] ||
      fail "${name}_overlay.mp4 is not whole ($frames frames)"
    checked[$name]=1
  done
}

# Waits for the FFmpeg of the task that claimed the long clip and stops it, as a stalled share
# would: the claim then stays held for as long as the test needs, however fast this machine
# encodes. Sets pid (the holder) and ffmpeg_pid.
hold_long_encode() {
  for _ in $(seq 1200); do
    pid=$(sed -n 's/^pid=//p' "$copies/.long.lck" 2>/dev/null || true)
    ffmpeg_pid=""
    # The encode (its filter), not the FFmpeg that the run may ask for its version meanwhile.
    [ -n "$pid" ] && ffmpeg_pid=$(pgrep -P "$pid" -f -- ' -vf ' || true)
    if [ -n "$ffmpeg_pid" ]; then
      kill -STOP "$ffmpeg_pid"
      return 0
    fi
    sleep 0.05
  done
  fail "the long clip's encode did not start within a minute"
}

trap 'rm -rf "$work"' EXIT
echo "== Slurm: a job array over a shared folder, on a one-node cluster"
started=$SECONDS
mkdir -p "$footage" "$work/out" "$work/logs"
make_clips &
clips=$!
make_long_clip &
long_clip=$!
"$cluster" start
echo "cluster up ($((SECONDS - started)) s)"
trap '"$cluster" stop; rm -rf "$work"' EXIT
wait "$clips"
program=$build/marquill

job=$(run_array)
wait_until_done "$job"
expect_completed "$job"
expect_copies cam1 cam2 cam3 cam4 cam5 cam6
split=""
for index in 1 2 3; do
  split+=" $(grep -c 'Created:' <<<"$(all_logs "${job}_$index")" || true)"
done
echo "three tasks captioned six clips once each, as many by each task:$split" \
  "($((SECONDS - started)) s)"

# Two tasks, which the node's two CPUs or more run at once, so that one passes over the video
# the other holds and no task is left waiting to take it over once its holder is cancelled.
wait "$long_clip"
mv "$work/long.mp4" "$footage/long.mp4"
job=$(run_array 2)
hold_long_encode
[ "$(sed -n 's/^host=//p' "$copies/.long.lck")" = "$host" ] ||
  fail "the claim names another host: $(cat "$copies/.long.lck")"
# The task is named as array_index: Slurm takes a task's own job id for no job.
task_variable() { tr '\0' '\n' <"/proc/$pid/environ" | sed -n "s/^$1=//p"; }
task="$(task_variable SLURM_ARRAY_JOB_ID)_$(task_variable SLURM_ARRAY_TASK_ID)"
[[ $task == "${job}_"[0-9] ]] || fail "the claim's pid $pid is no task of array $job"
temporary=$(ls "$copies"/.long~*) || fail "the holder's FFmpeg runs, but it has no temporary copy"
passed_over="Claimed by $host (pid $pid) since [0-9-]* [0-9:]* UTC: passed over"
for _ in $(seq 600); do
  grep -q "$passed_over" <<<"$(all_logs)" && break
  sleep 0.1
done
grep -q "$passed_over" <<<"$(all_logs)" ||
  fail "no task named the holder while it encoded long.mp4; the logs say:" \
    "$(grep -h 'long.mp4\|Claimed' <<<"$(all_logs)")"
scancel "$task"
wait_until_done "$job"
[ -d "/proc/$pid" ] && fail "the cancelled task's marquill (pid $pid) still runs"
[ -d "/proc/$ffmpeg_pid" ] && fail "the cancelled task's FFmpeg (pid $ffmpeg_pid) still runs"
[ -e "$temporary" ] && fail "the cancelled task left its temporary copy"
scontrol -o show job "$task" | grep -q 'JobState=CANCELLED' ||
  fail "task $task ended as: $(scontrol -o show job "$task" | grep -o 'JobState=[A-Z_]*')"
expect_copies cam1 cam2 cam3 cam4 cam5 cam6
echo "the task encoding long.mp4 was named by the other and cancelled mid-encode, leaving nothing" \
  "($((SECONDS - started)) s)"

job=$(run_array)
wait_until_done "$job"
expect_completed "$job"
expect_copies cam1 cam2 cam3 cam4 cam5 cam6 long
echo "the array run again captioned the cancelled video ($((SECONDS - started)) s)"
"$cluster" stop
trap 'rm -rf "$work"' EXIT
echo "Slurm test passed in $((SECONDS - started)) s"
