#!/usr/bin/env bash
# The preview's HDR copy of a phone's 4K clip against the export of the same clip: a 20 s
# 3840x2160 HLG clip in BT.2020 (HEVC Main10 at 30 fps with AAC sound, as phones record), copied
# as the program does in the background (bench_hdr_copy copy) and exported through the real job
# on a 1920x1080 project at the "good" quality (bench_export run). Runs alternate (copy, export)
# x PAIRS; prints each run's wall time and peak memory, the size of the copy, the load average,
# and, last, copy-vs-export: median of the copy's times / median of the export's.
set -euo pipefail
build=${WD_BUILD_DIR:-build}
pairs=${PAIRS:-3}
media=$build/bench-media
mkdir -p "$media"
src=$media/hlg4k.mp4
if [[ ! -f $src ]]; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=3840x2160:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 \
    -vf "format=gbrpf32le,zscale=tin=iec61966-2-1:pin=bt709:min=gbr:rin=full:t=arib-std-b67:p=bt2020:m=bt2020nc:r=tv:npl=100,format=yuv420p10le" \
    -c:v libx265 -preset ultrafast -x265-params log-level=error -profile:v main10 -pix_fmt yuv420p10le \
    -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -c:a aac -shortest "$src.part.mp4"
  mv "$src.part.mp4" "$src"
fi
cat >"$media/hlg4k.json" <<JSON
{"project": {"id": "hlg4k", "name": "HLG 4K", "format": {"w": 1920, "h": 1080, "fps": 30, "bg": "#000000"},
  "media": [{"id": "m1", "path": "$(realpath "$src")", "name": "hlg4k.mp4", "kind": "video", "dur": 20, "w": 3840, "h": 2160,
    "fps": 30, "sound": true}],
  "tracks": [{"id": "main", "kind": "main", "clips": [{"id": "c1", "type": "video", "media": "m1", "start": 0, "dur": 20, "in": 0}]}]},
 "texts": {}, "grades": {},
 "options": {"short": 1080, "fps": 30, "quality": "good", "codec": "h264", "sound": true, "loudness": -14}}
JSON

field() { awk -v k="$1:" '$1 == k {print $2}' "$2"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
copies=() exports=()
for ((i = 1; i <= pairs; i++)); do
  rm -f "$media/hlg4k-copy.mp4" "$media/hlg4k-export.mp4"
  "$build/bench/hdr_copy/bench_hdr_copy" copy "$src" "$media/hlg4k-copy.mp4" >"$media/copy.out"
  "$build/bench/export/bench_export" run "$media/hlg4k.json" "$media/hlg4k-export.mp4" >"$media/export.out" 2>"$media/export.log"
  c=$(field seconds "$media/copy.out") e=$(field seconds "$media/export.out")
  copies+=("$c") exports+=("$e")
  echo "round $i: copy ${c} s at $(field peak-memory-mb "$media/copy.out") MB ($(field size "$media/copy.out")), export ${e} s at $(field peak-memory-mb "$media/export.out") MB; load $(cut -d' ' -f1-3 /proc/loadavg)"
done
cm=$(printf '%s\n' "${copies[@]}" | median)
em=$(printf '%s\n' "${exports[@]}" | median)
echo "copy-seconds: $cm"
echo "export-seconds: $em"
echo "copy-vs-export: $(echo "$cm / $em" | bc -l | xargs printf '%.3f')"
