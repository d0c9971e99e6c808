#!/bin/sh
# The engine writes its golden frames into a folder of their own, then the web-view program draws
# the same cases under Xvfb (the shell's smoke runner) and compares.
#   webkit_parity.sh <webkit parity program> <engine compose tests>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
base="${WD_TEST_TMP:-/tmp}"
mkdir -p "$base"
frames=$(mktemp -d "$base/wd-parity-XXXXXX")
trap 'rm -rf "$frames"' EXIT
# Any FENN_GOLDEN_UPDATE, even empty, would make the engine rewrite its hashes.
env -u FENN_GOLDEN_UPDATE FENN_GOLDEN_OUT="$frames" "$2" --gtest_filter=Golden.FramesMatch >/dev/null
# Three levels here, two in headless Chromium: Mesa's software rasteriser, under the web view on
# Xvfb, filters textures with coarser weights (up to a level off across a step from 0 to 255,
# where SwiftShader stays within half a level), and a look or grade can widen that by one more.
FENN_PARITY_TOLERANCE="${FENN_PARITY_TOLERANCE:-3}" FENN_PARITY_FRAMES="$frames" "$here/../../../wd-app/smoke/run_smoke.sh" "$1"
