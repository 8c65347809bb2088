#!/usr/bin/env python3
"""The Python module on threads: four pieces rendered by four threads at once against one
thread rendering the four, each piece FRAMES at a time (as a player streams it: a call for
seconds of sound is shared among threads inside the library already). RUNS rounds, each
one thread then four, so that both meet the machine as it is at that moment; the medians.

usage: PYTHONPATH=build/python bench_python.py [PIECE] [RUNS]"""
import statistics
import sys
import threading
import time

import quorvelandine as qv

PIECE = sys.argv[1] if len(sys.argv) > 1 else "examples/GREENSL.MUS"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
DATA = open(PIECE, "rb").read()
FRAMES = 8192


def one():
    with qv.Piece(DATA) as p:
        while p.render(FRAMES).size:
            pass


def alone():
    start = time.perf_counter()
    for _ in range(4):
        one()
    return time.perf_counter() - start


def together():
    threads = [threading.Thread(target=one) for _ in range(4)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.perf_counter() - start


rounds = [(alone(), together()) for _ in range(RUNS)]
a = statistics.median(r[0] for r in rounds)
b = statistics.median(r[1] for r in rounds)
each = sorted(r[0] / r[1] for r in rounds)
print(f"bench_python: {PIECE}, four pieces {FRAMES} frames at a time: {a * 1000:.1f} ms on one "
      f"thread, {b * 1000:.1f} ms on four threads: {a / b:.2f}x (medians of {RUNS} rounds; "
      f"rounds {each[0]:.2f}x to {each[-1]:.2f}x)")
