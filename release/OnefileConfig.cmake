# find_package(Onefile): the packer of this release, the run_code header and
# add_onefile_executable(). Everything is found relative to this file, so the
# unpacked release may live anywhere.
#
#   Onefile::pack       the packer (imported executable); ONEFILE_PACK holds its path
#   Onefile::run_code   include/onefile/run_code.h for the main module
#   add_onefile_executable(NAME MAIN_MODULE|MAIN_EXECUTABLE ... )   see OnefileExecutable.cmake
get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

# The packer runs where CMake runs, whatever the build targets.
if(CMAKE_HOST_WIN32)
  set(ONEFILE_PACK "${_onefile_prefix}/bin/onefile-pack.exe")
else()
  set(ONEFILE_PACK "${_onefile_prefix}/bin/onefile-pack")
endif()
if(NOT EXISTS "${ONEFILE_PACK}")
  set(Onefile_FOUND FALSE)
  set(Onefile_NOT_FOUND_MESSAGE
      "this release holds no packer for this host: ${ONEFILE_PACK} is missing (use the release for your system)")
  unset(_onefile_prefix)
  return()
endif()

if(NOT TARGET Onefile::pack)
  add_executable(Onefile::pack IMPORTED)
  set_target_properties(Onefile::pack PROPERTIES IMPORTED_LOCATION "${ONEFILE_PACK}")
endif()
if(NOT TARGET Onefile::run_code)
  add_library(Onefile::run_code INTERFACE IMPORTED)
  set_target_properties(Onefile::run_code PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_onefile_prefix}/include")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/OnefileExecutable.cmake")
unset(_onefile_prefix)
