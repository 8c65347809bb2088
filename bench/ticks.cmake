# Tick lateness, drift and processor time of a piece played on the real clock.
add_executable(bench_ticks EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/bench_ticks.cpp)
target_link_libraries(bench_ticks PRIVATE qv_shell qv_host qv_device)
add_dependencies(benchmarks bench_ticks)
