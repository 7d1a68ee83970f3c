#!/bin/sh
# Fuzzes the engine's loader and the image kit deterministically:
#   tools/fuzz.sh [CASES [SEED]] [imagefuzz options]
# CASES defaults to 20000 and SEED to 1; the same cases and seed give the
# same run.  Ends with status 1 when a case ended in a signal, a hang or an
# image that the kit's own checker refuses.  A program that damage left
# looping is ended by its own watchdog (tools/imagefuzz/Fuzzed.som) and
# counted apart; a hang is an engine that no longer runs the image (a case
# out of time among the others runs again alone, with three times the
# limit and 256 MB of address space, before it counts as one).
set -e
cd "$(dirname "$0")/.."
cases=${1:-20000}
seed=${2:-1}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
sh tools/build.sh >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tqfuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
build/imagefuzz --cases "$cases" --seed "$seed" --jobs "$(nproc)" --engine "$PWD/build/tesquan" \
  --kit "$PWD/build/imagekit" --lib "$PWD/lib" --source tools/imagefuzz/Fuzzed.som --work "$work" "$@"
