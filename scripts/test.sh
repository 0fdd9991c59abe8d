#!/usr/bin/env bash
# Builds from scratch and runs the whole test suite: the format check, the normal build with
# warnings as errors, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for FUZZ_SECONDS (default 60) each. TEST_QUICK=1 stops after the
# normal build's suite.
#   FORMAT_CHECK=1     (the default) a source that clang-format would change fails the run
#   FORMAT_CHECK=warn  names such sources and goes on
#   FORMAT_CHECK=0     no format check
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
case "${FORMAT_CHECK:-1}" in
  1) bash scripts/format.sh --check ;;
  warn) bash scripts/format.sh --check || echo "test.sh: going on (FORMAT_CHECK=1 fails here)" >&2 ;;
  0) ;;
  *) echo "test.sh: FORMAT_CHECK is 1, warn or 0" >&2; exit 12 ;;
esac
# A warning fails the build here and in CI (a local build keeps it a warning). The build is
# Release, as the benchmarks build it, so that the optimiser's warnings at its highest level
# show here. The sanitizer build does not take -Werror: g++ warns falsely of uninitialised
# values in instrumented code.
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRACKER_WERROR=ON ${CMAKE_EXTRA_ARGS:-}
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
[ "${TEST_QUICK:-0}" = 1 ] && exit 0
bash scripts/sanitize.sh
FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash fuzz/run.sh
