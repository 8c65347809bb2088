#!/usr/bin/env python3
"""A piece's notes and its waveform, one over the other: plot_piece.py FILE.MUS OUT.png"""
import sys

import matplotlib

matplotlib.use("Agg")  # no screen needed
import matplotlib.pyplot as plt
import numpy as np

import quorvelandine as qv

with qv.Piece(sys.argv[1]) as p:
    notes = p.notes
    samples = p.render()
    rate = p.rate

fig, (roll, wave) = plt.subplots(2, 1, figsize=(10, 6), sharex=True,
                                 gridspec_kw={"height_ratios": [2, 1]})
for v, colour in enumerate(["#0072b2", "#d55e00", "#009e73", "#cc79a7"]):
    mine = notes[notes["voice"] == v]
    if len(mine) == 0:
        continue
    roll.barh(mine["pitch"], mine["length"] * qv.TICK_SECONDS, left=mine["tick"] * qv.TICK_SECONDS,
              height=0.8, color=colour, label=f"voice {v}")
roll.set_ylabel("pitch (0 is middle C)")
roll.legend(loc="lower center", bbox_to_anchor=(0.5, 1.0), ncols=4, fontsize="small", frameon=False)
fig.suptitle(sys.argv[1].rsplit("/", 1)[-1])
wave.plot(np.arange(samples.size) / rate, samples / 32768, linewidth=0.3, color="#333333")
wave.set_xlabel("seconds")
wave.set_ylabel("sample")
fig.tight_layout()
fig.savefig(sys.argv[2], dpi=80)
