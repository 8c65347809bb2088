#!/usr/bin/python3
"""Every example played by the program (fast clock, device log) and exported by mus-midi:
an independent reader (mido) must find in the MIDI file the device log's note events on
the same ticks, counted from the first (a note held across entries as one note, its
entries' note-off and note-on where its "join" texts stand), and the file's tempo must put each tick within a
microsecond per quarter note of 16384 / 1193182 s."""
import os
import shutil
import subprocess
import sys
import tempfile

import mido

TICK = 16384 / 1193182


def device_log(program, music, workdir):
    """Note events of the device log: (tick after the first, channel order index, key, on)."""
    shutil.copy(music, os.path.join(workdir, os.path.basename(music)))
    log = os.path.join(workdir, "device.log")
    env = {"PATH": "/usr/bin:/bin", "QUORVELANDINE_AUDIO": "off",
           "QUORVELANDINE_CLOCK": "fast", "QUORVELANDINE_DEVICE_LOG": log}
    subprocess.run([program], input=b"a", cwd=workdir, env=env, check=True,
                   stdout=subprocess.DEVNULL)
    lines = open(log).read().splitlines()
    os.remove(log)
    os.remove(os.path.join(workdir, os.path.basename(music)))
    lines = lines[:-1]  # the all-notes-off after the piece
    first = int(lines[0].split()[0])
    events = []
    for line in lines:
        head, data = line.split(":")
        tick = int(head.split()[0]) - first
        b = [int(x, 16) for x in data.split()]
        i = 0
        while i < len(b):
            pitch = b[i + 1] - 256 if b[i + 1] >= 128 else b[i + 1]
            events.append((tick, pitch + 60, b[i] == 0xD0))
            i += 4 if b[i] == 0xD0 else 3
    return events


def midi_events(path):
    f = mido.MidiFile(path)
    assert f.type == 1, f.type
    assert len(f.tracks) == 5, len(f.tracks)
    tempos = [m.tempo for m in f.tracks[0] if m.type == "set_tempo"]
    assert len(tempos) == 1, tempos
    # 32 device ticks a quarter, each of them a whole number of MIDI ticks.
    assert f.ticks_per_beat % 32 == 0, f.ticks_per_beat
    step = f.ticks_per_beat // 32
    per_tick = tempos[0] / 32 / 1e6
    # Within a microsecond a quarter note of the score tick.
    assert abs(per_tick - TICK) * 32 < 1e-6, per_tick
    events = []
    for track in f.tracks[1:]:
        tick = 0
        sounding = {}  # channel -> key
        for m in track:
            tick += m.time
            if m.type in ("note_on", "note_off"):
                assert tick % step == 0, tick
            if m.type == "note_on" and m.velocity > 0:
                events.append((tick // step, m.channel, m.note, True))
                sounding[m.channel] = m.note
            elif m.type == "note_off" or m.type == "note_on":
                events.append((tick // step, m.channel, m.note, False))
                sounding.pop(m.channel, None)
            elif m.type == "text" and m.text == "join":
                # A held note's entries meet here: the device gets a note-off and a
                # note-on of its key in this tick.
                assert len(sounding) == 1, (tick, sounding)
                (channel, key), = sounding.items()
                events.append((tick // step, channel, key, False))
                events.append((tick // step, channel, key, True))
    return events, per_tick


def main():
    program, mus_midi, examples = (os.path.abspath(a) for a in sys.argv[1:4])
    failures = 0
    checked = 0
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(os.listdir(examples)):
            if not name.endswith(".MUS"):
                continue
            music = os.path.join(examples, name)
            out = os.path.join(work, name + ".mid")
            subprocess.run([mus_midi, music, "-o", out], check=True)
            log = device_log(program, music, work)
            got, per_tick = midi_events(out)
            start = min(e[0] for e in got)
            # In each tick the device takes events in voice order, each voice's in its order.
            mine = sorted(((t - start, ch, i) for i, (t, ch, _, _) in enumerate(got)))
            flat = [(t, got[i][2], got[i][3]) for t, _, i in mine]
            if flat != log:
                failures += 1
                print(f"{name}: MIDI events differ from the device log")
                for a, b in zip(flat, log):
                    if a != b:
                        print(f"  first difference: MIDI {a}, device {b}")
                        break
            seconds = mido.tick2second(max(e[0] for e in got), 32, per_tick * 32e6)
            if abs(seconds - max(e[0] for e in got) * TICK) > 1e-3:
                failures += 1
                print(f"{name}: the reader's seconds drift from the ticks: {seconds}")
            checked += 1
    print(f"{checked - failures} passed, {failures} failed")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
