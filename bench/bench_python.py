#!/usr/bin/env python3
"""The Python module on threads: four pieces rendered by four threads at once against one
thread rendering the four, each piece so many frames a call, median of RUNS rounds (each one
thread, then four, so that both meet the machine as it is at that moment).

Two sizes of call: 8,192 frames, as a player streams, and 65,536 (1.5 s of sound), as a
program rendering pieces to files would ask, still below the length from which one call
is shared among threads inside the library. The smaller calls take about 30 us each, so
handing the interpreter's lock from thread to thread, once a call, costs a part of them
that a loaded machine makes larger.

usage: PYTHONPATH=build/python bench_python.py [PIECE] [RUNS]"""
import statistics
import sys
import threading
import time

import quorvelandine as qv

PIECE = sys.argv[1] if len(sys.argv) > 1 else "examples/GREENSL.MUS"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
DATA = open(PIECE, "rb").read()


def one(frames):
    with qv.Piece(DATA) as p:
        while p.render(frames).size:
            pass


def alone(frames):
    start = time.perf_counter()
    for _ in range(4):
        one(frames)
    return time.perf_counter() - start


def together(frames):
    threads = [threading.Thread(target=one, args=(frames,)) for _ in range(4)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.perf_counter() - start


for frames in (8192, 65536):
    rounds = [(alone(frames), together(frames)) for _ in range(RUNS)]
    a = statistics.median(r[0] for r in rounds)
    b = statistics.median(r[1] for r in rounds)
    each = sorted(r[0] / r[1] for r in rounds)
    print(f"bench_python: {PIECE}, four pieces {frames} frames at a time: {a * 1000:.1f} ms on "
          f"one thread, {b * 1000:.1f} ms on four threads: {a / b:.2f}x (medians of {RUNS} "
          f"rounds; rounds {each[0]:.2f}x to {each[-1]:.2f}x)")
