#!/usr/bin/env python3
"""The idle engine: CPU seconds per wall second while every process of the
image waits 5 s on a delay (about 0), and how late 100 delays of 10 ms end.

Run from the source tree after a build: python3 bench/idle/idle.py [BUILD]"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(os.path.dirname(here))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build"))


def engine(image, *arguments):
    """Runs the engine on the image; answers its output, CPU seconds and wall seconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    out = subprocess.run([os.path.join(build, "tesquan"), image, "Idle", *arguments], check=True,
                         capture_output=True, text=True, env=dict(os.environ, WININI=os.devnull)).stdout
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return out, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, wall


with tempfile.TemporaryDirectory() as folder:
    image = os.path.join(folder, "idle.im")
    subprocess.run([os.path.join(build, "imagekit"), "--lib", os.path.join(source, "lib"), "-o", image,
                    os.path.join(here, "Idle.som")], check=True)
    _, start_cpu, _ = engine(image, "idle", "0")
    _, cpu, wall = engine(image, "idle", "5000")
    print(f"idle 5 s: {cpu / wall:.5f} CPU seconds per wall second ({cpu:.4f} s of CPU in {wall:.3f} s, "
          f"of which start-up and exit alone take {start_cpu:.4f} s)")
    out, _, _ = engine(image, "timers", "100")
    late = [int(line) for line in out.split()]
    print(f"100 delays of 10 ms: late by {min(late)} us at least, {statistics.median(late):.0f} us median, "
          f"{statistics.mean(late):.0f} us mean, {max(late)} us at most")
