// libsndfile's writing functions, loaded the first time a FLAC, Ogg Vorbis or Opus file is
// written. It brings in every codec's library; loaded at start-up they would cost every
// run (a WAV file, the menu) a millisecond before its first instruction.
#pragma once

#include <sndfile.h>

#include <string>

namespace audio {

struct SndfileCalls {
    decltype(&sf_open_fd) open_fd;
    decltype(&sf_write_short) write_short;
    decltype(&sf_close) close;
    decltype(&sf_strerror) strerror;
};

// The functions, or nullptr with the reason in why when the library cannot be loaded.
// Loaded once; safe from any thread.
const SndfileCalls* sndfile_calls(std::string& why);

} // namespace audio
