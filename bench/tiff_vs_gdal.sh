#!/usr/bin/env bash
# Our TIFF reader (through kvexport) against gdal_translate on one 8192 x 8192
# RGB tiled, LZW-compressed GeoTIFF: export to GeoTIFF at magnification 1, and
# at 0.25 (ours through the multi-resolution filter, GDAL with
# -outsize 25% 25% -r nearest); best wall and CPU times of N runs taken by
# turns, and peak memory of each.
#
# Usage: bench/tiff_vs_gdal.sh [options]
#   --build-dir DIR  use this configured build tree (Release or RelWithDebInfo);
#                    kvsynth and kvexport are brought up to date in it. Without
#                    it the script configures and builds build/bench-release.
#   --no-build       use the tools of --build-dir as they are
#   --work DIR       images and exports (default build/bench-data); the source
#                    GeoTIFF is kept and reused
#   --runs N         timed runs per export (default 3)
#   --size N         side of the image (default 8192)
# Exits non-zero when a step fails or the full-resolution pixels differ.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
ROOT="$PWD"

NAME=tiff_vs_gdal
source "$ROOT/bench/common.sh"
parse_options "$@"
need_tools gdal_translate
release_build kvsynth kvexport
EXPORT="$BUILD/tools/kvexport"
make_source_image
if [ ! -s "$SRC-lzw.tif" ] || [ "$SRC.ppm" -nt "$SRC-lzw.tif" ]; then
  echo "writing tiled LZW GeoTIFF..."
  gdal_translate -q -of GTiff -co TILED=YES -co COMPRESS=LZW -a_srs EPSG:32617 \
    -a_ullr 300000 4600000 $((300000 + SIZE)) $((4600000 - SIZE)) \
    "$SRC.ppm" "$SRC-lzw.tif" 2>"$WORK/last-error" || fail gdal_translate
fi

ours_full=("$EXPORT" --quiet "$SRC-lzw.tif" "$WORK/ours-full.tif")
gdal_full=(gdal_translate -q "$SRC-lzw.tif" "$WORK/gdal-full.tif")
ours_quarter=("$EXPORT" --quiet --mag 0.25 "$SRC-lzw.tif" "$WORK/ours-4.tif")
gdal_quarter=(gdal_translate -q -outsize 25% 25% -r nearest "$SRC-lzw.tif" "$WORK/gdal-4.tif")

race ours_full gdal_full
FULL=("$WALL_A" "$WALL_B" "$CPU_A" "$CPU_B" "$PEAK_A" "$PEAK_B")
race ours_quarter gdal_quarter
QUARTER=("$WALL_A" "$WALL_B" "$CPU_A" "$CPU_B" "$PEAK_A" "$PEAK_B")

echo
echo "Image: $SIZE x $SIZE RGB 8-bit (kvsynth), tiled LZW GeoTIFF $(stat -c %s "$SRC-lzw.tif") bytes;" \
     "build $BUILD ($BUILD_TYPE); best of $RUNS runs"
printf '%-40s %10s %15s %11s\n' "" "kvexport" "gdal_translate" "ours/gdal"
row() {
  local -n v="$2"
  printf '%-40s %10s %15s %11s\n' "$1, wall (s)" "${v[0]}" "${v[1]}" "$(ratio "${v[0]}" "${v[1]}")"
  printf '%-40s %10s %15s %11s\n' "$1, CPU (s)" "${v[2]}" "${v[3]}" "$(ratio "${v[2]}" "${v[3]}")"
  printf '%-40s %10s %15s %11s\n' "$1, peak memory (MB)" "${v[4]}" "${v[5]}" "$(ratio "${v[4]}" "${v[5]}")"
}
row "magnification 1" FULL
row "magnification 0.25" QUARTER

STATUS=0
# Pixels only (band checksums): the two writers lay the files out differently.
checksums() { gdalinfo -checksum "$1" | grep -o 'Checksum=[0-9]*'; }
if [ "$(checksums "$WORK/ours-full.tif")" = "$(checksums "$WORK/gdal-full.tif")" ]; then
  echo "Pixels at magnification 1: identical to gdal_translate"
else
  echo "Pixels at magnification 1: DIFFER FROM gdal_translate"; STATUS=1
fi
rm -f "$WORK"/ours-*.tif "$WORK"/gdal-*.tif
exit "$STATUS"
