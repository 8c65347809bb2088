#include "audio/sdl_audio.h"

#include <dlfcn.h>

#include <mutex>

namespace audio {

namespace {

// The library's run-time name, as the distribution installs it for its users.
constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

template <typename F> bool find(void* lib, const char* name, F& f, std::string& why) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    if (f == nullptr) why = std::string(SDL_LIBRARY) + " has no " + name;
    return f != nullptr;
}

} // namespace

const SdlAudio* sdl_audio(std::string& why) {
    static SdlAudio fns;
    static const SdlAudio* loaded = nullptr;
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen(SDL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = dlerror();
            error = e != nullptr ? e : SDL_LIBRARY;
            return;
        }
        if (find(lib, "SDL_SetHint", fns.SetHint, error) &&
            find(lib, "SDL_GetHint", fns.GetHint, error) &&
            find(lib, "SDL_LogSetOutputFunction", fns.LogSetOutputFunction, error) &&
            find(lib, "SDL_InitSubSystem", fns.InitSubSystem, error) &&
            find(lib, "SDL_QuitSubSystem", fns.QuitSubSystem, error) &&
            find(lib, "SDL_GetError", fns.GetError, error) &&
            find(lib, "SDL_GetNumAudioDrivers", fns.GetNumAudioDrivers, error) &&
            find(lib, "SDL_GetAudioDriver", fns.GetAudioDriver, error) &&
            find(lib, "SDL_GetCurrentAudioDriver", fns.GetCurrentAudioDriver, error) &&
            find(lib, "SDL_OpenAudioDevice", fns.OpenAudioDevice, error) &&
            find(lib, "SDL_PauseAudioDevice", fns.PauseAudioDevice, error) &&
            find(lib, "SDL_CloseAudioDevice", fns.CloseAudioDevice, error))
            loaded = &fns;
    });
    if (loaded == nullptr) why = error;
    return loaded;
}

} // namespace audio
