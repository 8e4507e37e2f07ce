# cmake -DCOMMAND=prog|arg|... -DOUTPUT=file -P output-to-file.cmake
# Runs the command and keeps its standard output in the file; a failed
# command leaves no file behind, so the build step runs again.
string(REPLACE "|" ";" command "${COMMAND}")
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${command} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${command}: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
