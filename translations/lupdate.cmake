# Refreshes the .ts files with lupdate from the forms and sources of the folders that hold
# user-visible texts. Tests and test helpers are left out: their texts are never shown.
# Locations are not written, so a refresh changes a file only where texts changed.
set(_sources)
foreach(_folder app support device processor)
  file(GLOB_RECURSE _found ${SOURCE_DIR}/${_folder}/*.cpp ${SOURCE_DIR}/${_folder}/*.h
       ${SOURCE_DIR}/${_folder}/*.ui)
  list(APPEND _sources ${_found})
endforeach()
list(FILTER _sources EXCLUDE REGEX "/(tests|testsupport)/")
list(SORT _sources)
string(REPLACE ";" "\n" _lines "${_sources}")
file(WRITE ${LIST_FILE} "${_lines}\n")
execute_process(COMMAND ${LUPDATE} -no-obsolete -locations none @${LIST_FILE} -ts ${TS_FILES}
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${_result})")
endif()
