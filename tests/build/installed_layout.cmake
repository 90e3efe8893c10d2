# `cmake --install` to a fresh prefix gives a program that works from there:
# MCP mode answers, and desktop mode finds and loads its module (without a
# display the module itself reports that it cannot open one).
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -P installed_layout.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(program ${PREFIX}/bin/tavrin)
foreach(file bin/tavrin share/icons/hicolor/32x32/apps/tavrin.png share/icons/hicolor/512x512/apps/tavrin.png)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE modules ${PREFIX}/*/tavrin-desktop.so ${PREFIX}/*/tavrin-clipboard.so)
list(LENGTH modules count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected both modules under ${PREFIX}, found: ${modules}")
endif()

file(WRITE ${PREFIX}/input "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{}}\n")
file(MAKE_DIRECTORY ${PREFIX}/config)
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${PREFIX}/config ${program} mcp
                INPUT_FILE ${PREFIX}/input OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\"serverInfo\":{\"name\":\"tavrin-mcp\"")
  message(FATAL_ERROR "installed MCP mode failed (${rc}): ${out}${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                XDG_CONFIG_HOME=${PREFIX}/config ${program}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT err STREQUAL "tavrin: error while running the application: cannot open the display\n")
  message(FATAL_ERROR "installed desktop mode did not reach its module (${rc}): ${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
