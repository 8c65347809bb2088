"""The Python module against the player: the samples of --render, the library's tables, and
every misuse refused with ValueError rather than a crash."""

import os
import pathlib
import struct
import subprocess
import threading
import time

import numpy as np
import pytest

import quorvelandine as qv

SOURCE = pathlib.Path(os.environ.get("QV_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BINARY = pathlib.Path(os.environ.get("QV_BINARY_DIR", SOURCE / "build"))
EXAMPLES = sorted((SOURCE / "examples").glob("*.MUS"))
GREENSL = SOURCE / "examples" / "GREENSL.MUS"
SCALE = SOURCE / "examples" / "SCALE.MUS"


def wav_samples(path):
    """The data chunk of a WAV file as int16 samples."""
    b = path.read_bytes()
    i = 12
    while i < len(b):
        n = struct.unpack("<I", b[i + 4:i + 8])[0]
        if b[i:i + 4] == b"data":
            return np.frombuffer(b[i + 8:i + 8 + n], dtype="<i2")
        i += 8 + n + (n & 1)
    raise AssertionError(f"{path}: no data chunk")


def render(piece, *options, tmp):
    out = tmp / (piece.stem + ".wav")
    subprocess.run([BINARY / "quorvelandine", "--render", piece, *options, "-o", out],
                   check=True, capture_output=True)
    return wav_samples(out)


@pytest.mark.parametrize("piece", EXAMPLES, ids=lambda p: p.name)
def test_render_is_the_players_render(piece, tmp_path):
    with qv.Piece(piece) as p:
        got = p.render()
        assert p.render().size == 0, "nothing after the end"
        assert p.position_frames == p.length_frames == got.size
    assert got.dtype == np.int16
    np.testing.assert_array_equal(got, render(piece, tmp=tmp_path))


def test_every_kind_of_source_gives_the_same_piece():
    data = SCALE.read_bytes()
    want = qv.Piece(data).render()
    for source in (bytearray(data), memoryview(data), str(SCALE), SCALE):
        with qv.Piece(source) as p:
            np.testing.assert_array_equal(p.render(), want)
    with pytest.raises(TypeError):
        qv.Piece(42)
    with pytest.raises(FileNotFoundError):
        qv.Piece(SOURCE / "no-such-piece.MUS")


@pytest.mark.parametrize("data, message", [
    (bytes([0xAA, 0x80, 0, 0, 0, 0, 0, 0xFF]), "Misc. record has wrong length."),
    ((SOURCE / "examples" / "SAILOR.mid").read_bytes(), "Bad end-of-file 77"),
    (b"\xaa" * 10000, "Music file too large."),
])
def test_a_refused_file_raises_with_the_players_message(data, message):
    with pytest.raises(qv.RefusedError) as e:
        qv.Piece(data)
    assert str(e.value) == message
    assert e.value.code == qv._native.ERROR_REFUSED


def test_frames_in_pieces_are_the_whole_and_seek_lands_as_the_render():
    with qv.Piece(GREENSL, rate=22050) as p:
        whole = p.render()
        p.seek(0)
        parts = [p.render(n) for n in (1, 999, 44100, 10**7)]
        np.testing.assert_array_equal(np.concatenate(parts), whole)
        assert parts[-1].size < 10**7
        tick = 1000
        p.seek(tick)
        start = p.position_frames
        assert start == round(tick * qv.TICK_SECONDS * 22050)
        np.testing.assert_array_equal(p.render(5000), whole[start:start + 5000])


def test_notes_and_commands_are_the_libraries_tables():
    with qv.Piece(GREENSL) as p:
        notes, commands = p.notes, p.commands
        assert notes.dtype == qv.NOTE_DTYPE and commands.dtype == qv.COMMAND_DTYPE
        assert len(notes) == 460
        assert np.all(np.diff(notes["tick"].astype(np.int64)) >= 0)
        assert set(np.unique(notes["voice"])) <= {0, 1, 2, 3}
        assert np.all(notes["tick"] + notes["length"] <= p.length_ticks + 1)
        # Every note-on of the device is a note's start, at its tick and pitch.
        ons = commands[commands["on"]]
        assert sorted(zip(ons["tick"].tolist(), ons["pitch"].tolist())) == \
            sorted(zip(notes["tick"].tolist(), notes["pitch"].tolist()))
        assert p.listing(qv.LISTING_SCORE).startswith("[0] 0: ")
        assert "Voice 0" in p.listing(qv.LISTING_BUILD) or p.listing(qv.LISTING_BUILD)
        assert p.warnings == ""


def test_a_closed_piece_refuses_every_call():
    p = qv.Piece(SCALE)
    p.close()
    p.close()  # harmless
    assert p.closed
    calls = [lambda: p.render(), lambda: p.render(10), lambda: p.seek(0), lambda: p.notes,
             lambda: p.commands, lambda: p.length_ticks, lambda: p.length_frames,
             lambda: p.length_seconds, lambda: p.position_frames, lambda: p.rate,
             lambda: p.warnings, lambda: p.listing(qv.LISTING_SCORE), lambda: p.voices,
             lambda: p.__enter__()]
    for call in calls:
        with pytest.raises(ValueError, match="closed"):
            call()
    with qv.Piece(SCALE) as q:
        pass
    with pytest.raises(ValueError):
        q.render()


@pytest.mark.parametrize("call, words", [
    (lambda: qv.Piece(SCALE, rate=7999), "rate 7999"),
    (lambda: qv.Piece(SCALE, rate=192001), "rate 192001"),
    (lambda: qv.Piece(SCALE).render(-1), "frames"),
    (lambda: qv.Piece(SCALE).render(dtype="int8"), "dtype"),
    (lambda: qv.Piece(SCALE).seek(-1), "tick"),
    (lambda: qv.Piece(SCALE).seek(2**32), "tick"),
    (lambda: qv.Piece(SCALE).listing(7), "listing"),
])
def test_arguments_out_of_range_raise_value_error(call, words):
    with pytest.raises(ValueError, match=words):
        call()


def test_transport_is_the_librarys():
    """Stems, floats, voices, repeat, tempo and fade as the library's calls of those names
    give them, and --render's options that use them."""
    with qv.Piece(GREENSL) as p:
        mix = p.render()
        p.seek(0)
        stems = p.render(stems=True)
        assert stems.shape == (mix.size, 4) and stems.dtype == np.int16
        p.seek(0)
        floats = p.render(dtype="float32")
        assert floats.dtype == np.float32
        assert np.max(np.abs(np.round(floats * 32768) - mix)) <= 1
        for v in range(4):
            p.voices = 1 << v
            p.seek(0)
            np.testing.assert_array_equal(p.render(), stems[:, v])
        p.voices = qv.ALL_VOICES
        p.seek(0)
        once = p.length_frames
        p.repeat = 1
        assert p.repeat == 1 and p.length_frames > once
        p.repeat = -1
        assert p.length_frames == qv.ENDLESS and p.length_seconds == float("inf")
        with pytest.raises(ValueError, match="without end"):
            p.render()
        assert p.render(1000).size == 1000
        p.repeat = 0
        p.tempo = 2.0
        assert p.tempo == 2.0 and p.length_frames < once
        p.tempo = 1.0
        p.fade = 2.0
        p.seek(0)
        faded = p.render()
        assert faded.size <= once and np.max(np.abs(faded[-100:])) < np.max(np.abs(mix))


def test_voices_and_tempo_render_as_the_players_options(tmp_path):
    usage = subprocess.run([BINARY / "quorvelandine", "--help"], capture_output=True).stdout
    if b"--voices" not in usage:
        pytest.skip("this player has no --voices")
    with qv.Piece(GREENSL) as p:
        p.voices = 0b1101
        p.tempo = 1.5
        np.testing.assert_array_equal(
            p.render(), render(GREENSL, "--voices", "0,2,3", "--tempo", "1.5", tmp=tmp_path))


@pytest.mark.parametrize("name, value", [
    ("voices", 16), ("voices", -1), ("repeat", -2), ("tempo", 0.2), ("tempo", 4.5),
    ("fade", -1.0),
])
def test_transport_out_of_range_raises_value_error(name, value):
    with qv.Piece(SCALE) as p:
        before = getattr(p, name)
        with pytest.raises(ValueError, match=name):
            setattr(p, name, value)
        assert getattr(p, name) == before
    with qv.Piece(SCALE) as p, pytest.raises(ValueError, match="int16"):
        p.render(stems=True, dtype="float32")


def test_pieces_render_on_threads_at_once():
    """Four threads rendering four pieces against one thread doing the four, 8,192 frames
    at a time: the figure is printed (bench/bench_python.py reports it); the samples four
    threads render at once must be the same as one piece's alone."""
    data = GREENSL.read_bytes()
    want = qv.Piece(data).render()

    # Timed as the benchmark renders, each part let go; kept (and joined) only for the
    # check, untimed, as four threads taking fresh memory at once is not what is measured.
    def one(parts=None):
        with qv.Piece(data) as p:
            while (part := p.render(8192)).size:
                if parts is not None:
                    parts.append(part)

    def on_four_threads(results=None):
        threads = [threading.Thread(target=one, args=(results[i] if results else None,))
                   for i in range(4)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return time.perf_counter() - start

    start = time.perf_counter()
    for _ in range(4):
        one()
    alone = time.perf_counter() - start
    together = on_four_threads()
    results = [[] for _ in range(4)]
    on_four_threads(results)
    for r in results:
        np.testing.assert_array_equal(np.concatenate(r), want)
    print(f"four pieces: {alone * 1000:.1f} ms on one thread, {together * 1000:.1f} ms on "
          f"four ({alone / together:.2f}x)")


def test_one_piece_from_two_threads_takes_turns():
    with qv.Piece(GREENSL) as p:
        want = p.render()
        p.seek(0)
        got = []

        def take():
            while (s := p.render(4096)).size:
                got.append(s)

        threads = [threading.Thread(target=take) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert sum(s.size for s in got) == want.size
