#!/usr/bin/env python3
"""mus-roll's pictures against the player: for every example the SVG parses as XML, holds
one mark per note the device took (its note-on's tick and pitch, from the program's own
device log), each placed by its tick across and its pitch up; it renders with
rsvg-convert, in pages too; a refused file gets its message and no picture; and the
pictures in docs/ are what mus-roll draws now.

usage: roll_check.py QUORVELANDINE MUS-ROLL SOURCE_DIR"""
import glob
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

player, roll, source = sys.argv[1:4]
SVG = "{http://www.w3.org/2000/svg}"
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def note_ons(piece, tmp):
    """(tick from 0, pitch) of every note-on in the device log of a render."""
    log = os.path.join(tmp, "device.log")
    if os.path.exists(log):
        os.remove(log)
    env = dict(os.environ, QUORVELANDINE_DEVICE_LOG=log)
    subprocess.run([player, "--render", piece, "-o", os.path.join(tmp, "x.wav")], env=env,
                   check=True, capture_output=True)
    out = []
    for line in open(log):
        head, _, data = line.partition(":")
        tick = int(head.split()[0])
        b = [int(x, 16) for x in data.split()]
        i = 0
        while i < len(b):
            if b[i] == 0xD0:
                out.append((tick - 1, b[i + 1] - 256 if b[i + 1] > 127 else b[i + 1]))
                i += 4
            elif b[i] == 0xD8:
                i += 3
            else:
                i += 1
    return sorted(out)


def marks(svg_text):
    root = ET.fromstring(svg_text)
    return root, [r for r in root.iter(SVG + "rect") if r.get("class") == "note"]


with tempfile.TemporaryDirectory() as tmp:
    examples = sorted(glob.glob(os.path.join(source, "examples", "*.MUS")))
    if not examples:
        fail("no examples found")
    for piece in examples:
        name = os.path.basename(piece)
        r = subprocess.run([roll, piece, "-o", "-"], capture_output=True)
        if r.returncode != 0:
            fail(f"{name}: mus-roll exit {r.returncode}: {r.stderr.decode()}")
            continue
        root, ms = marks(r.stdout)
        got = sorted((int(m.get("data-tick")), int(m.get("data-pitch"))) for m in ms)
        want = note_ons(piece, tmp)
        if got != want:
            fail(f"{name}: {len(got)} marks, {len(want)} notes the device took; first apart: "
                 + str(next(((g, w) for g, w in zip(got, want) if g != w), None)))
        # One page: across by the tick, up by the pitch, on one scale.
        k = float(root.get("data-px-per-tick"))
        h = float(root.get("data-px-per-pitch"))
        xs = {round(float(m.get("x")) - int(m.get("data-tick")) * k, 1) for m in ms}
        ys = {round(float(m.get("y")) + int(m.get("data-pitch")) * h, 1) for m in ms}
        if len(xs) != 1 or len(ys) != 1:
            fail(f"{name}: marks off their tick or pitch: {sorted(xs)[:3]} {sorted(ys)[:3]}")
        for page in ([], ["--page", "10"]):
            svg = os.path.join(tmp, "p.svg")
            png = os.path.join(tmp, "p.png")
            subprocess.run([roll, piece, *page, "-o", svg], check=True)
            if page and len(marks(open(svg, "rb").read())[1]) != len(want):
                fail(f"{name}: pages lose or add marks")
            c = subprocess.run(["rsvg-convert", svg, "-o", png], capture_output=True)
            if c.returncode != 0 or os.path.getsize(png) < 1000:
                fail(f"{name} {page}: rsvg-convert: {c.returncode} {c.stderr.decode()}")
        shown = os.path.join(source, "docs", "roll", name[:-4] + ".svg")
        if not os.path.exists(shown) or open(shown, "rb").read() != r.stdout:
            fail(f"{name}: docs/roll/{name[:-4]}.svg is not what mus-roll draws now "
                 f"(make rolls)")

    bad = os.path.join(tmp, "BAD.MUS")
    open(bad, "wb").write(bytes([0xAA, 0x80, 0, 0, 0, 0, 0, 0xFF]))
    out = os.path.join(tmp, "bad.svg")
    r = subprocess.run([roll, bad, "-o", out], capture_output=True)
    if r.returncode != 1 or b"Misc. record has wrong length." not in r.stderr or os.path.exists(out):
        fail(f"a refused file: exit {r.returncode}, {r.stderr!r}, file left: {os.path.exists(out)}")

sys.exit(1 if failures else 0)
