#!/usr/bin/env bash
# How soon the real program shows what a press asks for, in its main window at its default size
# (self-test mode under Xvfb, so the web view draws in software): a project of two videos and a
# picture is made in a first run; a second run opens it from its card right after the start and
# then opens the Export window twice. Prints, in milliseconds from the press to a frame on the screen:
# the editor's frame (with its loading state), the editor ready with the project, the library's
# pictures in, the first Export window and the next one. RUNS second runs (3 when not given);
# the medians last, the first Export window's on the last line.
set -euo pipefail
build=${WD_BUILD_DIR:-build}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
program=$(cd "$build" && pwd)/fenn-app/ostra-fenn
out=$build/bench-runs/opening
rm -rf "$out"
mkdir -p "$out/media"
out=$(cd "$out" && pwd)
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1080x1920:rate=30" -f lavfi -i "sine=frequency=440" -t 8 \
  -pix_fmt yuv420p -c:v libx264 -preset veryfast -c:a aac -shortest "$out/media/phone.mp4"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -t 20 -pix_fmt yuv420p -c:v libx264 -preset veryfast "$out/media/wide.mp4"
ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=1600x1200:rate=1" -frames:v 1 "$out/media/photo.jpg"
{ echo "const MEDIA = '$out/media';"; cat "$here/opening/make.js"; } >"$out/make.js"

runtime=$(mktemp -d "${TMPDIR:-/tmp}/fenn-bench-run-XXXXXX")
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
# One run of the program with SCRIPT in the test folder DIR, which keeps the project between runs.
run() {
  local script=$1 dir=$2
  mkdir -p "$dir/home/config" "$dir/home/cache" "$dir/home/data"
  rm -f "$dir/results.json"
  env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/config" XDG_CACHE_HOME="$dir/home/cache" XDG_DATA_HOME="$dir/home/data" \
    XDG_RUNTIME_DIR="$runtime" NO_AT_BRIDGE=1 ALSOFT_DRIVERS=null WD_SELFTEST="$dir" WD_SELFTEST_RUN="$script" \
    timeout 600 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$program" \
    >"$dir/stdout.txt" 2>"$dir/stderr.txt" || true
  if ! node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); process.exit(r.ok ? 0 : 1)' "$dir/results.json" 2>/dev/null; then
    echo "bench opening: the run of $(basename "$script") failed" >&2
    [[ -f $dir/results.json ]] && head -c 2000 "$dir/results.json" >&2
    tail -n 30 "$dir/stderr.txt" >&2
    exit 1
  fi
}
run "$out/make.js" "$out/made"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for i in $(seq 1 "$runs"); do
  rm -rf "$out/run$i"
  cp -a "$out/made" "$out/run$i"
  run "$here/opening/open.js" "$out/run$i"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load-average: $load_before before, $load_after after ($(nproc) processors)"
node - "$out" "$runs" <<'JS'
const fs = require('fs');
const [out, runs] = [process.argv[2], Number(process.argv[3])];
const all = [];
for (let i = 1; i <= runs; i++) {
  const r = JSON.parse(fs.readFileSync(`${out}/run${i}/results.json`, 'utf8'));
  const f = r.checks.find((c) => c.name === 'figures').info;
  all.push(f);
  console.log(`run ${i}: ` + Object.entries(f).map(([k, v]) => `${k} ${v} ms`).join(', '));
}
const median = (list) => { const s = list.slice().sort((a, b) => a - b), m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const names = { editorFrame: 'editor-frame-ms', editorReady: 'editor-ready-ms', tilePictures: 'tile-pictures-ms', exportAgain: 'export-again-ms', exportFirst: 'export-first-ms' };
for (const [k, label] of Object.entries(names)) console.log(`${label}: ${median(all.map((f) => f[k]))}`);
JS
