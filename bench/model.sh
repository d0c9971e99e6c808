#!/usr/bin/env bash
# The page model on a project of 500 clips (see bench/model/): tidy of a copy, and one step of a
# drag through Session.live, which the timeline runs on every pointer move (aim: under 4 ms).
# Last line: drag-ms-per-step: <milliseconds>.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/model/bench_model.mjs
