#!/bin/sh
# The media_kinds case: makes its pictures in OUT/media_kinds-media (the script finds them next
# to its test folder), then runs the case as a journey: media_kinds.sh PROGRAM OUT MAKE_HEIC
#   slow.png         a 4096x4096 test picture under fine grain, which the web view takes long (a
#                    second or more on a busy computer) to decode
#   big.jpg          a 12000x9000 photo (108 megapixels, as a phone makes them)
#   phone.heic       a 1200x900 HEIC photo
#   scan.tiff        a 640x480 TIFF
#   50% off #1.png   a 640x480 PNG named with "%", "#" and blanks
#   50%25 off.png    another PNG, whose name is what the first one's "%" becomes in an address
#   moving.gif       a 320x240 GIF of two frames of 0.5 s, red over blue, then upside down
#   moving.webp      the same as an animated WebP
#   kinds/           a 64x48 picture of every accepted picture ending and a 160x90 video of every
#                    accepted video ending
set -eu
program="$1"
runs="$2"
make_heic="$3"
here=$(cd "$(dirname "$0")" && pwd)
media="$runs/media_kinds-media"
rm -rf "$media"
mkdir -p "$media"
make() { ffmpeg -hide_banner -nostdin -v error "$@"; }
make -f lavfi -i testsrc2=size=4096x4096,noise=alls=8:allf=u -frames:v 1 -pix_fmt rgb24 "$media/slow.png"
make -f lavfi -i testsrc2=size=12000x9000 -frames:v 1 -q:v 4 "$media/big.jpg"
make -f lavfi -i smptebars=size=1200x900 -frames:v 1 "$media/phone-source.png"
"$make_heic" "$media/phone-source.png" "$media/phone.heic"
rm "$media/phone-source.png"
make -f lavfi -i testsrc=size=640x480 -frames:v 1 -pix_fmt rgb24 "$media/scan.tiff"
make -f lavfi -i "color=c=0xC83228:size=640x480" -frames:v 1 "$media/50% off #1.png"
make -f lavfi -i "color=c=0x2040D0:size=640x480" -frames:v 1 "$media/50%25 off.png"
make -f lavfi -i color=c=0xC82828:size=320x120 -f lavfi -i color=c=0x2840C8:size=320x120 -filter_complex '[0][1]vstack' \
  -frames:v 1 "$media/frame1.png"
make -i "$media/frame1.png" -vf vflip "$media/frame2.png"
make -framerate 2 -i "$media/frame%d.png" -loop 0 "$media/moving.gif"
make -framerate 2 -i "$media/frame%d.png" -c:v libwebp_anim -lossless 1 -loop 0 "$media/moving.webp"
rm "$media/frame1.png" "$media/frame2.png"
# One small file of every accepted picture and video ending, for the web view to load.
mkdir -p "$media/kinds"
for e in jpg jpeg png webp gif bmp tif; do make -f lavfi -i testsrc=size=64x48 -frames:v 1 "$media/kinds/k.$e"; done
"$make_heic" "$media/kinds/k.png" "$media/kinds/k.heic"
make -f lavfi -i testsrc2=size=160x90:rate=30:duration=1 -c:v libx264 -preset veryfast -pix_fmt yuv420p "$media/kinds/v.mp4"
make -i "$media/kinds/v.mp4" -c copy "$media/kinds/v.mov"
cp "$media/kinds/v.mp4" "$media/kinds/v.m4v"
exec "$here/run_case.sh" "$program" media_kinds "$runs" journey
