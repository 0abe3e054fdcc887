# squeezer.cmake - benchmarks of the compression component: throughput of its codecs.
add_executable(bench_squeezer_codecs ${CMAKE_CURRENT_SOURCE_DIR}/squeezer_codecs.cpp)
target_link_libraries(bench_squeezer_codecs PRIVATE squeezer bench_corpus benchmark::benchmark
                                                    project_options)
