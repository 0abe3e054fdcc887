# Fuzz targets of the setup bootstrap.
add_fuzz_target(primer_payload primer_payload)
