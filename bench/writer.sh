#!/usr/bin/env bash
# The MP4 writer against ffmpeg on the same 300 frames of 1080x1920 (H.264; "hevc" as the second
# argument for HEVC). Prints pairs of runs and, last, writer-vs-ffmpeg: <ours/theirs fps>.
set -euo pipefail
build=${WD_BUILD_DIR:-build}
media=$build/bench-media
mkdir -p "$media"
src=$media/clip1.mp4
if [[ ! -f $src ]]; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1080x1920:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 14 -vf noise=alls=5:allf=t -c:v libx264 -crf 20 -c:a aac -shortest "$src"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-writer-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/writer/bench_writer" "$src" "$work" "${1:-3}" "${2:-h264}"
