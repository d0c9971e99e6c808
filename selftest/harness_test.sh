#!/bin/sh
# The harness itself: run_case.sh fails a run whose web view process crashed, or whose program was
# ended by a signal, even where the run's own results passed, and says which: harness_test.sh OUT
# The program is a stand-in that leaves what a passing three_checks run leaves, then ends as
# $FAKE_ENDING says.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$1/harness"
rm -rf "$out"
mkdir -p "$out"
fake="$out/program"
cat >"$fake" <<'FAKE'
#!/bin/sh
check() { printf '{"name": "%s", "ok": true, "info": null}' "$1"; }
cat >"$WD_SELFTEST/results.json" <<JSON
{"ok": true, "failed": null,
 "checks": [$(check one), $(check two), $(check three)],
 "errors": [], "log": ["[test] ok   the script runs in the main window"]}
JSON
echo "PASS Session Check: 3 checks, 0 failed, 0 errors in the pages"
case "$FAKE_ENDING" in
  web-crash) echo "[host] the web process of main crashed: loading its page again" >&2 ;;
  other-window) echo "[host] the web process of export crashed" >&2 ;;
  bus) kill -BUS $$ ;;
esac
exit 0
FAKE
chmod +x "$fake"

failures=0
# expect ENDING STATUS SENTENCE: run_case.sh ends with STATUS and says SENTENCE (none: nothing).
expect() {
  status=0
  FAKE_ENDING="$1" "$here/run_case.sh" "$fake" three_checks "$out" >"$out/said.txt" 2>&1 || status=$?
  if [ "$status" != "$2" ] || { [ -n "$3" ] && ! grep -qF "$3" "$out/said.txt"; }; then
    echo "FAIL $1: exit code $status, wanted $2 and \"$3\"; run_case.sh said:"
    cat "$out/said.txt"
    failures=$((failures + 1))
  else
    echo "ok   $1: exit code $status${3:+, \"$3\"}"
  fi
}
expect none 0 ""
expect web-crash 1 "three_checks: the web view's process crashed during the run"
expect other-window 1 "[host] the web process of export crashed"
expect bus 1 "three_checks: the program crashed: it was ended by signal 7 (SIGBUS)"
[ "$failures" = 0 ]
