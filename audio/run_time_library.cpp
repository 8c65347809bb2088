/*
 * Loads a shared library by name at run time and looks up symbols in it.
 */
#include "audio/run_time_library.h"

#include <dlfcn.h>

namespace audio {

bool RunTimeLibrary::open(const char* name, std::string& why) {
    name_ = name;
    // RTLD_NOW makes an unresolved function fail here rather than at its first call.
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* e = dlerror();
        why = e != nullptr ? e : name;
    }
    return handle_ != nullptr;
}

void* RunTimeLibrary::address(const char* symbol) const {
    return handle_ != nullptr ? dlsym(handle_, symbol) : nullptr;
}

} // namespace audio
