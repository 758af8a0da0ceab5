#!/usr/bin/env bash
# Times `kvexport --mag 0.25` against `gdal_translate -outsize 25% 25% -r bilinear`
# on the same 8192 x 8192 three-band raw file, in one run, and prints the ratio.
# Usage: bench/compare_export_gdal.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${1:-build/release}"
if [ ! -x "$BUILD/tools/kvexport" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVID_TESTS=OFF -DKORVID_BENCH=OFF >/dev/null
  cmake --build "$BUILD" --target kvexport >/dev/null
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

SIZE=8192
# The header is understood by both: our keyword-header reader and GDAL's EHdr driver.
printf 'NCOLS %d\nNROWS %d\nNBANDS 3\nNBITS 8\nLAYOUT BIL\nBYTEORDER I\n' "$SIZE" "$SIZE" > "$WORK/src.hdr"
head -c $((SIZE * SIZE * 3)) /dev/urandom > "$WORK/src.bil"

now() { date +%s.%N; }

t0=$(now)
"$BUILD/tools/kvexport" "$WORK/src.bil" "$WORK/kv.tif" --mag 0.25 --quiet
t1=$(now)
gdal_translate -q -outsize 25% 25% -r bilinear "$WORK/src.bil" "$WORK/gdal.tif"
t2=$(now)

awk -v t0="$t0" -v t1="$t1" -v t2="$t2" 'BEGIN {
  kv = t1 - t0; gd = t2 - t1
  printf "kvexport --mag 0.25:                     %8.3f s\n", kv
  printf "gdal_translate -outsize 25%% -r bilinear: %8.3f s\n", gd
  printf "ratio kvexport / gdal_translate:         %8.3f\n", kv / gd
}'
