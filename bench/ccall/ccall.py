#!/usr/bin/env python3
"""C calls: a direct int f(int, int) call, a callback into a block, and a
typed load (primitive 482), each against the same loop in C (gcc -O2 -m32);
prints microseconds per operation and the ratio, measured in one run.

Run from the source tree after a build: python3 bench/ccall/ccall.py [BUILD]"""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(os.path.dirname(here))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build"))
library = os.path.join(build, "clib", "libtqcallees.so")
counts = {"call": 1000000, "callback": 200000, "load": 1000000}

with tempfile.TemporaryDirectory() as folder:
    image = os.path.join(folder, "ccall.im")
    subprocess.run([os.path.join(build, "imagekit"), "--lib", os.path.join(source, "lib"), "-o", image,
                    os.path.join(here, "CCall.som")], check=True)
    c = os.path.join(folder, "ccall")
    subprocess.run(["gcc", "-O2", "-m32", "-o", c, os.path.join(here, "ccall.c"), "-ldl"], check=True)
    for what, n in counts.items():
        engine = subprocess.run([os.path.join(build, "tesquan"), image, "CCall", library, what, str(n)], check=True,
                                capture_output=True, text=True, env=dict(os.environ, WININI=os.devnull)).stdout.split()
        native = subprocess.run([c, library, what, str(n)], check=True, capture_output=True, text=True).stdout.split()
        if engine[1] != native[1]:
            sys.exit(f"{what}: the sums differ ({engine[1]} and {native[1]})")
        e, x = int(engine[0]) / n, max(int(native[0]), 1) / n
        print(f"{what:9} {n:8} times: engine {e * 1000:8.1f} ns, C {x * 1000:7.1f} ns, ratio {e / x:6.1f}")
