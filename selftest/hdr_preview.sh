#!/bin/sh
# The hdr_preview case: makes a phone's HLG clip in OUT/hdr_preview-media (a red (200, 40, 40)
# and a grey (220) half, turned into HLG in BT.2020 with SDR white at 100 cd/m2, 2 s with a
# tone), then runs the case as a journey: hdr_preview.sh PROGRAM OUT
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
exec "$here/run_case.sh" "$program" hdr_preview "$runs" journey
