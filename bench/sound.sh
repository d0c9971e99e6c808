#!/usr/bin/env bash
# The export's sound: 60 s of four sources with every sound tool on (see bench/sound/).
# Media are made here with ffmpeg (and espeak-ng for the voice) and cached under the build.
# Last line: sound-realtime: <seconds of sound per second of wall time>.
set -euo pipefail
build=${WD_BUILD_DIR:-build}
media=$build/bench-media/sound
mkdir -p "$media"
bin=$build/bench/sound/bench_sound
[[ -x $bin ]] || cmake --build "$build" --target bench_sound >/dev/null

make_audio() {  # name, lavfi source
  [[ -f $media/$1.m4a ]] && return
  ffmpeg -loglevel error -y -f lavfi -i "$2" -t 60 -ar 48000 -ac 2 -c:a aac -b:a 192k "$media/$1.m4a"
}
make_audio a "sine=frequency=330:sample_rate=48000,volume=0.4"
make_audio b "anoisesrc=color=pink:amplitude=0.2:sample_rate=48000"
make_audio m "aevalsrc=0.2*sin(2*PI*220*t)+0.15*sin(2*PI*277*t)+0.1*sin(2*PI*330*t):s=48000"
if [[ ! -f $media/v.m4a ]]; then
  espeak-ng -s 150 --stdout "This is the voice of the benchmark. It speaks, then it rests, then it speaks again, \
so that the music goes down and comes back up. One, two, three, four, five." > "$media/speech.wav"
  ffmpeg -loglevel error -y -stream_loop -1 -i "$media/speech.wav" -f lavfi -i "anoisesrc=amplitude=0.01:sample_rate=48000" \
    -filter_complex "[0:a]aresample=48000,apad[s];[s][1:a]amix=inputs=2:normalize=0" -t 60 -ac 2 -c:a aac -b:a 192k "$media/v.m4a"
fi
RUNS=${RUNS:-3} "$bin" "$media/a.m4a" "$media/b.m4a" "$media/v.m4a" "$media/m.m4a"
