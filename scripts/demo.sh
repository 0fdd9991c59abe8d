#!/usr/bin/env bash
# The main job on a fresh machine: installs the packages, builds, installs into demo/ inside the
# work tree, creates a project there, imports a small sample, changes a few entries, and prints
# a report and one entry. Every run starts the demo afresh, and removes only a demo/ that it
# made itself: one that holds its mark and no project but its own. For a lasting installation
# see docs/guide.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
inst=$root/demo
project=$inst/db/demo
mark=$inst/.made-by-demo

# Checked before anything is built, so that a refusal costs nothing.
if [ -e "$inst" ] || [ -L "$inst" ]; then
  own=1
  if [ -L "$inst" ] || [ ! -d "$inst" ] || [ ! -f "$mark" ]; then
    own=0
  else
    for entry in "$inst"/db/* "$inst"/db/.[!.]*; do
      [ -e "$entry" ] || [ -L "$entry" ] || continue
      [ "$entry" = "$project" ] || own=0
    done
  fi
  if [ "$own" = 0 ]; then
    echo "demo.sh: $inst holds something this script did not make; move it away (or remove it" \
      "yourself) and run demo.sh again." >&2
    exit 1
  fi
fi

bash scripts/deps.sh
# A build of its own without the tests: the demo needs the programs only.
build=${BUILD_DIR:-build-demo}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF ${CMAKE_EXTRA_ARGS:-}
cmake --build "$build" -j"$(nproc)"

rm -rf "$inst"
mkdir "$inst"
echo "This installation was made by scripts/demo.sh, which removes it when it runs again." >"$mark"
cmake --install "$build" --prefix "$inst"
bin=$inst/bin

# Only what the demo sets: the installation, and the acting user of the changes (logged, as at
# a command prompt). Programs find one another in bin without PATH.
unset KXMASTER MRweb mru mrt mrm vmrd TMP kxi
export KXI=$inst
export USERNAME=${USERNAME:-demo}

step() { printf '\n== %s\n' "$*"; }

step "Creating the project $project"
"$bin/tqCreate" "$project"

step "Importing install/sample.import"
"$bin/tqImport" "$project" "$root/install/sample.import"

export KXMASTER=$project
step "Changing entries: an assignee for 3, a note and the close of 4, entry 2 solved"
"$bin/tqAllot" 3 frank
printf '%s\n' "Replaced the HDMI cable of the lectern; the picture is back." | "$bin/tqAddon" 4
"$bin/tqMove" 4 Closed "Cable replaced"
"$bin/tqMove" 2 _SOLVED_ "Feed rollers cleaned"

step "Report of all entries"
# tqReport ends with 1 when it listed rows.
status=0
"$bin/tqReport" || status=$?
[ "$status" -le 1 ]

step "Entry 4"
"$bin/tqDossier" 4

step "Done: the installation is in demo/, the project in demo/db/demo"
