# bench/unzip.cmake - the ZIP decoders' speed: inflate and CRC-32 against zlib, ISA-L and
# libdeflate, and the legacy methods on the fixtures' largest members. zlib, ISA-L (Debian
# libisal-dev) and libdeflate (libdeflate-dev) are benchmark-only dependencies.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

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
target_link_libraries(bench_unzip_inflate PRIVATE bench_corpus PkgConfig::ISAL
                                                  PkgConfig::LIBDEFLATE)

add_executable(bench_unzip_crc32
    ${CMAKE_CURRENT_SOURCE_DIR}/unzip_crc32.cpp
    ${CMAKE_SOURCE_DIR}/tests/unzip/test_support.cpp
    ${CMAKE_SOURCE_DIR}/tests/unzip/error_stub.cpp)
target_compile_definitions(bench_unzip_crc32 PRIVATE
    UNZIP_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
target_link_libraries(bench_unzip_crc32 PRIVATE unzip ZLIB::ZLIB PkgConfig::ISAL
                                                PkgConfig::LIBDEFLATE benchmark::benchmark
                                                project_options)
