# squeezer fuzz targets: the archive reader with both codecs.
add_fuzz_target(squeezer_archive squeezer)
