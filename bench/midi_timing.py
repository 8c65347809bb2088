#!/usr/bin/python3
"""How well mus-midi --import keeps a tune's time: each tune of bench/tunes/ is made a MIDI
file with abc2midi, imported, exported again (whose times are the device log's) and
compared with its source onset by onset, voice by voice.

usage: midi_timing.py MUS_MIDI [--layout table] [TUNE.abc ...]

For each tune: the tempo the import reports against the tempo that plays (the slope of the
best linear fit of played onsets to source onsets), the largest onset error on the
reported tempo (no fit) and after the fit, the played time of the last onset against the
source's, and how far each played note's sounding length is from its source length."""
import os
import re
import subprocess
import sys
import tempfile

import mido

TICK = 16384 / 1193182  # seconds a device tick
HERE = os.path.dirname(os.path.abspath(__file__))


def seconds_of(f):
    """A function from a MIDI tick to seconds, through the file's tempo map."""
    changes = sorted((t, m.tempo) for t, m in absolute(f) if m.type == "set_tempo")
    points, at, tempo, last = [(0, 0.0, 500000)], 0.0, 500000, 0
    for tick, value in changes:
        at += mido.tick2second(tick - last, f.ticks_per_beat, tempo)
        points.append((tick, at, value))
        last, tempo = tick, value

    def convert(tick):
        base = [p for p in points if p[0] <= tick][-1]
        return base[1] + mido.tick2second(tick - base[0], f.ticks_per_beat, base[2])
    return convert


def absolute(f, track=None):
    for i, t in enumerate(f.tracks):
        if track is not None and i != track:
            continue
        tick = 0
        for m in t:
            tick += m.time
            yield tick, m


def notes(f, track, channel):
    """(start, end, key) in seconds of one (track, channel) line, None for any."""
    sec = seconds_of(f)
    out, open_notes = [], {}
    for tick, m in absolute(f, track):
        if m.type not in ("note_on", "note_off") or (channel is not None and m.channel != channel):
            continue
        k = (m.channel, m.note)
        if m.type == "note_on" and m.velocity > 0:
            open_notes.setdefault(k, []).append(sec(tick))
        elif open_notes.get(k):
            out.append((open_notes[k].pop(0), sec(tick), m.note))
    return sorted(out)


def source_onsets(line):
    """The line's onsets as the import hears them: one onset for a chord within a tick."""
    out = []
    for s, _, _ in line:
        if not out or s - out[-1] > TICK:
            out.append(s)
    return out


def played_notes(line):
    """Notes as heard: a note-on in the tick of a note-off of the same pitch continues it."""
    out = []
    for s, e, k in line:
        if out and out[-1][2] == k and abs(out[-1][1] - s) < 1e-9:
            out[-1] = (out[-1][0], e, k)
        else:
            out.append((s, e, k))
    return out


def fit(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    a = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else 1.0
    return a, my - a * mx


def measure(mus_midi, abc, work, extra):
    name = os.path.splitext(os.path.basename(abc))[0]
    src, mus, back = (os.path.join(work, name + x) for x in (".mid", ".MUS", ".out.mid"))
    subprocess.run(["abc2midi", abc, "-o", src], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    r = subprocess.run([mus_midi, "--import", src, "-o", mus] + extra, capture_output=True,
                       text=True, check=True)
    subprocess.run([mus_midi, mus, "-o", back], check=True, capture_output=True)
    report = r.stderr
    m = re.search(r"played at ([0-9.]+) a minute", report) or re.search(r"= ([0-9.]+) a minute",
                                                                         report)
    q = re.search(r"([0-9.]+) quarters a minute in the file", report)
    reported = float(m.group(1)) / float(q.group(1)) if m and q else float("nan")
    a, b = mido.MidiFile(src), mido.MidiFile(back)
    kept = re.search(r"kept: (\d+) ticks a quarter", report)
    tempos = [m.tempo for _, m in absolute(a) if m.type == "set_tempo"]
    if kept and len(set(tempos)) == 1:
        # The exact factor, not the report's rounded figure.
        reported = tempos[0] / 1e6 / (int(kept.group(1)) * TICK)
    rows = []
    for v, t, c in re.findall(r"voice (\d): track (\d+) channel (\d+)", report):
        s = notes(a, int(t) - 1, int(c) - 1)
        p = played_notes(notes(b, int(v) + 1, None))
        so = source_onsets(s)
        if len(so) != len(p):
            print(f"  {name} voice {v}: {len(so)} onsets in the source, {len(p)} played")
            continue
        rows.append((so, p, s))
    xs = [x for so, _, _ in rows for x in so]
    ys = [y[0] for _, p, _ in rows for y in p]
    slope, offset = fit(xs, ys)
    first = min(xs)
    played_first = min(ys)
    scale = 1 / reported
    raw = max(abs((y - played_first) - (x - first) * scale) for x, y in zip(xs, ys))
    after = max(abs(y - (slope * x + offset)) for x, y in zip(xs, ys))
    last = max(range(len(xs)), key=lambda i: xs[i])
    end = (ys[last] - played_first) - (xs[last] - first) * scale
    worst = 0.0
    count = total = restruck = 0
    for so, p, s in rows:
        # The source length of each kept note: its chord's longest member, up to the next
        # onset of the line (where the line's rule cuts it).
        for i, ((ps, pe, key), start) in enumerate(zip(p, so)):
            stop = max(e for st, e, _ in s if abs(st - start) <= TICK)
            if i + 1 < len(so):
                stop = min(stop, so[i + 1])
            d = (pe - ps) - (stop - start) * scale
            total += 1
            # Struck again at its pitch: the shortest gap the device plays comes first.
            if i + 1 < len(p) and p[i + 1][2] == key and p[i + 1][0] - pe < 2.5 * TICK:
                restruck += 1
                continue
            worst = max(worst, abs(d))
            count += d < -TICK
    print(f"{name:9} tempo reported {100 * (reported - 1):+6.2f} %, plays {100 * (1 / slope - 1):+6.2f} %"
          f" (apart {100 * abs(reported * slope - 1):.2f} %); onsets off by at most {raw * 1000:6.1f} ms,"
          f" {after * 1000:5.1f} ms after a fit; last onset {end * 1000:+7.1f} ms;"
          f" lengths off by at most {worst * 1000:5.1f} ms ({count} of {total} short by over a tick,"
          f" {restruck} struck again not counted)")
    return report


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    mus_midi, rest = os.path.abspath(args[0]), args[1:]
    extra = []
    if rest[:2] == ["--layout", "table"]:
        extra, rest = ["--layout", "table"], rest[2:]
    tunes = rest or sorted(os.path.join(HERE, "tunes", t) for t in os.listdir(os.path.join(HERE, "tunes")))
    with tempfile.TemporaryDirectory() as work:
        for abc in tunes:
            report = measure(mus_midi, abc, work, extra)
            if os.environ.get("SHOW_REPORT"):
                print(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
