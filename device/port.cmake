# The emulated device's port side: handshake, command decoding and the device log.
list(APPEND QV_DEVICE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/emulated_device.cpp)

qv_test(device_port_test LABEL playback
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/emulated_device_test.cpp
  LIBS qv_device qv_player qv_host)
