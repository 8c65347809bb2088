# The program playing example pieces on the emulated device with the fast clock.
qv_test(playback_e2e_test LABEL playback SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/playback_e2e_test.cpp LIBS qv_builder)
add_dependencies(playback_e2e_test quorvelandine)
