# primer.cmake - benchmarks of the setup bootstrap: the copy of the setup archive
# against cp, and the processor use while the bootstrap waits for the wizard.
if(NOT WIN32)
    add_executable(bench_primer_copy ${CMAKE_CURRENT_SOURCE_DIR}/primer_copy.cpp)
    target_link_libraries(bench_primer_copy PRIVATE primer_core benchmark::benchmark project_options)
endif()
