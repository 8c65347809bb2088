# The program playing into a WAV file, and without an audio output.
qv_test(sound_e2e_test LABEL playback SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sound_e2e_test.cpp LIBS qv_device)
add_dependencies(sound_e2e_test quorvelandine)
