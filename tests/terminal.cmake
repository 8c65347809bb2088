# The player on a pseudo-terminal.
qv_test(terminal_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/terminal_e2e_test.cpp)
add_dependencies(terminal_e2e_test quorvelandine)
