#!/bin/sh
# Builds everything and runs every test.
#   tools/test.sh             in build/
#   tools/test.sh --sanitize  with AddressSanitizer and UndefinedBehaviorSanitizer,
#                             in build-sanitize/
set -e
cd "$(dirname "$0")/.."
if [ "$1" = "--sanitize" ]; then
  sh tools/deps.sh
  cmake -S . -B build-sanitize -G Ninja -DTQ_SANITIZE=ON >/dev/null
  ninja -C build-sanitize
  cd build-sanitize
  # A test asks for 0xfffffff0 bytes and expects to be refused.
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$(nproc)"
  exit
fi
sh tools/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
cd ..
bench/run --check build
