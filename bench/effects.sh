#!/usr/bin/env bash
# W3 of the workloads: 20 s of 1080x1920 at 60 fps with two moving hides (pixelated, blurred), a
# full-frame glow, sharpen, grain and a vignette, a 5 s 0.5x stretch with smooth slow motion, and
# the whole sound chain (cleaning, EQ, compressor, music ducked under a voice, two-pass loudness to
# -14 LUFS under -1 dBTP). Ours: the W3 request through the real export job (bench_export run).
# The peer: ffmpeg's filter graph doing the same work (bench_effects peer-graph), encoding with
# the same x264 preset, bitrate and thread count. Runs alternate (ours, ffmpeg) x PAIRS; prints
# each, the export's loudness as ffmpeg's ebur128 reads it back and, last, effects-vs-ffmpeg: our
# frames per second over ffmpeg's (medians).
set -euo pipefail
build=${WD_BUILD_DIR:-build}
pairs=${PAIRS:-3}
media=$build/bench-media/effects
mkdir -p "$media"
media=$(cd "$media" && pwd)
for t in bench_effects bench_export; do
  [[ -x $build/bench/${t#bench_}/$t ]] || cmake --build "$build" --target "$t" >/dev/null
done
driver=$build/bench/effects/bench_effects
export_bin=$build/bench/export/bench_export
frames=1200

# A 24 s clip at 60 fps with grain, and a tone with some hiss for the cleaner; a voice that talks
# two seconds in four; music.
if [[ ! -f $media/clip.mp4 ]]; then
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1080x1920:rate=60" \
    -f lavfi -i "aevalsrc=0.3*sin(2*PI*330*t)+0.02*(random(0)*2-1):s=48000:c=stereo" \
    -t 24 -vf noise=alls=5:allf=t -pix_fmt yuv420p -c:v libx264 -crf 20 -c:a aac -b:a 192k -shortest \
    "$media/clip.mp4"
fi
if [[ ! -f $media/voice.m4a ]]; then
  ffmpeg -loglevel error -y -f lavfi \
    -i "aevalsrc=0.5*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*3*t))*gt(mod(t\,4)\,2):s=48000:c=stereo" \
    -t 24 -c:a aac -b:a 192k "$media/voice.m4a"
fi
if [[ ! -f $media/music.m4a ]]; then
  ffmpeg -loglevel error -y -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)+0.15*sin(2*PI*659*t):s=48000:c=stereo" \
    -t 24 -c:a aac -b:a 192k "$media/music.m4a"
fi
"$driver" make-w3 "$media" "$media"
"$driver" peer-graph >"$media/graph.txt"

bitrate=$("$driver" bitrate)
peak=$((bitrate + bitrate / 2))
preset=$("$export_bin" preset)
threads=$("$driver" threads)  # the writer's own encoder thread count

ours() {
  local t0 t1
  t0=$(date +%s.%N)
  "$export_bin" run "$media/w3.json" "$media/ours.mp4" >"$media/ours.out" 2>"$media/ours.log"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
peer() {
  local t0 t1
  t0=$(date +%s.%N)
  ffmpeg -loglevel error -y -i "$media/clip.mp4" -i "$media/voice.m4a" -i "$media/music.m4a" \
    -filter_complex_script "$media/graph.txt" -map '[v]' -map '[a]' -t 20 \
    -c:v libx264 -preset "$preset" -b:v "$bitrate" -maxrate "$peak" -bufsize "$peak" -g 120 -threads "$threads" \
    -c:a aac -b:a 192k -movflags +faststart "$media/peer.mp4" 2>"$media/peer.log"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

our_times=()
peer_times=()
for ((p = 1; p <= pairs; p++)); do
  o=$(ours)
  f=$(peer)
  our_times+=("$o")
  peer_times+=("$f")
  printf 'pair %d: ours %.2f s (%.1f fps), ffmpeg %.2f s (%.1f fps)\n' "$p" "$o" "$(echo "$frames / $o" | bc -l)" \
    "$f" "$(echo "$frames / $f" | bc -l)"
done
om=$(printf '%s\n' "${our_times[@]}" | median)
fm=$(printf '%s\n' "${peer_times[@]}" | median)
grep peak-memory-mb "$media/ours.out" || true
# The export's loudness and true peak as ffmpeg reads them back.
ffmpeg -nostats -hide_banner -i "$media/ours.mp4" -af ebur128=peak=true -f null - 2>"$media/ebur128.txt" || true
lufs=$(awk '/Integrated loudness:/ {f = 1} f && /I:/ {print $2; exit}' "$media/ebur128.txt")
tp=$(awk '/True peak:/ {f = 1} f && /Peak:/ {print $2; exit}' "$media/ebur128.txt")
printf 'ours-fps: %.1f\nffmpeg-fps: %.1f\n' "$(echo "$frames / $om" | bc -l)" "$(echo "$frames / $fm" | bc -l)"
printf 'export-loudness-lufs: %s\nexport-true-peak-dbtp: %s\n' "${lufs:-unknown}" "${tp:-unknown}"
printf 'effects-vs-ffmpeg: %.3f\n' "$(echo "$fm / $om" | bc -l)"
