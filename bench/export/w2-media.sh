# Sourced by the benchmarks of the W2 timeline: makes (once, cached under the build folder) its
# five 14 s clips, the title picture and the W2 export request, and sets `media` (their folder)
# and `bin` (the export benchmark's driver). Needs `build`.
media=$build/bench-media/export
mkdir -p "$media"
media=$(cd "$media" && pwd)
bin=$build/bench/export/bench_export
[[ -x $bin ]] || cmake --build "$build" --target bench_export >/dev/null

w2_sources=(testsrc2 mandelbrot testsrc smptehdbars rgbtestsrc)
w2_tones=(440 523 659 784 880)
for i in 1 2 3 4 5; do
  clip=$media/clip$i.mp4
  [[ -f $clip ]] && continue
  src=${w2_sources[$((i - 1))]}
  ffmpeg -loglevel error -y -f lavfi -i "$src=size=1080x1920:rate=30" \
    -f lavfi -i "sine=frequency=${w2_tones[$((i - 1))]}:sample_rate=48000" \
    -t 14 -vf noise=alls=5:allf=t -pix_fmt yuv420p -c:v libx264 -crf 20 -c:a aac -shortest "$clip"
done
if [[ ! -f $media/title.png ]]; then
  # A white box with a blue bar inside, on a transparent picture (the alpha is written here
  # because drawbox leaves it alone).
  outer='between(X,90,989)*between(Y,240,419)'
  inner='between(X,140,939)*between(Y,290,369)'
  ffmpeg -loglevel error -y -f lavfi -i "color=c=black:s=1080x1920,format=rgba" \
    -vf "geq=r='if($inner,32,255)':g='if($inner,96,255)':b='if($inner,192,255)':a='if($inner,230,if($outer,217,0))'" \
    -frames:v 1 "$media/title.png"
fi
"$bin" make-w2 "$media" "$media"
