#!/usr/bin/env bash
# Our JPEG 2000 reader (through kvexport) against opj_decompress on one
# lossless RGB JP2 made by kvsynth and opj_compress: full-resolution export
# to PPM, 1/8 export (-r 3), and a 1024 x 1024 region (-d); best wall and
# CPU times of N runs taken by turns, peak memory of each full decode, and a
# pixel check of every output of ours against opj_decompress's.
#
# Usage: bench/j2k_vs_opj.sh [options]
#   --build-dir DIR  use this configured build tree (Release or RelWithDebInfo);
#                    kvsynth and kvexport are brought up to date in it. Without
#                    it the script configures and builds build/bench-release.
#   --no-build       use the tools of --build-dir as they are
#   --work DIR       images and decodes (default build/bench-data); the image
#                    and its JP2 are kept and reused
#   --runs N         timed runs per decode (default 3)
#   --size N         side of the image (default 8192)
# opj_decompress runs with -threads 2; our reader decodes code-blocks on every core.
# Exits non-zero when a step fails or an output differs from OpenJPEG's.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
ROOT="$PWD"

NAME=j2k_vs_opj
source "$ROOT/bench/common.sh"
parse_options "$@"
need_tools opj_compress opj_decompress
release_build kvsynth kvexport
EXPORT="$BUILD/tools/kvexport"
make_source_image
if [ ! -s "$SRC.jp2" ] || [ "$SRC.ppm" -nt "$SRC.jp2" ]; then
  echo "encoding lossless JP2..."
  opj_compress -i "$SRC.ppm" -o "$SRC.jp2" -n 7 -b 64,64 >/dev/null 2>"$WORK/last-error" ||
    fail opj_compress
fi

# The pixel bytes of two binary PPMs (their last W*H*3 bytes) are equal.
same_pixels() {
  local bytes=$(( $3 * $4 * 3 ))
  cmp -s <(tail -c "$bytes" "$1") <(tail -c "$bytes" "$2")
}

STATUS=0
check() {
  if same_pixels "$2" "$3" "$4" "$5"; then echo "  $1: identical to opj_decompress";
  else echo "  $1: DIFFERS FROM opj_decompress"; STATUS=1; fi
}

EIGHTH=$(( (SIZE + 7) / 8 ))
R0=$(( SIZE * 3 / 8 ))
R1=$(( R0 + 1024 ))
ours_full=("$EXPORT" --quiet "$SRC.jp2" "$WORK/ours-full.ppm")
opj_full=(opj_decompress -threads "$THREADS" -i "$SRC.jp2" -o "$WORK/opj-full.ppm")
ours_eighth=("$EXPORT" --quiet --mag 0.125 "$SRC.jp2" "$WORK/ours-8.ppm")
opj_eighth=(opj_decompress -threads "$THREADS" -r 3 -i "$SRC.jp2" -o "$WORK/opj-8.ppm")
ours_region=("$EXPORT" --quiet --scene "$R0,$R0,1024,1024" "$SRC.jp2" "$WORK/ours-region.ppm")
opj_region=(opj_decompress -threads "$THREADS" -d "$R0,$R0,$R1,$R1" -i "$SRC.jp2" -o "$WORK/opj-region.ppm")

race ours_full opj_full
FULL=("$WALL_A" "$WALL_B" "$CPU_A" "$CPU_B" "$PEAK_A" "$PEAK_B")
race ours_eighth opj_eighth
EIGHTHS=("$WALL_A" "$WALL_B" "$CPU_A" "$CPU_B" "$PEAK_A" "$PEAK_B")
race ours_region opj_region
REGION=("$WALL_A" "$WALL_B" "$CPU_A" "$CPU_B" "$PEAK_A" "$PEAK_B")

echo
echo "Image: $SIZE x $SIZE RGB 8-bit (kvsynth), lossless JP2 $(stat -c %s "$SRC.jp2") bytes;" \
     "build $BUILD ($BUILD_TYPE); best of $RUNS runs"
printf '%-44s %10s %18s %9s\n' "" "kvexport" "opj -threads $THREADS" "ours/opj"
row() {
  local -n v="$2"
  printf '%-44s %10s %18s %9s\n' "$1, wall (s)" "${v[0]}" "${v[1]}" "$(ratio "${v[0]}" "${v[1]}")"
  printf '%-44s %10s %18s %9s\n' "$1, CPU (s)" "${v[2]}" "${v[3]}" "$(ratio "${v[2]}" "${v[3]}")"
  printf '%-44s %10s %18s %9s\n' "$1, peak memory (MB)" "${v[4]}" "${v[5]}" "$(ratio "${v[4]}" "${v[5]}")"
}
row "full resolution to PPM" FULL
row "1/8 to PPM" EIGHTHS
row "1024 x 1024 region to PPM" REGION
echo "Pixels:"
check "full resolution" "$WORK/ours-full.ppm" "$WORK/opj-full.ppm" "$SIZE" "$SIZE"
check "1/8" "$WORK/ours-8.ppm" "$WORK/opj-8.ppm" "$EIGHTH" "$EIGHTH"
check "region" "$WORK/ours-region.ppm" "$WORK/opj-region.ppm" 1024 1024
rm -f "$WORK"/ours-*.ppm "$WORK"/opj-*.ppm
exit "$STATUS"
