#!/bin/sh
# The hdr_preview case: makes a phone's HLG clip in OUT/hdr_preview-media (a red (200, 40, 40)
# and a grey (220) half, turned into HLG in BT.2020 with SDR white at 100 cd/m2, 2 s with a
# tone), and two full-range clips of a dark (30), a light (220) and a red (200, 40, 40) third: an
# H.264 tagged full range in BT.709 and a camera's Motion JPEG in MOV; then runs the case as a
# journey: hdr_preview.sh PROGRAM OUT
set -eu
program="$1"
runs="$2"
here=$(cd "$(dirname "$0")" && pwd)
media="$runs/hdr_preview-media"
rm -rf "$media"
mkdir -p "$media"
ffmpeg -hide_banner -nostdin -v error -f lavfi -i color=c=0xC82828:size=320x360:rate=30:duration=2 \
  -f lavfi -i color=c=0xDCDCDC:size=320x360:rate=30:duration=2 -f lavfi -i sine=duration=2 \
  -filter_complex "[0][1]hstack,format=gbrpf32le,zscale=tin=iec61966-2-1:pin=bt709:min=gbr:rin=full:t=arib-std-b67:p=bt2020:m=bt2020nc:r=tv:npl=100,format=yuv420p10le" \
  -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le -color_primaries bt2020 \
  -color_trc arib-std-b67 -colorspace bt2020nc -c:a aac "$media/hlg.mp4"
thirds="color=c=0x1E1E1E:size=160x360:rate=30:duration=2[a];color=c=0xDCDCDC:size=160x360:rate=30:duration=2[b];color=c=0xC82828:size=160x360:rate=30:duration=2[c];[a][b][c]hstack=3"
ffmpeg -hide_banner -nostdin -v error -filter_complex "$thirds,scale=out_color_matrix=bt709:out_range=full,format=yuvj420p" \
  -c:v libx264 -color_range pc -colorspace bt709 -color_primaries bt709 -color_trc bt709 "$media/full.mp4"
ffmpeg -hide_banner -nostdin -v error -filter_complex "$thirds,scale=out_color_matrix=bt601:out_range=full,format=yuvj422p" \
  -c:v mjpeg -q:v 2 "$media/camera.mov"
exec "$here/run_case.sh" "$program" hdr_preview "$runs" journey
