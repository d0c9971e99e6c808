#!/usr/bin/env bash
# The 60 s timeline W2 of the workloads: five 12.4 s clips on the main track with four 0.5 s
# dissolves and crossfaded sound, a title picture over the whole length, one 33x33x33 grade on
# every clip, a vignette, -14 LUFS; 1080x1920 at 30 fps, H.264 at the "good" bitrate, AAC.
# Ours: the W2 export request through the real export job (bench_export run). The peer: melt on
# the same clips with the same cuts and dissolves, lut3d with the same table, a vignette and the
# title as an overlay. Runs alternate (ours, melt) x PAIRS; prints each wall time, where our last
# run's time went and its peak memory, and, last, export-vs-melt: median of our times / median of
# melt's. With LONG=1, one more export after the pairs: the same kind of timeline at 10 minutes
# (w2-long.json, 50 clips), printing its peak memory and that peak over the last W2 run's
# (long-vs-short-peak), to see whether memory grows with the timeline's length.
set -euo pipefail
build=${WD_BUILD_DIR:-build}
pairs=${PAIRS:-3}
source "$(dirname "$0")/export/w2-media.sh"
cores=$(nproc)

preset=$("$bin" preset)
bitrate=10000000  # the "good" H.264 bitrate at 1080x1920 and 30 fps
cat >"$media/profile" <<EOF
description=W2
frame_rate_num=30
frame_rate_den=1
width=1080
height=1920
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=9
display_aspect_den=16
colorspace=709
EOF

ours() {
  local t0 t1
  t0=$(date +%s.%N)
  BENCH_TIMES=1 "$bin" run "$media/w2.json" "$media/ours.mp4" >"$media/ours.out" 2>"$media/ours.log"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
melt_run() {
  local t0 t1 args=()
  for i in 1 2 3 4 5; do
    args+=("$media/clip$i.mp4" in=0 out=371)
    if ((i > 1)); then args+=(-mix 15 -mixer luma -mixer mix:-1); fi
  done
  t0=$(date +%s.%N)
  melt -quiet -profile "$media/profile" "${args[@]}" \
    -attach-track avfilter.lut3d "av.file=$media/grade.cube" \
    -attach-track avfilter.vignette \
    -track "$media/title.png" out=1799 \
    -transition affine a_track=0 b_track=1 in=0 out=1799 \
    -consumer "avformat:$media/melt.mp4" "real_time=-$cores" vcodec=libx264 "vb=$bitrate" "preset=$preset" \
    acodec=aac ab=192k >/dev/null 2>"$media/melt.log"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

our_times=()
melt_times=()
for ((p = 1; p <= pairs; p++)); do
  o=$(ours)
  m=$(melt_run)
  our_times+=("$o")
  melt_times+=("$m")
  printf 'pair %d: ours %.2f s, melt %.2f s\n' "$p" "$o" "$m"
done
tr '\r' '\n' <"$media/ours.log" | grep -v '^progress' | grep . || true
grep peak-memory-mb "$media/ours.out" || true
if [[ ${LONG:-0} == 1 ]]; then
  "$bin" make-w2-long "$media" "$media"
  "$bin" run "$media/w2-long.json" "$media/long.mp4" >"$media/long.out" 2>"$media/long.log"
  short_peak=$(awk '/^peak-memory-mb:/ {print $2}' "$media/ours.out")
  long_peak=$(awk '/^peak-memory-mb:/ {print $2}' "$media/long.out")
  printf 'long-peak-memory-mb: %s\nlong-vs-short-peak: %.3f\n' "$long_peak" "$(echo "$long_peak / $short_peak" | bc -l)"
fi
om=$(printf '%s\n' "${our_times[@]}" | median)
mm=$(printf '%s\n' "${melt_times[@]}" | median)
printf 'ours-median-seconds: %.2f\nmelt-median-seconds: %.2f\n' "$om" "$mm"
printf 'export-vs-melt: %.3f\n' "$(echo "$om / $mm" | bc -l)"
