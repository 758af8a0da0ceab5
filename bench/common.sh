# Sourced by the comparison scripts. Expects NAME (for messages) and ROOT;
# parse_options sets BUILD (empty: configure build/bench-release), NO_BUILD,
# THREADS, WORK, RUNS and SIZE from the options the scripts share.

# Stops the script with the failing step and what it printed.
fail() {
  echo "$NAME: failed: $*" >&2
  cat "$WORK/last-error" >&2
  exit 1
}

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$NAME: $tool missing (scripts/install-deps)" >&2; exit 1; }
  done
}

# Brings the named targets up to date in BUILD (configuring a Release tree
# when none was given) and refuses builds whose times mean nothing; sets
# BUILD_TYPE.
release_build() {
  if [ -z "$BUILD" ]; then
    [ "$NO_BUILD" = 0 ] || { echo "$NAME: --no-build needs --build-dir" >&2; exit 2; }
    BUILD="$ROOT/build/bench-release"
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVID_SANITIZE=OFF \
      -DKORVID_TESTS=OFF -DKORVID_BENCH=OFF -DKORVID_VIEWER=OFF >/dev/null
  fi
  if [ "$NO_BUILD" = 0 ]; then
    cmake --build "$BUILD" -j "$THREADS" --target "$@" >/dev/null
  fi
  BUILD_TYPE=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt")
  case "$BUILD_TYPE" in
    Release|RelWithDebInfo) ;;
    *) echo "$NAME: $BUILD is a '$BUILD_TYPE' build; times need Release" >&2; exit 1 ;;
  esac
}

# One run of a command, output discarded: RUN_WALL, RUN_CPU (user + system)
# in seconds and RUN_PEAK in MB ("-" for both without GNU time).
measure() {
  local t0 t1
  t0=$EPOCHREALTIME
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%U %S %M' -o "$WORK/last-time" "$@" >/dev/null 2>"$WORK/last-error" || fail "$@"
    RUN_CPU=$(awk '{ printf "%.2f", $1 + $2 }' "$WORK/last-time")
    RUN_PEAK=$(awk '{ printf "%.1f", $3 / 1024 }' "$WORK/last-time")
  else
    "$@" >/dev/null 2>"$WORK/last-error" || fail "$@"
    RUN_CPU="-" RUN_PEAK="-"
  fi
  t1=$EPOCHREALTIME
  RUN_WALL=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || a == "-" || b + 0 < a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }

# Best times of two commands (array names) run by turns, so both see the same
# machine load: WALL_A CPU_A PEAK_A, WALL_B CPU_B PEAK_B (peaks of the last run).
race() {
  local -n a="$1" b="$2"
  WALL_A="" CPU_A="" PEAK_A="" WALL_B="" CPU_B="" PEAK_B=""
  for ((i = 0; i < RUNS; i++)); do
    measure "${a[@]}"
    WALL_A=$(min "$WALL_A" "$RUN_WALL") CPU_A=$(min "$CPU_A" "$RUN_CPU") PEAK_A=$RUN_PEAK
    measure "${b[@]}"
    WALL_B=$(min "$WALL_B" "$RUN_WALL") CPU_B=$(min "$CPU_B" "$RUN_CPU") PEAK_B=$RUN_PEAK
  done
}

# The options every comparison script takes (its header comment is its help).
parse_options() {
  BUILD=""
  WORK="$ROOT/build/bench-data"
  RUNS="${DEFAULT_RUNS:-3}"
  SIZE=8192
  BIG_SIZE=16384
  BIG=1
  NO_BUILD=0
  THREADS=2
  while [ $# -gt 0 ]; do
    case "$1" in
      --build-dir) BUILD="$2"; shift 2 ;;
      --work) WORK="$2"; shift 2 ;;
      --runs) RUNS="$2"; shift 2 ;;
      --size) SIZE="$2"; shift 2 ;;
      --big-size) BIG_SIZE="$2"; shift 2 ;;
      --no-big) BIG=0; shift ;;
      --no-build) NO_BUILD=1; shift ;;
      -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
      *) echo "$NAME: unknown option $1" >&2; exit 2 ;;
    esac
  done
}

# SRC="$WORK/photo-$SIZE"; $SRC.ppm made once by kvsynth (needs kvsynth built).
make_source_image() {
  mkdir -p "$WORK"
  SRC="$WORK/photo-$SIZE"
  if [ ! -s "$SRC.ppm" ]; then
    echo "making $SIZE x $SIZE image..."
    "$BUILD/tools/kvsynth" --size "$SIZE" "$SRC.ppm" 2>"$WORK/last-error" || fail kvsynth
  fi
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median times of two commands (array names) run by turns, RUNS times each,
# so both see the same machine load: WALL_A CPU_A PEAK_A, WALL_B CPU_B PEAK_B
# (peaks are the largest seen).
race_median() {
  local -n a="$1" b="$2"
  local wa="" ca="" wb="" cb="" pa=0 pb=0
  for ((i = 0; i < RUNS; i++)); do
    measure "${a[@]}"
    wa+=" $RUN_WALL" ca+=" $RUN_CPU"
    pa=$(awk -v p="$pa" -v q="$RUN_PEAK" 'BEGIN { print (q + 0 > p + 0) ? q : p }')
    measure "${b[@]}"
    wb+=" $RUN_WALL" cb+=" $RUN_CPU"
    pb=$(awk -v p="$pb" -v q="$RUN_PEAK" 'BEGIN { print (q + 0 > p + 0) ? q : p }')
  done
  WALL_A=$(echo "$wa" | median) CPU_A=$(echo "$ca" | median) PEAK_A=$pa
  WALL_B=$(echo "$wb" | median) CPU_B=$(echo "$cb" | median) PEAK_B=$pb
}
