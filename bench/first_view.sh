#!/usr/bin/env bash
# Time from start to the first complete view of the bundled sample (a
# 16384 x 16384 Korvid file) in the viewer's default window, without a
# display: bench_FirstViewBench opens it through the document core and reads
# the fitted scene through the view core. Also times the whole viewer process
# rendering its first view offscreen. Aim: under 0.3 s.
# Usage: bench/first_view.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${1:-build/release}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVID_TESTS=OFF \
  -DKORVID_BENCH=ON -DKORVID_VIEWER=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target bench_FirstViewBench kvview kvsample kvencode >/dev/null

SAMPLE="$BUILD/sample/korvid-sample.kv4"
if [ ! -f "$SAMPLE" ]; then
  echo "first_view: making the sample $SAMPLE (once)" >&2
  scripts/make-sample "$BUILD" "$SAMPLE"
fi

KORVID_SAMPLE="$SAMPLE" "$BUILD/bench/bench_FirstViewBench"

SNAPSHOT="$(mktemp --suffix=.png)"
trap 'rm -f "$SNAPSHOT"' EXIT
start=$(date +%s.%N)
QT_QPA_PLATFORM=offscreen KVVIEW_SNAPSHOT="$SNAPSHOT" "$BUILD/viewer/kvview" "$SAMPLE" 2>/dev/null
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" 'BEGIN { printf "kvview process, start to first view written offscreen: %.3f s\n", b - a }'
