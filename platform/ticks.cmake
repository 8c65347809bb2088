# The tick thread, the host settings and the ppdev printer port.
list(APPEND QV_HOST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tick_thread.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_config.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ppdev_port.cpp)

qv_test(host_ticks_test LABEL playback SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tick_thread_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_config_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ppdev_port_test.cpp
  LIBS qv_host)
