# The terminal console and the directory listing.
list(APPEND QV_HOST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_directory.cpp)

qv_test(host_console_test SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_directory_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/output_test.cpp
  LIBS qv_host)
