#!/usr/bin/env bash
# Korvid KV4 against OpenJPEG on the figures the decoder and encoder are held
# to, each a ratio against the peer measured in the same run (median of N
# runs taken by turns, wall time):
#   full decode to PPM            kvexport          / opj_decompress -threads 2    target <= 0.40
#   1/8 decode                    kvexport --mag 1/8 / opj_decompress -r 3         target <= 0.35
#   1024 x 1024 region, full res  kvexport --scene  / opj_decompress -d            target <= 0.30
#   lossless encode               kvencode          / opj_compress (same levels and block size)
#                                                                                  target <= 0.50
#   lossless file size            KV4 / JP2                                        target <= 1.05
#   peak memory, full decode of a 16384 x 16384 RGB KV4 to TIFF                   target < 128 MB
# and pixel checks: the full decodes against the source, the regions against
# each other. The images are made by kvsynth; both formats use 6 wavelet
# levels and 64 x 64 blocks, lossless; the size of KV4 with 128 x 128 blocks
# is shown as well.
#
# Usage: bench/kv_speed_targets.sh [options]
#   --build-dir DIR  use this configured build tree (Release or RelWithDebInfo);
#                    kvsynth, kvencode and kvexport are brought up to date in it.
#                    Without it the script configures and builds build/bench-release.
#   --no-build       use the tools of --build-dir as they are
#   --work DIR       images and decodes (default build/bench-data); images are
#                    kept, encodings redone when kvencode or the image is newer
#   --runs N         timed runs of each command (default 3)
#   --size N         side of the benchmark image (default 8192)
#   --big-size N     side of the memory image (default 16384)
#   --no-big         skip the memory measurement
# Exits non-zero when a step fails or a pixel check fails (not for a missed target).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
ROOT="$PWD"

NAME=kv_speed_targets
source "$ROOT/bench/common.sh"
parse_options "$@"
need_tools opj_compress opj_decompress
release_build kvsynth kvencode kvexport
ENCODE="$BUILD/tools/kvencode"
EXPORT="$BUILD/tools/kvexport"
mkdir -p "$WORK"

# WORK/photo-N.ppm (with a .bip name for the raw reader) and its lossless
# KV4 (64 x 64 blocks), unless there and up to date.
prepare_kv4() {
  local n="$1" saved_size="$SIZE"
  SIZE="$n"
  make_source_image
  SIZE="$saved_size"
  ln -sf "photo-$n.ppm" "$SRC.bip"
  if [ ! -s "$SRC.kv4" ] || [ "$ENCODE" -nt "$SRC.kv4" ] || [ "$SRC.ppm" -nt "$SRC.kv4" ]; then
    echo "encoding KV4 ($n x $n)..."
    "$ENCODE" "$SRC.bip" "$SRC.kv4" --gen kv4 --levels 6 --block 64 --lossless \
      --threads "$THREADS" --quiet 2>"$WORK/last-error" || fail kvencode
  fi
}

# Peak resident memory of a command in MB.
peak_mb() {
  /usr/bin/time -f '%M' -o "$WORK/peak-kb" "$@" >/dev/null 2>"$WORK/last-error" || fail "$@"
  awk '{ printf "%.1f", $1 / 1024 }' "$WORK/peak-kb"
}

# The last `bytes` bytes of two files (a binary PPM's pixels) are equal.
same_tail() {
  cmp -s <(tail -c "$3" "$1") <(tail -c "$3" "$2")
}

STATUS=0
ROWS=()
# label, ours, theirs, target (empty: none); the ratio is ours / theirs.
row() {
  local r verdict=""
  r=$(awk -v a="$2" -v b="$3" 'BEGIN { if (b + 0 > 0) printf "%.3f", a / b; else print "-" }')
  if [ -n "$4" ]; then
    # Judged on the unrounded quotient.
    verdict=$(awk -v a="$2" -v b="$3" -v t="$4" 'BEGIN { print (b + 0 > 0 && a / b <= t + 0) ? "met" : "MISSED" }')
    verdict="<= $4 $verdict"
  fi
  ROWS+=("$(printf '%-34s %12s %12s %7s  %s' "$1" "$2" "$3" "$r" "$verdict")")
}

prepare_kv4 "$SIZE"
if [ ! -s "$SRC.jp2" ] || [ "$SRC.ppm" -nt "$SRC.jp2" ]; then
  echo "encoding JPEG 2000 ($SIZE x $SIZE)..."
  opj_compress -i "$SRC.ppm" -o "$SRC.jp2" -n 7 -b 64,64 >/dev/null 2>"$WORK/last-error" || fail opj_compress
fi
RAW=$(( SIZE * SIZE * 3 ))

# Encoders (their outputs go to scratch files; the kept encodings above are
# what the decoders read).
kv_encode=("$ENCODE" "$SRC.bip" "$WORK/timed.kv4" --gen kv4 --levels 6 --block 64 --lossless
           --threads "$THREADS" --quiet)
opj_encode=(opj_compress -i "$SRC.ppm" -o "$WORK/timed.jp2" -n 7 -b 64,64)
echo "timing encoders..."
race_median kv_encode opj_encode
row "lossless encode, wall (s)" "$WALL_A" "$WALL_B" 0.50
row "lossless encode, CPU (s)" "$CPU_A" "$CPU_B" ""
cmp -s "$WORK/timed.kv4" "$SRC.kv4" || { echo "$NAME: kvencode output is not repeatable"; STATUS=1; }
"$ENCODE" "$SRC.bip" "$WORK/b128.kv4" --gen kv4 --levels 6 --block 128 --lossless --threads "$THREADS" \
  --quiet 2>"$WORK/last-error" || fail kvencode
KV_BYTES=$(stat -c %s "$SRC.kv4")
KV128_BYTES=$(stat -c %s "$WORK/b128.kv4")
J2K_BYTES=$(stat -c %s "$SRC.jp2")
row "file size, 64 blocks (bytes)" "$KV_BYTES" "$J2K_BYTES" 1.05
row "file size, KV4 128 blocks (bytes)" "$KV128_BYTES" "$J2K_BYTES" 1.05
rm -f "$WORK/timed.kv4" "$WORK/timed.jp2" "$WORK/b128.kv4"

KV_OUT="$WORK/decode-kv.ppm"
J2K_OUT="$WORK/decode-opj.ppm"
echo "timing full decodes..."
kv_full=("$EXPORT" --quiet --threads "$THREADS" "$SRC.kv4" "$KV_OUT")
j2k_full=(opj_decompress -threads "$THREADS" -i "$SRC.jp2" -o "$J2K_OUT")
race_median kv_full j2k_full
row "full decode to PPM, wall (s)" "$WALL_A" "$WALL_B" 0.40
row "full decode, CPU (s)" "$CPU_A" "$CPU_B" ""
row "full decode, peak (MB)" "$PEAK_A" "$PEAK_B" ""
CHECKS=()
if same_tail "$SRC.ppm" "$KV_OUT" "$RAW"; then CHECKS+=("Korvid full decode: identical to the source")
else CHECKS+=("Korvid full decode: DIFFERS FROM THE SOURCE"); STATUS=1; fi
if same_tail "$SRC.ppm" "$J2K_OUT" "$RAW"; then CHECKS+=("OpenJPEG full decode: identical to the source")
else CHECKS+=("OpenJPEG full decode: DIFFERS FROM THE SOURCE"); STATUS=1; fi
rm -f "$KV_OUT" "$J2K_OUT"

echo "timing 1/8 decodes..."
kv_eighth=("$EXPORT" --quiet --threads "$THREADS" --mag 0.125 "$SRC.kv4" "$WORK/decode-kv-8.ppm")
j2k_eighth=(opj_decompress -threads "$THREADS" -r 3 -i "$SRC.jp2" -o "$WORK/decode-opj-8.ppm")
race_median kv_eighth j2k_eighth
row "1/8 decode to PPM, wall (s)" "$WALL_A" "$WALL_B" 0.35
row "1/8 decode, CPU (s)" "$CPU_A" "$CPU_B" ""
rm -f "$WORK/decode-kv-8.ppm" "$WORK/decode-opj-8.ppm"

echo "timing regions..."
R0=$(( (SIZE - 1024) / 2 ))
R1=$(( R0 + 1024 ))
kv_region=("$EXPORT" --quiet --threads "$THREADS" --scene "$R0,$R0,1024,1024" "$SRC.kv4" "$WORK/region-kv.ppm")
j2k_region=(opj_decompress -threads "$THREADS" -d "$R0,$R0,$R1,$R1" -i "$SRC.jp2" -o "$WORK/region-opj.ppm")
race_median kv_region j2k_region
row "1024 x 1024 region, wall (s)" "$WALL_A" "$WALL_B" 0.30
row "1024 x 1024 region, CPU (s)" "$CPU_A" "$CPU_B" ""
if same_tail "$WORK/region-kv.ppm" "$WORK/region-opj.ppm" $(( 1024 * 1024 * 3 )); then
  CHECKS+=("regions: identical"); else CHECKS+=("regions: DIFFER"); STATUS=1; fi
rm -f "$WORK/region-kv.ppm" "$WORK/region-opj.ppm"

MEMORY=()
if [ "$BIG" = 1 ]; then
  prepare_kv4 "$BIG_SIZE"
  BIG_OUT="$WORK/decode-big.tif"
  # GDAL's block cache (by default 5% of RAM) holds the TIFF writer's
  # strips; the second figure bounds it to show what the decoder needs.
  for cache in default 64; do
    run=("$EXPORT" --quiet --threads "$THREADS" "$SRC.kv4" "$BIG_OUT")
    [ "$cache" = default ] || run=(env GDAL_CACHEMAX="$cache" "${run[@]}")
    PEAK=$(peak_mb "${run[@]}")
    rm -f "$BIG_OUT"
    label="GDAL cache $cache"
    [ "$cache" = default ] || label="GDAL_CACHEMAX=$cache MB"
    MEMORY+=("$(printf '  %-24s %8s MB  %s' "$label" "$PEAK" \
      "$(awk -v p="$PEAK" 'BEGIN { print (p < 128) ? "< 128 met" : ">= 128 MISSED" }')")")
  done
fi

echo
echo "Image: $SIZE x $SIZE RGB 8-bit (kvsynth); build $BUILD ($BUILD_TYPE); $THREADS threads;"
echo "lossless, 6 levels, 64 x 64 blocks; median of $RUNS runs taken by turns"
printf '%-34s %12s %12s %7s  %s\n' "" "Korvid" "OpenJPEG" "ratio" "target"
printf '%s\n' "${ROWS[@]}"
printf '%s\n' "${CHECKS[@]}"
if [ "$BIG" = 1 ]; then
  echo "Peak RSS, full decode of $BIG_SIZE x $BIG_SIZE RGB KV4 to TIFF:"
  printf '%s\n' "${MEMORY[@]}"
fi
exit "$STATUS"
