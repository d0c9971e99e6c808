#!/bin/sh
# The preview_faithful case: makes in OUT/preview_faithful-media a 1920x1080 25 fps clip of 10 s
# with its frame numbers drawn in and a tone, coded as a camera codes it (one key frame for the
# whole clip), and a full-range H.264 of 60 s at 1080p in thirds of a dark (30), a light (220) and
# a red (200, 40, 40), whose copy takes a while; then runs the case as a journey:
# preview_faithful.sh PROGRAM OUT
set -eu
program="$1"
runs="$2"
here=$(cd "$(dirname "$0")" && pwd)
media="$runs/preview_faithful-media"
rm -rf "$media"
mkdir -p "$media"
font=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
ffmpeg -hide_banner -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=10" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
  -vf "drawtext=fontfile=$font:text='f%{frame_num}':fontsize=320:fontcolor=white:box=1:boxcolor=black:x=120:y=360,scale=out_color_matrix=bt709" \
  -c:v libx264 -preset veryfast -g 250 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
  -c:a aac -shortest "$media/numbers.mp4"
thirds="color=c=0x1E1E1E:size=640x1080:rate=25:duration=60[a];color=c=0xDCDCDC:size=640x1080:rate=25:duration=60[b];color=c=0xC82828:size=640x1080:rate=25:duration=60[c];[a][b][c]hstack=3"
ffmpeg -hide_banner -nostdin -v error -filter_complex "$thirds,scale=out_color_matrix=bt709:out_range=full,format=yuvj420p" \
  -c:v libx264 -preset ultrafast -color_range pc -colorspace bt709 -color_primaries bt709 -color_trc bt709 "$media/camera.mp4"
exec "$here/run_case.sh" "$program" preview_faithful "$runs" journey
