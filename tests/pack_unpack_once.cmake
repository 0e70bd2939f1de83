# cmake -DPACK=<onefile-pack> -DOUTPUT=<file.exe> -DARGUMENTS=<inputs joined by |> -P pack_unpack_once.cmake
#
# Packs an unpack-once executable whose folder lies where the tests can set
# it, under {TEMP}, but is named as the default names it: the product's
# folder and in it the payload's. The payload's name is read from what
# --list says of the default executable, then the executable is packed again
# with that folder under {TEMP}.
foreach(variable PACK OUTPUT ARGUMENTS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "pack_unpack_once.cmake: set ${variable}")
  endif()
endforeach()
string(REPLACE "|" ";" ARGUMENTS "${ARGUMENTS}")
execute_process(COMMAND "${PACK}" ${ARGUMENTS} --unpack-once --quiet -o "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${PACK}" --list "${OUTPUT}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
if(NOT listing MATCHES "\ndirectory spec: {CACHE_DIR}(\\\\onefile\\\\[^\n]+\\\\[0-9a-f]+)\n")
  message(FATAL_ERROR "pack_unpack_once.cmake: --list names no default folder:\n${listing}")
endif()
execute_process(COMMAND "${PACK}" ${ARGUMENTS} --unpack-once --quiet --directory-spec "{TEMP}${CMAKE_MATCH_1}"
  -o "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
