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
echo "installed, ran and removed $(basename "$package")"
