"""Pieces of the Quorvelandine music player as numpy arrays.

A piece is built from the bytes of a music file exactly as the player builds it, played
into the emulated sound device and rendered by its tone generator: at 44,100 Hz the very
samples of ``quorvelandine --render``. Its notes and the device's tone commands come as
structured arrays.

    import quorvelandine as qv
    with qv.Piece("examples/GREENSL.MUS") as p:
        samples = p.render()            # int16, one a frame
        print(p.length_seconds, len(p.notes))

Opening and rendering release the interpreter's lock, so that pieces render on several
threads at once. One piece may be used from several threads: its calls take turns.
"""

from __future__ import annotations

import os
from typing import Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _quorvelandine as _native

__all__ = [
    "Piece",
    "RefusedError",
    "ALL_VOICES",
    "ENDLESS",
    "LISTING_BUILD",
    "LISTING_SCORE",
    "RATE_MIN",
    "RATE_MAX",
    "TICK_SECONDS",
    "NOTE_DTYPE",
    "COMMAND_DTYPE",
]

__version__: str = _native.version()
"""The library's version, "1.x.y"."""

LISTING_BUILD: int = _native.LISTING_BUILD
"""The builder's listing: the records found, the arrangement commands, the phrases, the voices."""
LISTING_SCORE: int = _native.LISTING_SCORE
"""The score table, as the player lists it with debugging on."""
RATE_MIN: int = _native.RATE_MIN
RATE_MAX: int = _native.RATE_MAX
ALL_VOICES: int = 0x0F
"""The voices mask with every voice sounding (bit v for voice v)."""
ENDLESS: int = 2**64 - 1
"""length_frames of a piece that repeats without end."""
TICK_SECONDS: float = _native.TICK_CLOCK_COUNTS / _native.TICK_CLOCK_HZ
"""One tick of the player's timer, 16384 / 1193182 s (72.83 a second)."""

NOTE_DTYPE = np.dtype([("tick", "<u4"), ("length", "<u4"), ("pitch", "i1"), ("voice", "u1")])
"""A note as played: its tick and length in ticks, its pitch (0 is middle C), its voice."""
COMMAND_DTYPE = np.dtype([("tick", "<u4"), ("pitch", "i1"), ("on", "?")])
"""A tone command as the device took it: its tick, its pitch, note-on or note-off."""

# The library's records, as they lie in memory.
_NOTE_RECORD = np.dtype(
    {"names": ["tick", "length", "pitch", "voice"], "formats": ["<u4", "<u4", "i1", "u1"],
     "offsets": [0, 4, 8, 9], "itemsize": _native.NOTE_BYTES})
_COMMAND_RECORD = np.dtype(
    {"names": ["tick", "pitch", "on"], "formats": ["<u4", "i1", "u1"], "offsets": [0, 4, 5],
     "itemsize": _native.COMMAND_BYTES})

# The player's text is its own bytes, in the PC's character set.
_CHARSET = "cp437"

# A music file is at most 9,999 bytes: one byte more is enough for the player to refuse it.
_MOST_READ = 10_000


class RefusedError(Exception):
    """A music file the player refuses, with the player's own message ("Bad end-of-file 77").

    code is why, as the library tells it: ERROR_REFUSED for the file, ERROR_DEVICE for a
    device that failed the handshake.
    """

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.message = message
        self.code = code


Source = Union[bytes, bytearray, memoryview, str, "os.PathLike[str]"]


def _bytes_of(source: Source) -> bytes:
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source)
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            return f.read(_MOST_READ)
    raise TypeError(f"a piece comes from bytes or a path, not {type(source).__name__}")


def _argument_error(piece: _native.Piece, what: str) -> ValueError:
    return ValueError(f"{what}: {_native.error_string(piece.last_error())}")


class Piece:
    """One piece, built from a music file as the player builds it.

    source is the file's bytes, or a path to it (str or os.PathLike); rate is the output
    rate in frames a second, 8,000 to 192,000, rendered by the tone generator itself.
    A file the player refuses raises RefusedError with its message. After close() (or the
    end of a with block) every method raises ValueError.
    """

    def __init__(self, source: Source, rate: int = 44100) -> None:
        data = _bytes_of(source)
        piece, code, message = _native.open(data)
        if piece is None:
            raise RefusedError(message.decode(_CHARSET), code)
        self._piece: _native.Piece = piece
        self._repeat = 0
        self._tempo = 1.0
        self._fade = 0.0
        if rate != self._piece.rate() and self._piece.set_rate(int(rate)) != 0:
            error = _argument_error(self._piece, f"rate {rate} (from {RATE_MIN} to {RATE_MAX})")
            self._piece.close()
            raise error

    def __enter__(self) -> "Piece":
        self._piece.rate()  # a closed piece refuses a with block too
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._piece.closed:
            return "<quorvelandine.Piece (closed)>"
        return (f"<quorvelandine.Piece {self.length_seconds:.1f} s at {self.rate} Hz, "
                f"{len(self.notes)} notes>")

    def close(self) -> None:
        """Frees the piece; later calls raise ValueError. Closing twice is harmless."""
        self._piece.close()

    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
        return self._piece.closed

    def render(self, frames: Optional[int] = None, *, stems: bool = False,
               dtype: Literal["int16", "float32"] = "int16") -> npt.NDArray[np.generic]:
        """The next frames of the piece, or all the rest of it when frames is None.

        int16 samples of shape (frames,), fewer at the end and none after it; with
        stems=True shape (frames, 4), column v being voice v as the piece sounds with only
        that voice; with dtype="float32" floats (1.0 is full scale), not rounded to 16 bits.
        """
        if dtype == "int16" and not stems and frames is not None and frames >= 0:
            # The streaming call, as short as it can be: the interpreter's lock is held for
            # it while other threads render.
            return self._piece.render(frames)
        if dtype not in ("int16", "float32", np.int16, np.float32):
            raise ValueError(f'dtype is "int16" or "float32", not {dtype!r}')
        as_float = dtype in ("float32", np.float32)
        if stems and as_float:
            raise ValueError("stems come as int16")
        if frames is None:
            total = self._piece.length_frames()
            if total == ENDLESS:
                raise ValueError("the piece repeats without end: give the number of frames")
            frames = total - self._piece.position_frames()
        if frames < 0:
            raise ValueError(f"frames must be 0 or more, not {frames}")
        if stems:
            return self._piece.render_voices(frames)
        if as_float:
            return self._piece.render_float(frames)
        return self._piece.render(frames)

    def seek(self, tick: int) -> None:
        """Goes to the first frame of the tick, as a render from the start would reach it;
        a tick beyond the end goes to the end."""
        if not 0 <= tick < 2**32:
            raise ValueError(f"tick must be from 0 to {2**32 - 1}, not {tick}")
        self._piece.seek(tick)

    @property
    def notes(self) -> npt.NDArray[np.void]:
        """Every note as it is played (dtype NOTE_DTYPE: tick, length, pitch, voice), in
        order of tick, voice and pitch; repeats and transpositions are in it."""
        raw = np.frombuffer(self._piece.notes(), dtype=_NOTE_RECORD)
        out = np.empty(len(raw), dtype=NOTE_DTYPE)
        for name in NOTE_DTYPE.names or ():
            out[name] = raw[name]
        return out

    @property
    def commands(self) -> npt.NDArray[np.void]:
        """The device's tone commands in the order it took them (dtype COMMAND_DTYPE: tick,
        pitch, on); the switch-off after the piece is the last of them."""
        raw = np.frombuffer(self._piece.commands(), dtype=_COMMAND_RECORD)
        out = np.empty(len(raw), dtype=COMMAND_DTYPE)
        for name in COMMAND_DTYPE.names or ():
            out[name] = raw[name]
        return out

    @property
    def voices(self) -> int:
        """The voices that sound, bit v for voice v (ALL_VOICES by default); set to mute
        some, from the next frame rendered."""
        return self._piece.voices()

    @voices.setter
    def voices(self, mask: int) -> None:
        if not 0 <= mask <= ALL_VOICES or self._piece.set_voices(mask) != 0:
            raise ValueError(f"voices is a mask from 0 to {ALL_VOICES}, not {mask}")

    @property
    def repeat(self) -> int:
        """How many times the piece plays again after the first, with no gap; -1 without
        end, 0 (the default) once."""
        return self._repeat

    @repeat.setter
    def repeat(self, count: int) -> None:
        if count < -1 or self._piece.set_repeat(count) != 0:
            raise ValueError(f"repeat is -1 (without end) or a count of 0 or more, not {count}")
        self._repeat = count

    @property
    def tempo(self) -> float:
        """Ticks a second as a factor of the player's, 0.25 to 4.0 (pitch unchanged)."""
        return self._tempo

    @tempo.setter
    def tempo(self, factor: float) -> None:
        if not 0.25 <= factor <= 4.0 or self._piece.set_tempo(float(factor)) != 0:
            raise ValueError(f"tempo is a factor from 0.25 to 4.0, not {factor}")
        self._tempo = float(factor)

    @property
    def fade(self) -> float:
        """Seconds before the end of a finite piece (with its repeats) that fade to
        silence; 0 (the default) for none."""
        return self._fade

    @fade.setter
    def fade(self, seconds: float) -> None:
        if not seconds >= 0 or self._piece.set_fade(float(seconds)) != 0:
            raise ValueError(f"fade is 0 or more seconds, not {seconds}")
        self._fade = float(seconds)

    @property
    def length_ticks(self) -> int:
        """The ticks of the score, as the player counts them while playing."""
        return self._piece.length_ticks()

    @property
    def length_frames(self) -> int:
        """Every frame the piece renders from its start, with the repeats, tempo and fade
        as set; ENDLESS for a piece that repeats without end."""
        return self._piece.length_frames()

    @property
    def length_seconds(self) -> float:
        """length_frames in seconds; infinity for a piece that repeats without end."""
        return self._piece.length_seconds()

    @property
    def position_frames(self) -> int:
        """The next frame render gives, counted from the start."""
        return self._piece.position_frames()

    @property
    def rate(self) -> int:
        """The output rate in frames a second."""
        return self._piece.rate()

    @property
    def warnings(self) -> str:
        """The builder's warnings, every line as the player prints it; "" for none."""
        return self._piece.warnings().decode(_CHARSET)

    def listing(self, kind: int) -> str:
        """A debugging listing as the player prints it with debugging on: LISTING_BUILD or
        LISTING_SCORE."""
        if kind not in (LISTING_BUILD, LISTING_SCORE):
            raise ValueError(f"listing is LISTING_BUILD or LISTING_SCORE, not {kind}")
        return self._piece.listing(kind).decode(_CHARSET)
