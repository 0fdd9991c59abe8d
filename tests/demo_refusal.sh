#!/usr/bin/env bash
# scripts/demo.sh removes a demo/ only when it made it: with its mark and no project but its own.
# Each case runs a copy of the script in a scratch tree whose deps.sh stands in for the package
# step and ends with 3, so that a run that passed the check stops there, before anything is
# built or removed.
set -u
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# case name, expected status, set-up run inside the scratch tree
run_case() {
  local name=$1 expected=$2 setup=$3
  local tree=$scratch/$name
  mkdir -p "$tree/scripts"
  cp "$source_dir/scripts/demo.sh" "$tree/scripts/"
  printf 'exit 3\n' >"$tree/scripts/deps.sh"
  (cd "$tree" && eval "$setup")
  local before after err status
  before=$(cd "$tree" && find . -path ./scripts -prune -o -print | sort)
  err=$(bash "$tree/scripts/demo.sh" 2>&1 >/dev/null)
  status=$?
  after=$(cd "$tree" && find . -path ./scripts -prune -o -print | sort)
  if [ "$status" != "$expected" ]; then
    echo "$name: status $status, expected $expected: $err"
    failures=$((failures + 1))
  fi
  if [ "$before" != "$after" ]; then
    echo "$name: the tree changed before the build"
    failures=$((failures + 1))
  fi
  if [ "$expected" = 1 ] && [[ "$err" != *"move it away"* ]]; then
    echo "$name: the refusal does not say how to proceed: $err"
    failures=$((failures + 1))
  fi
}

own='mkdir -p demo/db/demo/MR && echo made >demo/.made-by-demo'
run_case no-demo 3 ':'
run_case own-demo 3 "$own"
run_case own-demo-without-project 3 'mkdir demo && echo made >demo/.made-by-demo'
run_case no-mark 1 'mkdir -p demo/db/demo/MR'
run_case other-project 1 "$own && mkdir -p demo/db/helpdesk/MR"
run_case hidden-project 1 "$own && mkdir -p demo/db/.old"
run_case file 1 'echo mine >demo'
run_case link 1 "mkdir -p elsewhere/db/demo && echo made >elsewhere/.made-by-demo && ln -s elsewhere demo"

[ "$failures" = 0 ] && echo "every case as expected"
exit $((failures > 0))
