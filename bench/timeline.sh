#!/usr/bin/env bash
# The timeline in headless Chromium on a 30-minute project of 300 clips (see bench/timeline/):
# milliseconds of one redraw after a long scroll (new boxes painted), of one after a change of
# the picked clip, and of one drag step of a main clip (its working out and its drawing, aim:
# within one 16 ms frame), zoomed in and with the whole project in view.
# Last line: drag-ms-per-step: <milliseconds>.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/timeline/bench_timeline.mjs
