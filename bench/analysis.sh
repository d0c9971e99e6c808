#!/usr/bin/env bash
# The timeline's analyses on a 60 s 1080x1920 video: frame strips, waveform, following a box.
set -euo pipefail
build=${WD_BUILD_DIR:-build}
media=$build/bench-media
mkdir -p "$media"
video=$media/clip60.mp4
if [[ ! -f $video ]]; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1080x1920:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 60 -vf noise=alls=5:allf=t -c:v libx264 -crf 20 -c:a aac -shortest "$video"
fi
"$build/bench/analysis/bench_analysis" "$video"
