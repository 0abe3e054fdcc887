# fuzz/keldra.cmake - the self-extractor's walk with its listing, and its extraction pass,
# both over a fatal_error that throws.
add_library(keldra_fuzz_support OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/keldra_support.cpp)
target_link_libraries(keldra_fuzz_support PUBLIC keldra_front project_options)

add_fuzz_target(keldra_walk keldra_fuzz_support)
add_fuzz_target(keldra_extract keldra_fuzz_support)
