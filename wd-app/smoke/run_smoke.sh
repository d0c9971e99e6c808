#!/bin/sh
# Runs the shell's smoke program in a real WebKitGTK window under Xvfb, with a HOME and XDG
# folders of its own (WebKit and GTK write there), removed afterwards.
set -eu
program="$1"
base="${WD_TEST_TMP:-/tmp}"
mkdir -p "$base"
home=$(mktemp -d "$base/wd-smoke-home-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config" "$home/cache" "$home/data" "$home/runtime"
chmod 700 "$home/runtime"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
XDG_RUNTIME_DIR="$home/runtime" \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$program"
