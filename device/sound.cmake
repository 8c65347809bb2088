# The emulated device's sound: tone generator, live output and WAV files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET GLOBAL sdl2)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)

list(APPEND QV_DEVICE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/synth.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/wav_sound.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/live_sound.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sound_factory.cpp)
list(APPEND QV_DEVICE_LIBS PkgConfig::SDL2 PkgConfig::SNDFILE Threads::Threads)

qv_test(device_sound_test LABEL playback SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/synth_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/wav_sound_test.cpp
  LIBS qv_device PkgConfig::SNDFILE)
qv_test(device_live_sound_test LABEL playback SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/live_sound_test.cpp
  LIBS qv_device PkgConfig::SNDFILE)
