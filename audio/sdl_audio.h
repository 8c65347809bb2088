// SDL's audio functions, loaded the first time live output is wanted. SDL brings in
// dozens of libraries (video, input, every sound server's client); loaded at start-up
// they would cost a run that only writes a WAV file more time than all its rendering.
#pragma once

#include <SDL.h>

#include <string>

namespace audio {

struct SdlAudio {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_GetHint) GetHint;
    decltype(&SDL_LogSetOutputFunction) LogSetOutputFunction;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_GetNumAudioDrivers) GetNumAudioDrivers;
    decltype(&SDL_GetAudioDriver) GetAudioDriver;
    decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
};

// The functions, or nullptr with the reason in why when the library cannot be loaded.
// Loaded once; safe from any thread.
const SdlAudio* sdl_audio(std::string& why);

} // namespace audio
