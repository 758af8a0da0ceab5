#!/usr/bin/env bash
# Lossless Korvid KV4 against lossless JPEG 2000 (OpenJPEG) on one
# photograph-like RGB image made by kvsynth: file sizes, full and 1/8 decode
# times (best of N, the two decoders taking turns), a pixel check of both
# full decodes against the source, and kvexport's peak memory for a full
# decode of a 16384 x 16384 RGB KV4 file to TIFF.
#
# Usage: bench/kv_vs_openjpeg.sh [options]
#   --build-dir DIR  use this configured build tree (Release or RelWithDebInfo);
#                    kvsynth, kvencode and kvexport are brought up to date in it.
#                    Without it the script configures and builds its own
#                    Release tree, build/bench-release.
#   --no-build       use the tools of --build-dir as they are
#   --work DIR       images and decodes (default build/bench-data). Images are
#                    kept and reused (kvsynth always makes the same picture;
#                    delete them after changing it); encodings are redone when
#                    kvencode or the image is newer.
#   --runs N         timed runs per decode (default 5)
#   --size N         side of the benchmark image (default 8192)
#   --big-size N     side of the memory image (default 16384)
#   --no-big         skip the memory measurement
# Both decoders use two threads and write binary PPM, so output costs the same.
# Exits non-zero when a step fails or a decode differs from the source.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
ROOT="$PWD"

RSS_TARGET_MB=256
NAME=kv_vs_openjpeg
DEFAULT_RUNS=5
source "$ROOT/bench/common.sh"
parse_options "$@"
need_tools opj_compress opj_decompress
release_build kvsynth kvencode kvexport
SYNTH="$BUILD/tools/kvsynth"
ENCODE="$BUILD/tools/kvencode"
EXPORT="$BUILD/tools/kvexport"
mkdir -p "$WORK"

# Makes WORK/photo-N.ppm (+ .hdr, and a .bip name for the raw reader) and its
# KV4 and JPEG 2000 encodings, unless they are there and up to date.
prepare() {
  local n="$1" jp2="$2"
  local base="$WORK/photo-$n"
  if [ ! -s "$base.ppm" ]; then
    echo "making $n x $n image..."
    "$SYNTH" --size "$n" "$base.ppm" 2>"$WORK/last-error" || fail kvsynth
  fi
  ln -sf "photo-$n.ppm" "$base.bip"
  if [ ! -s "$base.kv4" ] || [ "$ENCODE" -nt "$base.kv4" ] || [ "$base.ppm" -nt "$base.kv4" ]; then
    echo "encoding KV4 ($n x $n)..."
    "$ENCODE" "$base.bip" "$base.kv4" --gen kv4 --levels 6 --block 64 --lossless \
      --threads "$THREADS" --quiet 2>"$WORK/last-error" || fail kvencode
  fi
  if [ "$jp2" = 1 ] && { [ ! -s "$base.jp2" ] || [ "$base.ppm" -nt "$base.jp2" ]; }; then
    echo "encoding JPEG 2000 ($n x $n)..."
    opj_compress -i "$base.ppm" -o "$base.jp2" -n 7 -b 64,64 >/dev/null 2>"$WORK/last-error" ||
      fail opj_compress
  fi
}

# Peak resident memory of a command in MB.
peak_mb() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$WORK/peak-kb" "$@" >/dev/null 2>"$WORK/last-error" || fail "$@"
    awk '{ printf "%.1f", $1 / 1024 }' "$WORK/peak-kb"
    return
  fi
  # Without GNU time: the kernel's high-water mark, read until the process ends.
  "$@" >/dev/null 2>"$WORK/last-error" &
  local pid=$! hwm=0 v
  while v=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status" 2>/dev/null) && [ -n "$v" ]; do
    hwm=$v
    sleep 0.02
  done
  wait "$pid" || fail "$@"
  awk -v k="$hwm" 'BEGIN { printf "%.1f", k / 1024 }'
}

# The pixel bytes of a binary PPM (its last W*H*3 bytes).
same_pixels() {
  local bytes=$(( $3 * $3 * 3 ))
  cmp -s <(tail -c "$bytes" "$1") <(tail -c "$bytes" "$2")
}

prepare "$SIZE" 1
SRC="$WORK/photo-$SIZE"
RAW=$(( SIZE * SIZE * 3 ))
KV_BYTES=$(stat -c %s "$SRC.kv4")
J2K_BYTES=$(stat -c %s "$SRC.jp2")

KV_OUT="$WORK/decode-kv.ppm"
J2K_OUT="$WORK/decode-opj.ppm"
rm -f "$KV_OUT" "$J2K_OUT"
"$EXPORT" --quiet --threads "$THREADS" "$SRC.kv4" "$KV_OUT" 2>"$WORK/last-error" || fail kvexport
opj_decompress -threads "$THREADS" -i "$SRC.jp2" -o "$J2K_OUT" >/dev/null 2>"$WORK/last-error" ||
  fail opj_decompress
status=0
if same_pixels "$SRC.ppm" "$KV_OUT" "$SIZE"; then KV_CHECK="identical to the source"; else KV_CHECK="DIFFERS FROM THE SOURCE"; status=1; fi
if same_pixels "$SRC.ppm" "$J2K_OUT" "$SIZE"; then J2K_CHECK="identical to the source"; else J2K_CHECK="DIFFERS FROM THE SOURCE"; status=1; fi

kv_full=("$EXPORT" --quiet --threads "$THREADS" "$SRC.kv4" "$KV_OUT")
j2k_full=(opj_decompress -threads "$THREADS" -i "$SRC.jp2" -o "$J2K_OUT")
race kv_full j2k_full
KV_FULL=$WALL_A J2K_FULL=$WALL_B KV_FULL_CPU=$CPU_A J2K_FULL_CPU=$CPU_B

kv_eighth=("$EXPORT" --quiet --threads "$THREADS" --mag 0.125 "$SRC.kv4" "$WORK/decode-kv-8.ppm")
j2k_eighth=(opj_decompress -threads "$THREADS" -r 3 -i "$SRC.jp2" -o "$WORK/decode-opj-8.ppm")
race kv_eighth j2k_eighth
KV_EIGHTH=$WALL_A J2K_EIGHTH=$WALL_B KV_EIGHTH_CPU=$CPU_A J2K_EIGHTH_CPU=$CPU_B

echo
echo "Image: $SIZE x $SIZE RGB 8-bit (kvsynth), $RAW bytes raw; build $BUILD ($BUILD_TYPE)"
echo "Lossless, 6 levels, 64 x 64 blocks; $THREADS threads; best of $RUNS runs"
printf '%-30s %14s %14s %8s\n' "" "Korvid KV4" "OpenJPEG" "KV/J2K"
printf '%-30s %14s %14s %8s\n' "file size (bytes)" "$KV_BYTES" "$J2K_BYTES" "$(ratio "$KV_BYTES" "$J2K_BYTES")"
printf '%-30s %14s %14s\n' "bits per pixel" "$(awk -v b="$KV_BYTES" -v n="$SIZE" 'BEGIN{printf "%.3f", b*8/n/n}')" \
  "$(awk -v b="$J2K_BYTES" -v n="$SIZE" 'BEGIN{printf "%.3f", b*8/n/n}')"
printf '%-30s %14s %14s %8s\n' "full decode to PPM, wall (s)" "$KV_FULL" "$J2K_FULL" "$(ratio "$KV_FULL" "$J2K_FULL")"
printf '%-30s %14s %14s %8s\n' "full decode, CPU (s)" "$KV_FULL_CPU" "$J2K_FULL_CPU" "$(ratio "$KV_FULL_CPU" "$J2K_FULL_CPU")"
printf '%-30s %14s %14s %8s\n' "1/8 decode to PPM, wall (s)" "$KV_EIGHTH" "$J2K_EIGHTH" "$(ratio "$KV_EIGHTH" "$J2K_EIGHTH")"
printf '%-30s %14s %14s %8s\n' "1/8 decode, CPU (s)" "$KV_EIGHTH_CPU" "$J2K_EIGHTH_CPU" "$(ratio "$KV_EIGHTH_CPU" "$J2K_EIGHTH_CPU")"
printf '%-30s %14s %14s\n' "full decode pixels" "${KV_CHECK%% *}" "${J2K_CHECK%% *}"
echo "Korvid: $KV_CHECK; OpenJPEG: $J2K_CHECK"
rm -f "$KV_OUT" "$J2K_OUT" "$WORK/decode-kv-8.ppm" "$WORK/decode-opj-8.ppm"

if [ "$BIG" = 1 ]; then
  prepare "$BIG_SIZE" 0
  BIG_KV4="$WORK/photo-$BIG_SIZE.kv4"
  BIG_OUT="$WORK/decode-big.tif"
  echo
  echo "Peak RSS, full decode of $BIG_SIZE x $BIG_SIZE RGB KV4 ($(stat -c %s "$BIG_KV4") bytes) to TIFF, target $RSS_TARGET_MB MB:"
  # GDAL's block cache (by default 5% of RAM) holds the TIFF writer's
  # strips; the second figure bounds it to show what the decoder needs.
  for cache in default 64; do
    run=("$EXPORT" --quiet --threads "$THREADS" "$BIG_KV4" "$BIG_OUT")
    [ "$cache" = default ] || run=(env GDAL_CACHEMAX="$cache" "${run[@]}")
    t0=$EPOCHREALTIME
    PEAK=$(peak_mb "${run[@]}")
    t1=$EPOCHREALTIME
    rm -f "$BIG_OUT"
    verdict=$(awk -v p="$PEAK" -v t="$RSS_TARGET_MB" 'BEGIN { print (p < t) ? "below target" : "ABOVE TARGET" }')
    label="GDAL cache $cache"
    [ "$cache" = default ] || label="GDAL_CACHEMAX=$cache MB"
    printf '  %-24s %8s MB  %s  (%.1f s)\n' "$label" "$PEAK" "$verdict" \
      "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
  done
fi
exit "$status"
