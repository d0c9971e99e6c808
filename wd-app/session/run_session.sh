#!/bin/sh
# Runs the session checks under Xvfb inside a D-Bus session of their own, with a HOME and XDG
# folders of their own (off tmpfs: the trash needs a real file system), and a keyring daemon
# for the one keyring check when gnome-keyring is there (it makes the login keyring only for a
# password that is not empty). Everything is removed afterwards.
set -eu
program="$1"
base="${WD_TEST_TMP:-/tmp}"
mkdir -p "$base"
home=$(mktemp -d "$base/wd-session-home-XXXXXX")
# Sockets go in the runtime folder; a deep build folder could pass the 107-byte socket path limit.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/wd-session-run-XXXXXX")
trap 'rm -rf "$home" "$runtime" 2>/dev/null || { sleep 1; rm -rf "$home" "$runtime" || true; }' EXIT
mkdir -p "$home/config" "$home/cache" "$home/data"
chmod 700 "$runtime"

for tool in dbus-run-session xvfb-run xauth Xvfb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "session: $tool is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done

# -noreset: without it the X server resets whenever its last client leaves, and a window opened
# in that moment finds no display.
status=0
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
XDG_RUNTIME_DIR="$runtime" \
  dbus-run-session -- sh -c '
    if command -v gnome-keyring-daemon >/dev/null 2>&1 &&
       printf "session" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
      export WD_KEYRING=1
    fi
    exec xvfb-run -a -e "$HOME/xvfb.log" -s "-screen 0 1600x1000x24 -noreset" "$@"
  ' session "$program" || status=$?
if [ "$status" -ne 0 ] && [ -s "$home/xvfb.log" ]; then
  echo "session: exit status $status; the X server said:" >&2
  cat "$home/xvfb.log" >&2
fi
exit "$status"
