#!/bin/sh
# Builds the engine and shows it running.
set -e
cd "$(dirname "$0")/.."
sh tools/build.sh
echo '$ build/tesquan -v'
build/tesquan -v || true
echo '$ build/tesquan -?'
build/tesquan -? || true
