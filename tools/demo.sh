#!/bin/sh
# Builds the engine, the image kit and the demo image, and shows them.
set -e
cd "$(dirname "$0")/.."
sh tools/build.sh
echo '$ build/tesquan -v'
build/tesquan -v || true
echo '$ build/tesquan -?'
build/tesquan -? || true
echo '$ build/imagekit --check build/demo.im'
build/imagekit --check build/demo.im
echo '$ build/tesquan build/demo.im Demo'
build/tesquan build/demo.im Demo || echo "(exit status $?)"
