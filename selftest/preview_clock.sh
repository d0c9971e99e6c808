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
# Where no render node opens the GL is software, and the web view must play the clip without
# GStreamer's GL thread ("gstglcontext") and paint without Skia's GL threads ("SkiaGPUWorker"),
# each of which has ended its process there: its web processes' threads are looked at while the
# case runs.
software=1
for node in /dev/dri/renderD*; do
  if [ -r "$node" ] && [ -w "$node" ]; then software=""; fi
done
"$here/run_case.sh" "$program" preview_clock "$runs" journey &
run=$!
under() {
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    under "$child"
  done
}
gl_thread=""
while kill -0 "$run" 2>/dev/null; do
  for pid in $(under "$run"); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null || true)" in
      WebKitWebProces*) grep -qxE 'gstglcontext|SkiaGPUWorker' /proc/"$pid"/task/*/comm 2>/dev/null && gl_thread=1 ;;
    esac
  done
  sleep 0.2
done
status=0
wait "$run" || status=$?
if [ -n "$software" ] && [ -n "$gl_thread" ]; then
  echo "preview_clock: the web view played the clip with GStreamer's or Skia's GL threads on software GL" >&2
  exit 1
fi
exit "$status"
