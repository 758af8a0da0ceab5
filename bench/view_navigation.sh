#!/usr/bin/env bash
# Time from a pan or zoom request to the first frame the window can paint,
# through the view core in background mode, on the bundled sample (a
# 16384 x 16384 Korvid file; KORVID_SAMPLE_SIZE makes a smaller one).
# Aim: first frame and longest window-thread call under 30 ms.
# Usage: bench/view_navigation.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${1:-build/release}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVID_TESTS=OFF \
  -DKORVID_BENCH=ON -DKORVID_VIEWER=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target bench_ViewNavigationBench kvsample kvencode >/dev/null

SAMPLE="${KORVID_SAMPLE:-$BUILD/sample/korvid-sample.kv4}"
if [ ! -f "$SAMPLE" ]; then
  echo "view_navigation: making the sample $SAMPLE (once)" >&2
  scripts/make-sample "$BUILD" "$SAMPLE"
fi

KORVID_SAMPLE="$SAMPLE" "$BUILD/bench/bench_ViewNavigationBench"
