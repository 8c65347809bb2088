qv_test(menu_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/menu_e2e_test.cpp)
add_dependencies(menu_e2e_test quorvelandine)
