#!/usr/bin/env bash
# The video reader against ffmpeg decoding the same 14 s 1080x1920 clip to BGRA, as a reader alone
# and as an export's clip worker reads. Prints rounds of runs, shared-reader-vs-ffmpeg and, last,
# reader-vs-ffmpeg: <ours alone/theirs fps>.
set -euo pipefail
build=${WD_BUILD_DIR:-build}
media=$build/bench-media
mkdir -p "$media"
src=$media/clip1.mp4
if [[ ! -f $src ]]; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1080x1920:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 14 -vf noise=alls=5:allf=t -c:v libx264 -crf 20 -c:a aac -shortest "$src"
fi
"$build/bench/reader/bench_reader" "$src" "${1:-3}"
