# The zstd decoder for Windows that every packed executable carries: only what
# decompression needs, no encoder, no legacy formats, no dictionary builder.
include("${CMAKE_CURRENT_LIST_DIR}/zstd-library.cmake")
add_zstd_library(zstd_decoder DECODER_ONLY)
