# The executable's NEEDED entries name none of the window's libraries nor libcurl:
# those are loaded from the modules, or on the first web request.
#   cmake -DREADELF=<readelf> -DBINARY=<tavrin> -P needed_libraries.cmake
execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${BINARY} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]*\\]" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entries in ${BINARY}")
endif()
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" name "${entry}")
  message(STATUS "NEEDED ${name}")
  if(name MATCHES "^lib(gtk|gdk|webkit|javascriptcore|soup|curl)")
    message(FATAL_ERROR "${BINARY} links ${name}")
  endif()
endforeach()
