#!/usr/bin/env bash
# Composition of a fixed 1080x1920 scene, 300 frames: three layers (one turned and scaled,
# one with transparency), two grade stages (one windowed), vignette, grain, a glow, one
# blurred and one pixelated hide. The peer: Debian's ffmpeg doing the same work with its
# filter graph (overlay, lut3d, vignette, noise, gblur, pixelize) on the same inputs.
# Runs alternate (ours, theirs) x 3; prints blur-2x-vs-1x (the time of a blur at twice the sigma
# over the time at the sigma, at most), compose-fps and, last, compose-vs-ffmpeg (ours/theirs).
set -euo pipefail
build=${WD_BUILD_DIR:-build}
frames=${FRAMES:-300}
pairs=${PAIRS:-3}
media=$build/bench-media/compose
mkdir -p "$media"
bin=$build/bench/compose/bench_compose
[[ -x $bin ]] || cmake --build "$build" --target bench_compose >/dev/null

make_raw() {  # name, size, lavfi source, filter
  [[ -f $media/$1.bgra ]] && return
  ffmpeg -loglevel error -y -f lavfi -i "$3" -frames:v 1 -vf "$4" -pix_fmt bgra -f rawvideo "$media/$1.bgra"
}
make_raw bg 1080x1920 "testsrc2=size=1080x1920:rate=30" "noise=alls=20:allf=t"
make_raw ov1 720x405 "mandelbrot=size=720x405:rate=30" "null"
make_raw ov2 540x540 "testsrc=size=540x540:rate=30" \
  "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='clip(255*(1.2-hypot(X-270,Y-270)/225),0,255)'"
"$bin" cubes "$media"

# The same scene as ffmpeg filters. Hides: the blurred one is 270x288 px at (135, 432) with
# sigma 90 (0.334 of its short side), the pixelated one 270x230 at (621, 1229) in cells of
# 46 px; the glow is a bright pass blurred with sigma 27 and screened over the picture.
graph="[0:v]loop=loop=-1:size=1:start=0,format=gbrp,split[a][g];\
[g]lutrgb=r='clip(2*val-255,0,255)':g='clip(2*val-255,0,255)':b='clip(2*val-255,0,255)',gblur=sigma=27[soft];\
[a][soft]blend=all_mode=screen:all_opacity=0.5,split=3[m][h1][h2];\
[h1]crop=270:288:135:432,gblur=sigma=90[bh];\
[h2]crop=270:230:621:1229,pixelize=w=46:h=46[ph];\
[m][bh]overlay=135:432[m1];[m1][ph]overlay=621:1229,\
lut3d=file=$media/a.cube,lut3d=file=$media/b.cube,vignette=angle=PI/4,noise=alls=12:allf=t[base];\
[1:v]loop=loop=-1:size=1:start=0,scale=864:486,format=rgba,rotate=15*PI/180:ow=rotw(15*PI/180):oh=roth(15*PI/180):c=none[o1];\
[2:v]loop=loop=-1:size=1:start=0,colorchannelmixer=aa=0.8[o2];\
[base][o1]overlay=x=540-overlay_w/2:y=700-overlay_h/2[c1];\
[c1][o2]overlay=x=270:y=1130,format=bgra"

ours() { "$bin" run "$media" "$frames" | sed -n 's/^seconds: //p'; }
theirs() {
  local t0 t1
  t0=$(date +%s.%N)
  ffmpeg -loglevel error -y \
    -f rawvideo -pix_fmt bgra -s 1080x1920 -i "$media/bg.bgra" \
    -f rawvideo -pix_fmt bgra -s 720x405 -i "$media/ov1.bgra" \
    -f rawvideo -pix_fmt bgra -s 540x540 -i "$media/ov2.bgra" \
    -filter_complex "$graph" -frames:v "$frames" -f null -
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

ratios=()
fps_list=()
for ((i = 0; i < pairs; i++)); do
  a=$(ours)
  b=$(theirs)
  fa=$(echo "$frames / $a" | bc -l)
  fb=$(echo "$frames / $b" | bc -l)
  printf 'pair %d: ours %.2f fps, ffmpeg %.2f fps\n' "$((i + 1))" "$fa" "$fb"
  fps_list+=("$fa")
  ratios+=("$(echo "$fa / $fb" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
"$bin" blur
printf 'compose-fps: %.1f\n' "$(median "${fps_list[@]}")"
printf 'compose-vs-ffmpeg: %.2f\n' "$(median "${ratios[@]}")"
