#!/bin/sh
# Runs a program with real WebKitGTK windows (the smoke program, the window test) under Xvfb on a
# 1600 x 1000 screen, inside a D-Bus session of its own, with a HOME and XDG folders of its own
# (WebKit, GStreamer and GTK write there), removed afterwards. With a second argument
# "openbox" the program runs under that window manager, started first and ended afterwards.
#
# In containers dbus-daemon prints "Failed to set fd limit ... Operation not permitted": it could
# not raise its own descriptor limit and carries on; the line means nothing for the result.
set -eu
program="$1"
manager="${2:-}"
base="${WD_TEST_TMP:-/tmp}"
mkdir -p "$base"
home=$(mktemp -d "$base/wd-smoke-home-XXXXXX")
# Sockets go in the runtime folder; a deep build folder could pass the 107-byte socket path limit.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/wd-smoke-run-XXXXXX")
# The web view's helper processes may still be writing for a moment after the program ends.
trap 'rm -rf "$home" "$runtime" 2>/dev/null || { sleep 1; rm -rf "$home" "$runtime" || true; }' EXIT
mkdir -p "$home/config" "$home/cache" "$home/data"
chmod 700 "$runtime"

for tool in dbus-run-session xvfb-run xauth Xvfb ffmpeg $manager ${manager:+xdotool xprop}; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "smoke: $tool is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done

# -noreset: without it the X server resets whenever its last client leaves, and a window opened
# in that moment finds no display.
status=0
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
XDG_RUNTIME_DIR="$runtime" \
  dbus-run-session -- xvfb-run -a -e "$home/xvfb.log" -s "-screen 0 1600x1000x24 -noreset" \
  sh -c '
    if [ -n "$1" ]; then
      "$1" >/dev/null 2>&1 &
      manager=$!
      # The manager is there once it names its check window on the root window.
      tries=0
      until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        tries=$((tries + 1)); [ "$tries" -lt 200 ] || { echo "smoke: $1 did not start" >&2; exit 1; }
        sleep 0.05
      done
    fi
    status=0
    "$0" || status=$?
    [ -z "$1" ] || kill "$manager" 2>/dev/null || true
    exit "$status"' "$program" "$manager" || status=$?
if [ "$status" -ne 0 ] && [ -s "$home/xvfb.log" ]; then
  echo "smoke: exit status $status; the X server said:" >&2
  cat "$home/xvfb.log" >&2
fi
exit "$status"
