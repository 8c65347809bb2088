/*
 * Opens SDL2 at run time and fills a table with the audio functions found in it by name. load_once
 * runs the loading step a single time and keeps its outcome, so later callers get the same table,
 * or the same reason for failure without another try.
 */
#include "audio/sdl_audio.h"

#include "audio/run_time_library.h"

namespace audio {

namespace {

// The library's run-time name, as the distribution installs it for its users.
constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

} // namespace

const SdlAudio* sdl_audio(std::string& why) {
    return load_once<SdlAudio>(
        [](RunTimeLibrary& lib, SdlAudio& fns, std::string& error) {
            // The chain stops at the first failure, leaving that step's reason in error. open
            // comes first because find searches the library it opened; a partly filled table is
            // not handed out.
            return lib.open(SDL_LIBRARY, error) && lib.find("SDL_SetHint", fns.SetHint, error) &&
                   lib.find("SDL_GetHint", fns.GetHint, error) &&
                   lib.find("SDL_LogSetOutputFunction", fns.LogSetOutputFunction, error) &&
                   lib.find("SDL_InitSubSystem", fns.InitSubSystem, error) &&
                   lib.find("SDL_QuitSubSystem", fns.QuitSubSystem, error) &&
                   lib.find("SDL_GetError", fns.GetError, error) &&
                   lib.find("SDL_GetNumAudioDrivers", fns.GetNumAudioDrivers, error) &&
                   lib.find("SDL_GetAudioDriver", fns.GetAudioDriver, error) &&
                   lib.find("SDL_GetCurrentAudioDriver", fns.GetCurrentAudioDriver, error) &&
                   lib.find("SDL_OpenAudioDevice", fns.OpenAudioDevice, error) &&
                   lib.find("SDL_PauseAudioDevice", fns.PauseAudioDevice, error) &&
                   lib.find("SDL_CloseAudioDevice", fns.CloseAudioDevice, error);
        },
        why);
}

} // namespace audio
