#!/bin/sh
# The reloaded case: runs the program's case beside a watcher that ends the page's web process
# (SIGKILL) once the script has taken its shot: reloaded.sh PROGRAM OUT
set -eu
program="$1"
runs="$2"
here=$(cd "$(dirname "$0")" && pwd)
shot="$runs/reloaded/shots/up.png"
rm -rf "$runs/reloaded"  # no shot of an earlier run
"$here/run_case.sh" "$program" reloaded "$runs" &
run=$!
# The processes under the case's own run, so another run's web processes are never met.
under() {
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    under "$child"
  done
}
waited=0
while [ ! -e "$shot" ] && [ "$waited" -lt 600 ] && kill -0 "$run" 2>/dev/null; do
  sleep 0.2
  waited=$((waited + 1))
done
for pid in $(under "$run"); do
  case "$(cat "/proc/$pid/comm" 2>/dev/null || true)" in
    WebKitWebProces*) kill -9 "$pid" 2>/dev/null || true ;;
  esac
done
wait "$run"
