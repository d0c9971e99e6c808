#!/usr/bin/env bash
# Beat finding on a 25-minute click track (120 a minute): the samples held are bounded at 20
# minutes. Prints the time and the peak memory of the process.
set -euo pipefail
build=${WD_BUILD_DIR:-build}
media=$build/bench-media
mkdir -p "$media"
sound=$media/clicks25min.m4a
if [[ ! -f $sound ]]; then
  ffmpeg -loglevel error -y -f lavfi \
    -i "aevalsrc='if(lt(mod(t,0.5),0.01),0.8*sin(2*PI*1000*t),0)|if(lt(mod(t,0.5),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=1500" \
    -c:a aac -b:a 96k "$sound"
fi
"$build/bench/analysis/bench_analysis" --beats "$sound"
