#!/bin/sh
# The preview_clock case: makes a 1280x720 clip of 6 s at 30 fps whose pictures carry their own
# frame number (as digits, and as twelve bits in black and white cells along the lower half) with
# a tone, in OUT/preview_clock-media, then runs the case as a journey with the sound going to
# OpenAL's null output: preview_clock.sh PROGRAM OUT
set -eu
program="$1"
runs="$2"
here=$(cd "$(dirname "$0")" && pwd)
media="$runs/preview_clock-media"
rm -rf "$media"
mkdir -p "$media"
bits="if(lt(Y,H/2),96,255*mod(floor(N/pow(2,floor(X*6/W)+6*floor((Y-H/2)*4/H))),2))"
ffmpeg -hide_banner -nostdin -v error -f lavfi -i color=c=gray:size=1280x720:rate=30:duration=6 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 \
  -vf "format=gray,geq=lum='$bits',drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf:text='%{frame_num}':fontsize=220:fontcolor=white:x=(w-tw)/2:y=(h/2-th)/2,format=yuv420p" \
  -c:v libx264 -preset veryfast -g 60 -c:a aac -shortest "$media/clock.mp4"
export ALSOFT_DRIVERS=null
exec "$here/run_case.sh" "$program" preview_clock "$runs" journey
