#!/bin/sh
# Runs the program once in self-test mode under Xvfb, in a D-Bus session, HOME and runtime folder
# of its own, and checks what the run left: run_case.sh PROGRAM CASE OUT [journey]
#   CASE names a script CASE.js here, or "missing" for a script file that isn't there;
#   OUT/CASE becomes the test folder (results.json, shots, pdfs) and is kept afterwards;
#   "journey" gives the run the files the journeys import, in OUT/CASE/media, and runs the script
#   after journey_kit.js, as one script OUT/CASE/script.js.
set -eu
program="$1"
case_name="$2"
out="$3/$case_name"
kind="${4:-}"
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
home=$(mktemp -d "${WD_TEST_TMP:-/tmp}/wd-selftest-home-XXXXXX" 2>/dev/null || mktemp -d)
runtime=$(mktemp -d "${TMPDIR:-/tmp}/wd-selftest-run-XXXXXX")
trap 'rm -rf "$home" "$runtime" 2>/dev/null || true' EXIT
chmod 700 "$runtime"
mkdir -p "$home/config" "$home/cache" "$home/data"

if [ "$case_name" = missing ]; then
  script="$out/no-such-script.js"
elif [ "$kind" = journey ]; then
  # The journeys share one set of media, made again whenever its maker changes.
  made="$3/media-$(sha1sum "$here/make_media.mjs" | cut -c1-12)"
  if [ ! -e "$made/done" ]; then
    rm -rf "$3"/media-*
    node "$here/make_media.mjs" "$made"
    touch "$made/done"
  fi
  ln -s "$made" "$out/media"
  script="$out/script.js"
  cat "$here/journey_kit.js" "$here/$case_name.js" >"$script"
else
  script="$here/$case_name.js"
fi

# Cases named ci_* run as on the build service's machines, where "pixel" reads the screen. The
# cases that check what a run does off the build service (wishes kept only in the window's state,
# the harness's own clipboard, no screen pixels) run without GITHUB_ACTIONS, which the build
# service sets for every step; the other cases run as the machine they run on.
case "$case_name" in
  ci_*) service="GITHUB_ACTIONS=true" ;;
  host | commands) service="-u GITHUB_ACTIONS" ;;
  *) service="" ;;
esac

started=$(date +%s)
status=0
env $service HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
XDG_RUNTIME_DIR="$runtime" NO_AT_BRIDGE=1 WD_SELFTEST="$out" WD_SELFTEST_RUN="$script" \
  timeout 300 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$program" \
  >"$out/stdout.txt" 2>"$out/stderr.txt" || status=$?
echo "$case_name: exit code $status after $(( $(date +%s) - started )) s; $(tail -n 1 "$out/stdout.txt")"
# A crash fails the case whatever the script made of it (the program loads a crashed page again,
# so a run may even get to its end), and no case is run again to get past one. Only `reloaded`,
# which ends the page's web process itself, expects the host's line.
failed=""
if [ "$case_name" != reloaded ] && grep -q '^\[host\] the web process of .* crashed' "$out/stderr.txt"; then
  echo "$case_name: the web view's process crashed during the run:" >&2
  grep '^\[host\] the web process of .* crashed' "$out/stderr.txt" >&2
  failed=1
fi
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  echo "$case_name: the program crashed: it was ended by signal $((status - 128)) (SIG$(kill -l $((status - 128))))" >&2
  failed=1
fi
node "$here/expect.mjs" "$case_name" "$out" "$status" "$script" || failed=1
if [ -n "$failed" ]; then
  echo "--- the program's standard error:" >&2
  tail -n 60 "$out/stderr.txt" >&2
  exit 1
fi
