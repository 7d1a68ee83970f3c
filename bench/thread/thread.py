#!/usr/bin/env python3
"""The threaded call-out pool: the median of 1000 trivial threaded calls
(well under a millisecond; about 50 ms would mean the worker's immediate
post is lost and only its 50 ms re-post gets through) and the round trip
of a call from a thread the engine did not make into a block.  Prints
microseconds; the sums are checked against Python's.

Run from the source tree after a build: python3 bench/thread/thread.py [BUILD]"""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(os.path.dirname(here))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build"))
library = os.path.join(build, "clib", "libtqcallees.so")
counts = {"threaded": 1000, "foreign": 2000}
labels = {"threaded": "threaded call, median", "foreign": "foreign callback round trip"}

with tempfile.TemporaryDirectory() as folder:
    image = os.path.join(folder, "thread.im")
    subprocess.run([os.path.join(build, "imagekit"), "--lib", os.path.join(source, "lib"), "-o", image,
                    os.path.join(here, "Thread.som")], check=True)
    for what, n in counts.items():
        out = subprocess.run([os.path.join(build, "tesquan"), image, "Thread", library, what, str(n)], check=True,
                             capture_output=True, text=True, env=dict(os.environ, WININI=os.devnull)).stdout.split()
        if int(out[1]) != n * (n + 1) // 2:
            sys.exit(f"{what}: the sum is {out[1]}, not {n * (n + 1) // 2}")
        print(f"{labels[what]:28} {n:5} calls: {out[0]:>8} us")
