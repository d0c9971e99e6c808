#!/bin/sh
# The slow_dissolve case: makes a red and a blue video in OUT/slow_dissolve-media (the script
# finds them next to its test folder), then runs the case: slow_dissolve.sh PROGRAM OUT
set -eu
program="$1"
runs="$2"
here=$(cd "$(dirname "$0")" && pwd)
media="$runs/slow_dissolve-media"
rm -rf "$media"
mkdir -p "$media"
for c in red:0xff0000 blue:0x0000ff; do
  ffmpeg -hide_banner -nostdin -v error -f lavfi -i "color=c=${c#*:}:size=320x180:rate=30:duration=4" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 15 "$media/${c%%:*}.mp4"
done
exec "$here/run_case.sh" "$program" slow_dissolve "$runs"
