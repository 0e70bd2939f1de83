# Writes one release archive: cmake -P make-archive.cmake with
#   SOURCE_DIR     the project's source tree
#   PACKER         the packer binary for this system
#   VERSION_FILE   the package's generated OnefileConfigVersion.cmake
#   VERSION        the release version
#   SYSTEM         linux-x86_64 or windows-x64
#   ARCHIVE        the archive to write (.tar.gz or .zip)
# The archive holds one folder, onefile-VERSION-SYSTEM. Entries are listed in
# a fixed order with a fixed time, so the same inputs give the same archive.
foreach(input SOURCE_DIR PACKER VERSION_FILE VERSION SYSTEM ARCHIVE)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "make-archive.cmake: ${input} is not set")
  endif()
endforeach()

get_filename_component(packer_name "${PACKER}" NAME)
set(top "onefile-${VERSION}-${SYSTEM}")
set(stage "${ARCHIVE}.stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${top}/bin" "${stage}/${top}/include/onefile" "${stage}/${top}/lib/cmake/Onefile")

file(COPY "${PACKER}" DESTINATION "${stage}/${top}/bin"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY "${SOURCE_DIR}/include/onefile/run_code.h" DESTINATION "${stage}/${top}/include/onefile")
file(COPY "${SOURCE_DIR}/release/OnefileConfig.cmake" "${SOURCE_DIR}/cmake/OnefileExecutable.cmake" "${VERSION_FILE}"
  DESTINATION "${stage}/${top}/lib/cmake/Onefile")

set(ONEFILE_RELEASE_VERSION "${VERSION}")
set(ONEFILE_PACKER_NAME "${packer_name}")
if(SYSTEM MATCHES "^windows")
  set(ONEFILE_RELEASE_SYSTEM "Windows x64")
  set(ONEFILE_PACK_EXAMPLE "bin\\onefile-pack.exe --main app.dll --dir assets -o app.exe")
else()
  set(ONEFILE_RELEASE_SYSTEM "Linux x86-64")
  set(ONEFILE_PACK_EXAMPLE "bin/onefile-pack --main app.dll --dir assets/ -o app.exe")
endif()
configure_file("${SOURCE_DIR}/release/README.md.in" "${stage}/${top}/README.md" @ONLY)

set(entries
  "${top}/README.md"
  "${top}/bin/${packer_name}"
  "${top}/include/onefile/run_code.h"
  "${top}/lib/cmake/Onefile/OnefileConfig.cmake"
  "${top}/lib/cmake/Onefile/OnefileConfigVersion.cmake"
  "${top}/lib/cmake/Onefile/OnefileExecutable.cmake")
if(ARCHIVE MATCHES "\\.zip$")
  set(format zip)
else()
  set(format gnutar)
  set(compress z)
endif()
file(REMOVE "${ARCHIVE}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar "c${compress}f" "${ARCHIVE}" --format=${format} "--mtime=2026-01-01 00:00:00 UTC" -- ${entries}
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make-archive.cmake: could not write ${ARCHIVE}")
endif()
file(REMOVE_RECURSE "${stage}")
