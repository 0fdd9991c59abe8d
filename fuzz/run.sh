#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time, several at once.
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_JOBS     targets run at the same time (default: the number of processors)
#   FUZZ_TARGETS  blank-separated target names (default: every target that was built)
# The seed corpus of a target is fuzz/corpus/<target>/; what a run adds goes into the build
# directory, never into the tree. A crash, a leak, a hang (a single input running longer than
# FUZZ_INPUT_TIMEOUT seconds) or an out-of-memory fails the run; the input that did it is kept
# under <build>/artifacts/<target>/ and its name printed.
set -euo pipefail
cd "$(dirname "$0")/.."
# Absolute paths: a target may change its current directory.
build=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
input_timeout=${FUZZ_INPUT_TIMEOUT:-10}

mkdir -p "$build"
FUZZ_BUILD_DIR=$build bash fuzz/build.sh >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }

targets=${FUZZ_TARGETS:-}
if [ -z "$targets" ]; then
  for t in "$build"/fuzz_*; do
    [ -x "$t" ] && [ -f "$t" ] && targets+=" $(basename "$t")"
  done
fi
[ -n "$targets" ] || { echo "no fuzz target was built" >&2; exit 1; }

run_one() {
  local t=$1
  local work="$build/corpus/$t" artifacts="$build/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  local seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("$PWD/fuzz/corpus/$t")
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="$PWD/fuzz/$t.dict")
  # The scratch files a target makes go below its own temporary directory.
  local tmp
  tmp=$(mktemp -d)
  if TMPDIR=$tmp "$build/$t" "$work" "${seeds[@]}" "${dict[@]}" -max_total_time="$seconds" \
      -timeout="$input_timeout" -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" >"$build/$t.log" 2>&1; then
    echo "fuzz: $t: clean ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/$t.log" |
      grep -o '[0-9]*$') runs)"
    rm -rf "$tmp"
    return 0
  fi
  rm -rf "$tmp"
  echo "fuzz: $t: FAILED; see $build/$t.log" >&2
  tail -n 40 "$build/$t.log" >&2
  ls "$artifacts" >&2
  return 1
}

failed=0
pids=()
names=()
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=$((failed + 1))
done
total=${#names[@]}
echo "fuzz: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
