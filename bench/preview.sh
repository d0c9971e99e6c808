#!/usr/bin/env bash
# The preview playing the 60 s timeline W2 of the workloads in the real program's main window at
# its default size: the program in self-test mode under Xvfb (WebKitGTK's WebGL is then Mesa's
# software GL, so the processor does the card's work), the W2 project made and opened in the
# editor, then RUNS plays (3 when not given) of the whole timeline from its start, each pressed on
# the play button after a rest. The page counts every drawing of the preview and the frame of the
# 30 fps timeline each one showed (bench/preview/play.js), over the whole 60 s of each play (from
# the end of the wait for the first pictures to the end of the timeline). Prints each play's
# figures, then the medians: drawings per second; screen updates per second (the animation frames
# the page got: no more drawings than these reach the screen); the share of drawings with a
# picture late (a track showing what it showed before); frames drawn with every picture on time
# per second; and, last, preview-dropped (frames of the timeline never drawn) and preview-fps
# (frames of the timeline drawn per second). Before those: the time paused seeks take to show the
# picture of the new time (median and most, of eight seeks across the clips), the most the videos'
# pictures were behind the clock and the longest one picture stayed while the clock ran (medians
# of the plays' figures).
# Xvfb has no sound device: the sound plays through OpenAL's null output, which keeps the real pace
# as a desktop's sound server would (without any, a media element's clock may run free).
# The media and the W2 document are the export benchmark's, made the same way into the same
# folder, so either benchmark reuses what the other made.
# Where the GL is software the program plays the videos without GStreamer's GL video sink; with
# WEBKIT_GST_DISABLE_GL_SINK=0 in the environment it keeps it, to measure the preview both ways.
# RUN_NAME, when given, names the run's folder (bench-runs/preview-RUN_NAME), so that two runs can
# go side by side under the same load.
set -euo pipefail
build=${WD_BUILD_DIR:-build}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/export/w2-media.sh"
program=$(cd "$build" && pwd)/fenn-app/ostra-fenn

out=$build/bench-runs/preview${RUN_NAME:+-$RUN_NAME}
rm -rf "$out"
mkdir -p "$out/home/config" "$out/home/cache" "$out/home/data"
out=$(cd "$out" && pwd)
RUNS=$runs node "$here/preview/make.mjs" "$media/w2.json" "$media/grade.cube" "$here/preview/play.js" "$out/play.js"

runtime=$(mktemp -d "${TMPDIR:-/tmp}/fenn-bench-run-XXXXXX")
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
env HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_CACHE_HOME="$out/home/cache" XDG_DATA_HOME="$out/home/data" \
  XDG_RUNTIME_DIR="$runtime" NO_AT_BRIDGE=1 ALSOFT_DRIVERS=null WD_SELFTEST="$out" WD_SELFTEST_RUN="$out/play.js" \
  timeout 900 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$program" \
  >"$out/stdout.txt" 2>"$out/stderr.txt" || status=$?

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load-average: $load_before before, $load_after after ($(nproc) processors)"
if [[ ! -f $out/results.json ]]; then
  echo "bench preview: the program left no results (exit code $status)" >&2
  tail -n 40 "$out/stderr.txt" >&2
  exit 1
fi
node - "$out/results.json" "$status" <<'JS'
const results = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const status = Number(process.argv[3]);
const bad = results.checks.filter((c) => c.ok !== true);
if (results.failed || bad.length) {
  console.error('bench preview: the run failed (exit code ' + status + ')');
  if (results.failed) console.error(results.failed);
  for (const c of bad) console.error('failed: ' + c.name + ' ' + JSON.stringify(c.info));
  for (const e of results.errors) console.error('page: ' + JSON.stringify(e));
  process.exit(1);
}
// What the pages complained of is the preview's own doing (a file it could not load, say): shown,
// and the figures stand.
for (const e of results.errors) console.log(`page-complaint: ${e.level}: ${e.text}`);
const where = results.checks.find((c) => c.name === 'where it plays').info;
const plays = results.checks.filter((c) => /^play \d+$/.test(c.name)).map((c) => c.info);
const median = (list) => {
  const s = list.slice().sort((a, b) => a - b), m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
console.log(`window: ${where.window.join('x')} (device pixel ratio ${where.dpr})`);
console.log(`canvas: ${where.canvas.join('x')}`);
if (where.gl) console.log(`webgl: ${where.gl.webgl2 ? 'WebGL 2' : 'WebGL 1'}, ${where.gl.renderer} (${where.gl.vendor})`);
console.log(`video-frame-callback: ${where.frameCallback}`);
plays.forEach((p, i) => {
  console.log(`play ${i + 1}: ${p.frames}/${p.timelineFrames} timeline frames drawn over ${p.seconds} s ` +
    `(${p.from.toFixed(2)}-${p.to.toFixed(2)} s), ${p.fps} fps, ${p.dropped} dropped; ` +
    `${p.wholeFrames} of them drawn with every picture on time (${p.wholeFps} per second); ` +
    `${p.draws} drawings (${p.drawsPerSecond}/s; ${p.unsampled} came between two looks, so their frames are not known ` +
    `and up to that many of the dropped may have been drawn), ` +
    `${p.animationFramesPerSecond} animation frames/s, longest gap ${p.longestGapMs} ms, ` +
    `${p.lateDraws} drawings with a picture late (held over), held ${p.heldMs} ms at the start; ` +
    `the pictures at most ${p.lagMs} ms behind the clock (at ${p.lagAt} s, ${p.lagOf}), one picture stayed at most ${p.stayedMs} ms ` +
    `while the clock ran (from ${p.stayedAt} s)`);
  console.log(`play ${i + 1}: the slots at the most lag: ${p.lagSlots}; over the longest stay: ${p.stayedSlots}`);
  for (const f of p.failures) console.log(`play ${i + 1}: a video element failed at ${f.at} s: ${f.file}, code ${f.code} ${f.message}`);
});
const seeks = results.checks.find((c) => c.name === 'seeks').info;
console.log('seeks (paused, to the picture of the new time): ' + seeks.map((x) => `${x.to} s in ${x.ms === null ? 'over 10000' : x.ms} ms`).join(', '));
const seekMs = seeks.map((x) => (x.ms === null ? Infinity : x.ms));
console.log(`preview-seek-ms-median: ${median(seekMs)}`);
console.log(`preview-seek-ms-most: ${Math.max(...seekMs)}`);
console.log(`preview-lag-ms-most: ${median(plays.map((p) => p.lagMs))}`);
console.log(`preview-stayed-ms-most: ${median(plays.map((p) => p.stayedMs))}`);
console.log(`preview-draws-per-second: ${median(plays.map((p) => p.drawsPerSecond))}`);
console.log(`preview-screen-updates-per-second: ${median(plays.map((p) => p.animationFramesPerSecond))}`);
console.log(`preview-late-share: ${median(plays.map((p) => p.lateShare))}`);
console.log(`preview-whole-fps: ${median(plays.map((p) => p.wholeFps))}`);
console.log(`preview-dropped: ${median(plays.map((p) => p.dropped))}`);
console.log(`preview-fps: ${median(plays.map((p) => p.fps))}`);
JS
