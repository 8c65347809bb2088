# The terminal console and the directory listing.
list(APPEND QV_HOST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_directory.cpp)
