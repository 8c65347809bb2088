# The program given a file made to make the builder's work, and its listing, explode.
qv_test(hostile_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hostile_e2e_test.cpp)
add_dependencies(hostile_e2e_test quorvelandine)
