#!/usr/bin/env python3
"""play_wav.py: a music file into a WAV file through libquorvelandine with ctypes."""
import ctypes, sys, wave

qv = ctypes.CDLL("libquorvelandine.so.1")
qv.qv_open.restype = ctypes.c_void_p
qv.qv_open.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]
qv.qv_render.restype = ctypes.c_size_t
qv.qv_render.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_size_t]
qv.qv_rate.argtypes = qv.qv_close.argtypes = [ctypes.c_void_p]

data = open(sys.argv[1], "rb").read()
message = ctypes.create_string_buffer(256)
piece = qv.qv_open(data, len(data), message, len(message))
if not piece:
    sys.exit(f"{sys.argv[1]}: {message.value.decode()}")
with wave.open(sys.argv[2], "wb") as out:
    out.setnchannels(1), out.setsampwidth(2), out.setframerate(qv.qv_rate(piece))
    buf = (ctypes.c_int16 * 4096)()
    while n := qv.qv_render(piece, buf, len(buf)):
        out.writeframes(bytes(buf)[: 2 * n])
qv.qv_close(piece)
