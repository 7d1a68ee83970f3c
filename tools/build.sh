#!/bin/sh
# Configures and builds everything into build/.
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake -S . -B build -G Ninja
ninja -C build
