# Libraries depend one way: platform -> model -> engine -> views -> programs.
# tarvo_check_layering(<root>) fails when a source under model/ includes a
# header of a layer above it, or a source under platform/ includes anything
# outside platform/. Run at configure time, and as a test on every build
# (cmake -DROOT=<root> -P CheckLayering.cmake), so an edit is caught too.

set(_tarvo_above_model configurator ui helper logd menulet logviewer statewatcher knocker launcher)

function(tarvo_check_layering root)
  set(_problems)
  foreach(_layer model platform)
    if(_layer STREQUAL "model")
      set(_forbidden ${_tarvo_above_model})
    else()
      set(_forbidden model protocols ${_tarvo_above_model})
    endif()
    list(JOIN _forbidden "|" _alternatives)
    file(GLOB_RECURSE _sources RELATIVE ${root}
         ${root}/${_layer}/*.h ${root}/${_layer}/*.hpp ${root}/${_layer}/*.cpp ${root}/${_layer}/*.c)
    foreach(_source IN LISTS _sources)
      file(STRINGS ${root}/${_source} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
      foreach(_line IN LISTS _includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" _header "${_line}")
        # "../../configurator/x.h" climbs out of the layer just the same.
        string(REGEX REPLACE "^(\\.\\./)+" "" _header "${_header}")
        if(_header MATCHES "^(${_alternatives})/")
          list(APPEND _problems "${_source} includes ${_header}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(_problems)
    list(JOIN _problems "\n  " _text)
    message(FATAL_ERROR "Layering: a lower library includes a header of a library above it:\n  ${_text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  tarvo_check_layering(${ROOT})
else()
  tarvo_check_layering(${CMAKE_SOURCE_DIR})
  if(TARVO_BUILD_TESTS)
    add_test(NAME layering.Tree COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}
             -P ${CMAKE_CURRENT_LIST_FILE})
    # A small tree whose model and platform sources reach upwards: the
    # check must name both.
    add_test(NAME layering.CatchesUpwardIncludes COMMAND ${CMAKE_COMMAND}
             -DROOT=${CMAKE_CURRENT_LIST_DIR}/layering-fixture -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(layering.CatchesUpwardIncludes PROPERTIES
      PASS_REGULAR_EXPRESSION "model/Upward\\.cpp includes configurator/engine/Globals\\.h.*platform/foundation/Upward\\.h includes model/TRVRule\\.h")
  endif()
endif()
