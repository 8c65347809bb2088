# The soak run (make soak): not a ctest test, it plays hundreds of pieces in one run.
add_executable(soak ${CMAKE_CURRENT_SOURCE_DIR}/soak.cpp ${PROJECT_SOURCE_DIR}/tests/test_env.cpp)
target_include_directories(soak PRIVATE ${PROJECT_SOURCE_DIR})
set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/test_env.cpp TARGET_DIRECTORY soak PROPERTIES
  COMPILE_DEFINITIONS "QV_SOURCE_DIR_PATH=\"${PROJECT_SOURCE_DIR}\";QV_BINARY_DIR_PATH=\"${PROJECT_BINARY_DIR}\"")
target_link_libraries(soak PRIVATE qv_builder GTest::gtest)
add_dependencies(soak quorvelandine)
