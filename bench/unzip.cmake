# bench/unzip.cmake - the ZIP decoders' speed: inflate against zlib, and the legacy methods
# on the fixtures' largest members. zlib is a benchmark-only dependency.
find_package(ZLIB REQUIRED)

foreach(bench unzip_inflate unzip_legacy)
    add_executable(bench_${bench}
        ${CMAKE_CURRENT_SOURCE_DIR}/${bench}.cpp
        ${CMAKE_SOURCE_DIR}/tests/unzip/error_stub.cpp
        ${CMAKE_SOURCE_DIR}/tests/unzip/test_support.cpp)
    target_compile_definitions(bench_${bench} PRIVATE
        UNZIP_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
    target_link_libraries(bench_${bench} PRIVATE unzip ZLIB::ZLIB benchmark::benchmark
                                                 project_options)
endforeach()
