# The zstd decoder for Windows, built from the Debian source that tools/setup.sh
# unpacks into out/deps/zstd-src. Only what decompression needs: no encoder,
# no legacy formats, no dictionary builder.
set(ONEFILE_ZSTD_SOURCE_DIR "${CMAKE_SOURCE_DIR}/out/deps/zstd-src" CACHE PATH "libzstd source tree")
if(NOT EXISTS "${ONEFILE_ZSTD_SOURCE_DIR}/lib/decompress/zstd_decompress.c")
  message(FATAL_ERROR "libzstd source not found in ${ONEFILE_ZSTD_SOURCE_DIR}; run tools/setup.sh (make does)")
endif()
file(GLOB zstd_decoder_sources CONFIGURE_DEPENDS
  "${ONEFILE_ZSTD_SOURCE_DIR}/lib/common/*.c"
  "${ONEFILE_ZSTD_SOURCE_DIR}/lib/decompress/*.c")
add_library(zstd_decoder STATIC ${zstd_decoder_sources})
target_include_directories(zstd_decoder SYSTEM PUBLIC "${ONEFILE_ZSTD_SOURCE_DIR}/lib")
# The assembly Huffman loop is written for ELF targets; the C loop serves here.
target_compile_definitions(zstd_decoder PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 XXH_NAMESPACE=ZSTD_)
target_compile_options(zstd_decoder PRIVATE -O2 -w)
set_target_properties(zstd_decoder PROPERTIES ARCHIVE_OUTPUT_DIRECTORY "${ONEFILE_KIT_DIR}")
