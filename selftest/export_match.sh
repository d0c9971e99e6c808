#!/bin/sh
# The export_match case: makes its sources with ffmpeg in OUT/export_match-media (the script
# finds them next to its test folder), then runs the case: export_match.sh PROGRAM OUT
#   a.mp4        3 s of a moving test picture with a quiet 1 kHz tone, H.264 marked BT.709
#   b.mp4        3 s of another test picture, without sound
#   picture.png  colour bars
#   music.m4a    6 s of a quiet 220 Hz and 330 Hz chord (the mix is far below -14 LUFS)
set -eu
program="$1"
runs="$2"
here=$(cd "$(dirname "$0")" && pwd)
media="$runs/export_match-media"
rm -rf "$media"
mkdir -p "$media"
make() { ffmpeg -hide_banner -nostdin -v error "$@"; }
hd="-c:v libx264 -preset veryfast -g 15 -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"
# shellcheck disable=SC2086 # $hd is a list of options
make -f lavfi -i testsrc2=size=1280x720:rate=30:duration=3 -f lavfi -i "aevalsrc=0.05*sin(2*PI*1000*t):s=48000:d=3" \
  $hd -c:a aac -shortest "$media/a.mp4"
# shellcheck disable=SC2086
make -f lavfi -i testsrc=size=1280x720:rate=30:duration=3 $hd "$media/b.mp4"
make -f lavfi -i smptehdbars=size=640x360 -frames:v 1 "$media/picture.png"
make -f lavfi -i "aevalsrc=0.06*sin(2*PI*220*t)+0.03*sin(2*PI*330*t):s=48000:d=6" -c:a aac "$media/music.m4a"
exec "$here/run_case.sh" "$program" export_match "$runs"
