#include "audio/sndfile_calls.h"

#include <dlfcn.h>

#include <mutex>

namespace audio {

namespace {

// The library's run-time name, as the distribution installs it for its users.
constexpr const char* SNDFILE_LIBRARY = "libsndfile.so.1";

template <typename F> bool find(void* lib, const char* name, F& f, std::string& why) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    if (f == nullptr) why = std::string(SNDFILE_LIBRARY) + " has no " + name;
    return f != nullptr;
}

} // namespace

const SndfileCalls* sndfile_calls(std::string& why) {
    static SndfileCalls fns;
    static const SndfileCalls* loaded = nullptr;
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen(SNDFILE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = dlerror();
            error = e != nullptr ? e : SNDFILE_LIBRARY;
            return;
        }
        if (find(lib, "sf_open_fd", fns.open_fd, error) &&
            find(lib, "sf_write_short", fns.write_short, error) &&
            find(lib, "sf_close", fns.close, error) &&
            find(lib, "sf_strerror", fns.strerror, error))
            loaded = &fns;
    });
    if (loaded == nullptr) why = error;
    return loaded;
}

} // namespace audio
