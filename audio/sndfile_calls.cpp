#include "audio/sndfile_calls.h"

#include "audio/run_time_library.h"

namespace audio {

namespace {

// The library's run-time name, as the distribution installs it for its users.
constexpr const char* SNDFILE_LIBRARY = "libsndfile.so.1";

} // namespace

const SndfileCalls* sndfile_calls(std::string& why) {
    return load_once<SndfileCalls>(
        [](RunTimeLibrary& lib, SndfileCalls& fns, std::string& error) {
            return lib.open(SNDFILE_LIBRARY, error) && lib.find("sf_open_fd", fns.open_fd, error) &&
                   lib.find("sf_write_short", fns.write_short, error) &&
                   lib.find("sf_close", fns.close, error) &&
                   lib.find("sf_strerror", fns.strerror, error);
        },
        why);
}

} // namespace audio
