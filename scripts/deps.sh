#!/usr/bin/env bash
# Installs the Debian packages that are missing, from the one package list of the tree.
#   scripts/deps.sh          everything: the build, the tests, the sanitizer and fuzz builds,
#                            the format check and the demo (scripts/test.sh, .ci/run, demo.sh)
#   scripts/deps.sh --bench  what the benchmark's build and runner need (bench/run)
set -euo pipefail

# The programs and the libraries they link, with coreutils' sort and cut that tqReport runs.
build_packages=(g++ cmake make libgdbm-dev flex bison coreutils)
# The test suite (GoogleTest) and the mail script the tests run.
test_packages=(libgtest-dev googletest perl)
# The fuzz build (clang with libFuzzer's runtime) and the format check.
check_packages=(clang libclang-rt-14-dev clang-format)

case "${1:-}" in
  "") packages=("${build_packages[@]}" "${test_packages[@]}" "${check_packages[@]}") ;;
  # The benchmark's build configures the tests too (BUILD_TESTING is on by default).
  --bench) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "Syntax: $0 [--bench]" >&2; exit 12 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
