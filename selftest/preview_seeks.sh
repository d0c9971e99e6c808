#!/bin/sh
# The preview_seeks case: makes, in OUT/preview_seeks-media, two 1280x720 30 fps clips whose
# pictures carry their own frame number as twelve bits in black and white cells along the lower
# half (the second clip's from 1024 on), the upper half coloured by the second (eight colours in
# the 8 s of the first), and a copy of the first with every other byte of its data after the
# first 4000 bytes of the file replaced by noise, its index whole; then runs the case as a
# journey with the sound going to OpenAL's null output: preview_seeks.sh PROGRAM OUT
set -eu
program="$1"
runs="$2"
here=$(cd "$(dirname "$0")" && pwd)
media="$runs/preview_seeks-media"
rm -rf "$media"
mkdir -p "$media"
make() { # NAME SECONDS FIRST
  bits="255*mod(floor((N+$3)/pow(2,floor(X*6/W)+6*floor((Y-H/2)*4/H))),2)"
  ffmpeg -hide_banner -nostdin -v error -f lavfi -i "color=c=black:size=192x108:rate=30:duration=$2" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" \
    -vf "format=rgb24,geq=r='if(lt(Y,H/2),255*mod(floor(T),2),$bits)':g='if(lt(Y,H/2),255*mod(floor(T/2),2),$bits)':b='if(lt(Y,H/2),255*mod(floor(T/4),2),$bits)',scale=1280:720:flags=neighbor,format=yuv420p" \
    -c:v libx264 -preset veryfast -g 30 -c:a aac -shortest "$media/$1"
}
make seconds.mp4 8 0
make next.mp4 4 1024
node -e '
const fs = require("fs");
const d = fs.readFileSync(process.argv[1]);
let seed = 7;
for (let at = 0; at + 8 <= d.length;) {
  const size = d.readUInt32BE(at);
  if (d.toString("latin1", at + 4, at + 8) === "mdat")
    for (let i = Math.max(4000, at + 8); i < at + size; i += 2) { seed = (seed * 1103515245 + 12345) >>> 0; d[i] = seed >>> 24; }
  if (size < 8) break;
  at += size;
}
fs.writeFileSync(process.argv[2], d);' "$media/seconds.mp4" "$media/damaged_noise.mp4"
export ALSOFT_DRIVERS=null
exec "$here/run_case.sh" "$program" preview_seeks "$runs" journey
