# fuzz/unzip.cmake - one fuzz target per ZIP decoder, sharing the member runner and the
# throwing fatal_error of the tests.
add_library(unzip_fuzz_support OBJECT
    ${CMAKE_CURRENT_SOURCE_DIR}/unzip_fuzz_member.cpp
    ${CMAKE_SOURCE_DIR}/tests/unzip/error_stub.cpp)
target_link_libraries(unzip_fuzz_support PUBLIC unzip project_options)

foreach(target unzip_explode unzip_unshrink unzip_unreduce)
    add_fuzz_target(${target} unzip_fuzz_support)
endforeach()

# Inflate is also checked against zlib's.
find_package(ZLIB REQUIRED)
add_fuzz_target(unzip_inflate unzip_fuzz_support ZLIB::ZLIB)
