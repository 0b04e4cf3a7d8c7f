#!/usr/bin/env bash
# Builds the Debian package from the Release tree, installs it on this machine, runs the
# installed program as a user would (a clip in another folder, the log in the state folder), and
# removes the package again. Needs root, as dpkg does.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build"

echo "== Debian package: build, install, run, remove"
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/marquill_*.deb)
work=$(mktemp -d)
trap 'dpkg -r marquill >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
dpkg -i "$package" >/dev/null

fail() { echo "package test: $*" >&2; exit 1; }
[ "$(command -v marquill)" = /usr/bin/marquill ] || fail "marquill is not on PATH after install"
dpkg -L marquill | grep -qx /usr/share/man/man1/marquill.1 || fail "no manual page"
dpkg -L marquill | grep -qx /usr/share/doc/marquill/README.md || fail "no README"

mkdir -p "$work/clips" "$work/elsewhere"
"$build/tools/make_camera_clip" --out "$work/clips/cam.mp4" --seconds 1 --name "Gate 4" >/dev/null
status=0
(cd "$work/elsewhere" && XDG_STATE_HOME="$work/state" marquill ../clips/cam.mp4 >"$work/out.txt" \
  </dev/null) || status=$?
[ "$status" -eq 0 ] || { cat "$work/out.txt"; fail "the installed program exited with $status"; }
[ -s "$work/clips/with_overlay/cam_overlay.mp4" ] || fail "no copy was made"
log="$work/state/CorvantaMarquill/overlay_log.txt"
grep -q "Camera: Gate 4," "$log" || fail "the log in the state folder lacks the camera line"
grep -q "Created: cam_overlay.mp4" "$log" || fail "the log in the state folder lacks the copy"
marquill --version | grep -q "^marquill " || fail "no version"

# The user unit, as systemd would run it: its ExecStart with the folder for %I, stopped as
# systemctl stops it, which must count as a clean end.
unit=/usr/lib/systemd/user/marquill-watch@.service
dpkg -L marquill | grep -qx "$unit" || fail "no systemd user unit"
mkdir -p "$work/watched"
instance="$work/marquill-watch@$(systemd-escape --path "$work/watched").service"
cp "$unit" "$instance"
systemd-analyze verify --man=no "$instance" || fail "systemd finds fault with the unit"
command=$(sed -n 's/^ExecStart=//p' "$unit")
command=${command//%I/$work/watched}
# shellcheck disable=SC2086  # the command line is split into words, as systemd splits it
(cd "$work" && XDG_STATE_HOME="$work/state" exec $command >"$work/watch.txt" 2>&1 </dev/null) &
watcher=$!
for _ in $(seq 100); do grep -q "Watching 1 folder(s)" "$work/watch.txt" && break; sleep 0.1; done
cp "$work/clips/cam.mp4" "$work/cam.mp4.part" && mv "$work/cam.mp4.part" "$work/watched/cam.mp4"
# The default settle time is 10 s.
for _ in $(seq 300); do [ -s "$work/watched/with_overlay/cam_overlay.mp4" ] && break; sleep 0.1; done
kill -TERM "$watcher"
status=0
wait "$watcher" || status=$?
[ -s "$work/watched/with_overlay/cam_overlay.mp4" ] || { cat "$work/watch.txt"; fail "the watcher made no copy"; }
grep -qx "SuccessExitStatus=$status" "$unit" || fail "the stopped watcher exited with $status"

echo "installed, ran and removed $(basename "$package")"
