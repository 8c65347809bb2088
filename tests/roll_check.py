#!/usr/bin/env python3
"""mus-roll's pictures against the player: for every example the SVG parses as XML, holds
one mark per note the device took (its note-on's tick and pitch, from the program's own
device log), each placed by its tick across and its pitch up; it renders with
rsvg-convert, in pages too; a refused file gets its message and no picture; and the
pictures in docs/ are what mus-roll draws now.

usage: roll_check.py QUORVELANDINE MUS-ROLL MUS-ASM SOURCE_DIR DOC_PAGE_SECONDS"""
import glob
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

player, roll, asm, source, doc_page = sys.argv[1:6]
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


# The widest a character of each face may be drawn, in px: what the layout must leave room for.
PX_PER_CHAR = {10: 6.4, 14: 11.0}


def label_boxes(root):
    """(x0, x1, y0, y1, text) of every text of the picture, by its anchor and face."""
    boxes = []
    for t in root.iter(SVG + "text"):
        size = int(t.get("font-size", root.get("font-size")))
        w = len(t.text or "") * PX_PER_CHAR[size]
        x, y = float(t.get("x")), float(t.get("y"))
        x0 = {"end": x - w, "middle": x - w / 2}.get(t.get("text-anchor"), x)
        boxes.append((x0, x0 + w, y - size, y, t.text))
    return boxes


def label_faults(svg_text):
    """Labels that leave the picture or overlap another."""
    root = ET.fromstring(svg_text)
    width, height = float(root.get("width")), float(root.get("height"))
    boxes = label_boxes(root)
    faults = [f"{b[4]!r} leaves the picture" for b in boxes
              if b[0] < 0 or b[1] > width or b[2] < 0 or b[3] > height]
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            if a[0] < b[1] and b[0] < a[1] and a[2] < b[3] and b[2] < a[3]:
                faults.append(f"{a[4]!r} overlaps {b[4]!r}")
    return faults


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
        drawn = subprocess.run([roll, piece, "--page", doc_page, "-o", "-"], capture_output=True,
                               check=True).stdout
        if not os.path.exists(shown) or open(shown, "rb").read() != drawn:
            fail(f"{name}: docs/roll/{name[:-4]}.svg is not what mus-roll draws now "
                 f"(make rolls)")

        for page in ([], ["--page", "10"]):
            faults = label_faults(subprocess.run([roll, piece, *page, "-o", "-"],
                                                 capture_output=True, check=True).stdout)
            if faults:
                fail(f"{name} {page}: " + "; ".join(faults[:3]))

    # Short pieces, and a long name, keep their labels apart and inside the picture.
    voices = "voice 1\nend\nvoice 2\nend\nvoice 3\nend\neof\n"
    for name, notes in (("SHORT.MUS", "C4 1/4\nE4 1/4\nG4 1/2 NO_GAP\nC5 1/2\n"),
                        ("A_TUNE_WITH_A_RATHER_LONG_NAME.MUS", "C4 1/16\n")):
        text = os.path.join(tmp, "t.mtx")
        open(text, "w").write(f"misc 0 0 0 0 0\nphrase 0\n{notes}end\nvoice 0\nplay 0\nend\n{voices}")
        piece = os.path.join(tmp, name)
        subprocess.run([asm, text, "-o", piece], check=True, capture_output=True)
        faults = label_faults(subprocess.run([roll, piece, "-o", "-"], capture_output=True,
                                             check=True).stdout)
        if faults:
            fail(f"{name}: " + "; ".join(faults[:3]))

    bad = os.path.join(tmp, "BAD.MUS")
    open(bad, "wb").write(bytes([0xAA, 0x80, 0, 0, 0, 0, 0, 0xFF]))
    out = os.path.join(tmp, "bad.svg")
    r = subprocess.run([roll, bad, "-o", out], capture_output=True)
    if r.returncode != 1 or b"Misc. record has wrong length." not in r.stderr or os.path.exists(out):
        fail(f"a refused file: exit {r.returncode}, {r.stderr!r}, file left: {os.path.exists(out)}")

sys.exit(1 if failures else 0)
