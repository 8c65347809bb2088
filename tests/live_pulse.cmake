# Live output through a real sound server (PulseAudio with a null sink, from Debian's
# pulseaudio and pulseaudio-utils). It runs alone, so that no other test starves the
# server while it plays.
add_executable(live_pulse_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/live_pulse_e2e_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/test_env.cpp)
target_include_directories(live_pulse_e2e_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(live_pulse_e2e_test PRIVATE qv_device PkgConfig::SNDFILE GTest::gtest
  GTest::gtest_main)
add_dependencies(live_pulse_e2e_test quorvelandine)
gtest_discover_tests(live_pulse_e2e_test DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS live RUN_SERIAL TRUE)
