#!/usr/bin/env bash
# Captions one shared footage folder with a Slurm job array. Every task runs marquill over the
# whole folder; the claims in with_overlay/ hand each video to exactly one of them, so the array
# needs no list of files, and a task that is requeued, preempted or cancelled leaves its video
# to the next run. See docs/cluster.md for choosing the numbers below.
#
#   sbatch examples/slurm/marquill-array.sh /shared/footage
#   sbatch --array=1-16%8 --cpus-per-task=16 examples/slurm/marquill-array.sh /shared/footage
#
# MARQUILL names the program (marquill on PATH unless set). Each task logs to a folder of its
# own under MARQUILL_LOGS (marquill-logs in the folder sbatch was run from): tasks on several
# nodes appending to one log on a network share would mix their lines.
#
#SBATCH --job-name=marquill
#SBATCH --array=1-4%4
#SBATCH --cpus-per-task=8
#SBATCH --mem-per-cpu=1G
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=marquill-%A_%a.out
set -euo pipefail

folder=${1:?usage: sbatch marquill-array.sh FOLDER}
logs=${MARQUILL_LOGS:-$PWD/marquill-logs}/${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}
mkdir -p "$logs"
cd "$logs"
# An installed marquill logs under XDG_STATE_HOME; one run from its build tree, in this folder.
export XDG_STATE_HOME=$logs

echo "Task $SLURM_ARRAY_TASK_ID (start $((${SLURM_RESTART_COUNT:-0} + 1))) on $(hostname):" \
  "$(nproc) CPUs, log in $logs"
# exec, so that scancel and the time limit reach marquill, which ends its FFmpeg and removes
# the unfinished copy; --jobs auto runs as many videos at once as the task's CPUs suit.
exec "${MARQUILL:-marquill}" --jobs auto -- "$folder"
