#!/usr/bin/env bash
# The GDAL plugin against kvexport on one 8192 x 8192 KV4 file made from a
# kvsynth image: `gdal_translate -outsize 12.5% 12.5%` through gdal_Korvid.so
# and `kvexport --mag 0.125`, both to GeoTIFF, best of N runs taken by
# turns. Checks both outputs hold the same pixels, prints the times and the
# ratio, and fails when the plugin is more than 1.5 times slower.
#
# Usage: bench/gdal_plugin_vs_kvexport.sh [options]
#   --build-dir DIR  use this configured build tree (Release or RelWithDebInfo);
#                    kvsynth, kvencode, kvexport and gdal_Korvid are brought up
#                    to date in it. Without it the script configures and builds
#                    its own Release tree, build/bench-release.
#   --no-build       use the programs of --build-dir as they are
#   --work DIR       images and outputs (default build/bench-data); the image
#                    and its KV4 file are kept and reused
#   --runs N         timed runs of each (default 3)
#   --size N         side of the image (default 8192)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
ROOT="$PWD"

LIMIT=1.5

NAME=gdal_plugin_vs_kvexport
source "$ROOT/bench/common.sh"
parse_options "$@"
need_tools gdal_translate gdalinfo
release_build kvsynth kvencode kvexport gdal_Korvid
mkdir -p "$WORK"

IMAGE="$WORK/plugin-$SIZE.ppm"
KV="$WORK/plugin-$SIZE.kv4"
if [ ! -f "$IMAGE" ]; then
  "$BUILD/tools/kvsynth" --size "$SIZE" "$IMAGE" 2>"$WORK/last-error" || fail kvsynth
fi
ln -sf "$(basename "$IMAGE")" "$WORK/plugin-$SIZE.bip"
if [ ! -f "$KV" ] || [ "$BUILD/tools/kvencode" -nt "$KV" ] || [ "$IMAGE" -nt "$KV" ]; then
  "$BUILD/tools/kvencode" --quiet --gen kv4 "$WORK/plugin-$SIZE.bip" "$KV" 2>"$WORK/last-error" ||
    fail kvencode
fi

export GDAL_DRIVER_PATH="$BUILD/gdal" GDAL_PAM_ENABLED=NO
gdalinfo "$KV" 2>"$WORK/last-error" | grep -q '^Driver: Korvid' || fail "gdalinfo $KV (plugin not loaded)"

plugin=(gdal_translate -q -outsize 12.5% 12.5% "$KV" "$WORK/plugin-gdal.tif")
kvexport=("$BUILD/tools/kvexport" --quiet --mag 0.125 "$KV" "$WORK/plugin-kv.tif")
race plugin kvexport

# Same pixels: GDAL's checksums of both outputs agree band by band.
sums() { gdalinfo -checksum "$1" | sed -n 's/.*Checksum=//p' | tr '\n' ' '; }
[ "$(sums "$WORK/plugin-gdal.tif")" = "$(sums "$WORK/plugin-kv.tif")" ] ||
  { echo "$NAME: the two outputs differ" >&2; exit 1; }

RATIO=$(ratio "$WALL_A" "$WALL_B")
printf '%s x %s KV4 to 1/8, best of %s (%s build)\n' "$SIZE" "$SIZE" "$RUNS" "$BUILD_TYPE"
printf '  gdal_translate -outsize 12.5%% (plugin)  %8s s wall  %8s s cpu  %8s MB peak\n' \
  "$WALL_A" "$CPU_A" "$PEAK_A"
printf '  kvexport --mag 0.125                   %8s s wall  %8s s cpu  %8s MB peak\n' \
  "$WALL_B" "$CPU_B" "$PEAK_B"
printf '  plugin / kvexport                      %8s (limit %s)\n' "$RATIO" "$LIMIT"
awk -v r="$RATIO" -v l="$LIMIT" 'BEGIN { exit !(r != "-" && r + 0 <= l + 0) }' ||
  { echo "$NAME: the plugin is more than $LIMIT times slower" >&2; exit 1; }
