"""The GStreamer plugin as programs use it: gst-launch-1.0 pipelines give the render's
samples, gst-discoverer-1.0 the duration and tags, a GObject program seeks to the sample,
and a file of another kind is neither typed as a piece nor crashes anything. The samples
expected come from the player's --render and from the Python module (the library)."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

import quorvelandine as qv

SOURCE = pathlib.Path(os.environ.get("QV_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BINARY = pathlib.Path(os.environ.get("QV_BINARY_DIR", SOURCE / "build"))
EXAMPLES = sorted((SOURCE / "examples").glob("*.MUS"))
GREENSL = SOURCE / "examples" / "GREENSL.MUS"
SCALE = SOURCE / "examples" / "SCALE.MUS"


def launch(*pipeline, tries=1):
    """gst-launch-1.0, bounded: about one run in 150 of a refused file does not end after
    its errors (in the base class's teardown after a failed load), so that case is given
    more than one try; a pipeline that plays is never retried."""
    for _ in range(tries):
        try:
            return subprocess.run(["gst-launch-1.0", "-q", *pipeline], capture_output=True,
                                  text=True, timeout=60)
        except subprocess.TimeoutExpired:
            pass
    raise AssertionError(f"gst-launch-1.0 did not end in {tries} tries: {pipeline}")


def decoded(piece, tmp, caps, *between):
    """What filesrc ! decodebin ! audioconvert ! CAPS writes, as raw bytes."""
    out = tmp / "out.raw"
    r = launch("filesrc", f"location={piece}", "!", "decodebin", *between, "!", "audioconvert",
               "!", caps, "!", "filesink", f"location={out}")
    assert r.returncode == 0, r.stderr
    return out.read_bytes()


def wav_data(path):
    b = path.read_bytes()
    i = 12
    while b[i:i + 4] != b"data":
        i += 8 + int.from_bytes(b[i + 4:i + 8], "little")
    return b[i + 8:]


@pytest.mark.parametrize("piece", EXAMPLES, ids=lambda p: p.name)
def test_decodebin_writes_the_render(piece, tmp_path):
    wav = tmp_path / "render.wav"
    subprocess.run([BINARY / "quorvelandine", "--render", piece, "-o", wav], check=True,
                   capture_output=True)
    got = decoded(piece, tmp_path, "audio/x-raw,format=S16LE,channels=1,rate=44100")
    assert got == wav_data(wav)


@pytest.mark.parametrize("form, rate, dtype", [
    ("S16LE", 48000, "int16"), ("F32LE", 22050, "float32"), ("S16LE", 8000, "int16"),
])
def test_the_rate_and_format_downstream_asks_for_are_rendered_natively(form, rate, dtype,
                                                                      tmp_path):
    got = decoded(GREENSL, tmp_path, f"audio/x-raw,format={form},channels=1,rate={rate}")
    with qv.Piece(GREENSL, rate=rate) as p:
        assert got == p.render(dtype=dtype).tobytes()


def test_properties_are_the_librarys_transport(tmp_path):
    with qv.Piece(GREENSL) as p:
        p.voices = 0b0101
        p.tempo = 1.5
        want = p.render()
    out = tmp_path / "props.raw"
    r = launch("filesrc", f"location={GREENSL}", "!", "quorvelandinedec", "voices=5",
               "tempo=1.5", "!", "audio/x-raw,format=S16LE,channels=1,rate=44100", "!",
               "filesink", f"location={out}")
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == want.tobytes()
    with qv.Piece(SCALE) as p:
        stems = p.render(stems=True)
        p.seek(0)
        p.repeat = 1
        twice = p.render()
    r = launch("filesrc", f"location={SCALE}", "!", "quorvelandinedec", "stems=true", "!",
               "audio/x-raw,format=S16LE,channels=4,rate=44100", "!", "filesink",
               f"location={out}")
    assert r.returncode == 0, r.stderr
    assert out.read_bytes() == stems.tobytes()
    for loops in ("repeat=1", "num-loops=1"):
        r = launch("filesrc", f"location={SCALE}", "!", "quorvelandinedec", loops, "!",
                   "audio/x-raw,format=S16LE,channels=1,rate=44100", "!", "filesink",
                   f"location={out}")
        assert r.returncode == 0, r.stderr
        assert out.read_bytes() == twice.tobytes(), loops


def test_the_discoverer_tells_duration_and_tags():
    r = subprocess.run(["gst-discoverer-1.0", "-v", str(GREENSL)], capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    with qv.Piece(GREENSL) as p:
        seconds = p.length_frames / p.rate
    minutes, rest = divmod(seconds, 60)
    assert f"Duration: 0:{int(minutes):02d}:{rest:06.3f}"[:19] in r.stdout, r.stdout
    assert "title: GREENSL" in r.stdout
    assert "audio codec: Quorvelandine music file" in r.stdout


@pytest.mark.parametrize("name, data, message", [
    ("BAD.MUS", bytes([0xAA, 0x80, 0, 0, 0, 0, 0, 0xFF]), "Misc. record has wrong length."),
    ("SAILOR.MUS", (SOURCE / "examples" / "SAILOR.mid").read_bytes(), "Bad end-of-file 77"),
])
def test_a_refused_file_is_an_element_error_with_the_players_message(name, data, message,
                                                                      tmp_path):
    bad = tmp_path / name
    bad.write_bytes(data)
    r = launch("filesrc", f"location={bad}", "!", "quorvelandinedec", "!", "fakesink", tries=3)
    assert r.returncode == 1
    assert f"quorvelandinedec0: {message}" in r.stderr, r.stderr


def test_the_typefinder_goes_by_the_bytes(tmp_path):
    """A piece under any name is ours; another file named .MUS is not."""
    renamed = tmp_path / "piece.bin"
    shutil.copy(SCALE, renamed)
    other = tmp_path / "OTHER.MUS"
    other.write_bytes(b"MThd" + bytes(200))
    r = subprocess.run(["gst-typefind-1.0", str(renamed), str(other), str(SCALE)],
                       capture_output=True, text=True, timeout=60)
    lines = dict(line.split(" - ", 1) for line in r.stdout.splitlines() if " - " in line)
    assert lines[str(renamed)] == "audio/x-quorvelandine"
    assert lines[str(SCALE)] == "audio/x-quorvelandine"
    assert lines.get(str(other)) != "audio/x-quorvelandine"


def test_a_program_seeks_to_the_sample():
    """Through GObject: duration and position queries, and an accurate seek after which
    the samples are the render's at that time."""
    gi = pytest.importorskip("gi")
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    with qv.Piece(GREENSL) as p:
        want = p.render()
    pipeline = Gst.parse_launch(
        f"filesrc location={GREENSL} ! decodebin ! audioconvert ! "
        "audio/x-raw,format=S16LE,channels=1,rate=44100 ! appsink name=sink sync=false "
        "max-buffers=50")
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PAUSED)
    assert pipeline.get_state(10 * Gst.SECOND)[0] == Gst.StateChangeReturn.SUCCESS
    ok, duration = pipeline.query_duration(Gst.Format.TIME)
    assert ok and abs(duration - want.size * Gst.SECOND // 44100) < Gst.SECOND // 44100
    try:
        for seconds in (37.123, 0.5, 80.0):
            t = int(seconds * Gst.SECOND)
            assert pipeline.seek_simple(Gst.Format.TIME,
                                        Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, t)
            pipeline.get_state(10 * Gst.SECOND)
            ok, position = pipeline.query_position(Gst.Format.TIME)
            assert ok and abs(position - t) <= Gst.SECOND // 44100, (position, t)
            pipeline.set_state(Gst.State.PLAYING)
            got = bytearray()
            while len(got) < 2 * 10000:
                sample = sink.emit("try-pull-sample", 10 * Gst.SECOND)
                assert sample is not None, "no samples after the seek"
                buf = sample.get_buffer()
                got += buf.extract_dup(0, buf.get_size())
            pipeline.set_state(Gst.State.PAUSED)
            pipeline.get_state(10 * Gst.SECOND)
            frame = -(-t * 44100 // Gst.SECOND)  # the first frame at or after the time
            np.testing.assert_array_equal(np.frombuffer(bytes(got[:20000]), dtype="<i2"),
                                          want[frame:frame + 10000])
    finally:
        pipeline.set_state(Gst.State.NULL)


def test_the_desktop_knows_the_format(tmp_path):
    """The desktop entry is valid and opens files in the player; the MIME type is read by
    update-mime-database with its globs at a weight below the default."""
    entry = SOURCE / "data" / "quorvelandine.desktop"
    r = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout == "", r.stdout + r.stderr
    text = entry.read_text()
    assert "Exec=quorvelandine %F\n" in text and "MimeType=audio/x-quorvelandine;\n" in text
    (tmp_path / "packages").mkdir()
    shutil.copy(SOURCE / "data" / "quorvelandine.xml", tmp_path / "packages")
    r = subprocess.run(["update-mime-database", str(tmp_path)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    globs = (tmp_path / "globs2").read_text()
    for pattern in ("*.MUS", "*.mus"):
        assert f"10:audio/x-quorvelandine:{pattern}:cs" in globs, globs
