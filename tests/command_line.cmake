# The programs' command lines, and rendering without the menu.
qv_test(command_line_e2e_test LABEL playback SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/command_line_e2e_test.cpp)
add_dependencies(command_line_e2e_test quorvelandine mus-asm mus-dis mus-midi)
