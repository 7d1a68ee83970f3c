#!/bin/sh
# Builds everything and runs every test.
set -e
cd "$(dirname "$0")/.."
sh tools/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
cd ..
bench/run --check build
