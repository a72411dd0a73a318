# The Zstandard library as one target, brindlecot_zstd, that everything links.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
add_library(brindlecot_zstd INTERFACE)
target_link_libraries(brindlecot_zstd INTERFACE PkgConfig::ZSTD)
