# The tone generator's rendering speed and the cost of live playback.
add_executable(bench_synth EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/bench_synth.cpp)
target_link_libraries(bench_synth PRIVATE qv_device)
add_dependencies(benchmarks bench_synth)
