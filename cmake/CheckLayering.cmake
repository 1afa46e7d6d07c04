# Libraries depend one way:
#   platform -> model/logdb -> protocols -> model -> ui/common
#            -> configurator/engine -> configurator/ui -> configurator/app
# The log database sits below the model (the daemon and the viewers read it
# without the model); the IPC interfaces use no model type. Inside the
# engine the folders have floors of their own:
#   process -> clients, store -> apply, editors, panes -> mainwindow, startup
# (the engine's tests may use all of it).
# The helper, the logging daemon and every other program (any other
# top-level folder) build on platform, protocols, model and ui/common only:
# never on the configurator, nor on another program's folder (a program's
# tests may start another program's parts as a fixture). bench/ and fuzz/
# may use anything.
#
# tarvo_check_layering(<root>) reads every #include of every source in the
# tree and fails on one that reaches upwards, whether written with its folder
# ("configurator/engine/Globals.h") or as a bare name that only an include
# path finds ("Globals.h"); a bare name that is not a file of the
# includer's own folder is refused too, and so is a header of the tree
# named in angle brackets (<model/TRVRule.h>), which only an include path
# finds, so every arrow stays visible. Run at configure time, and as a test
# on every build (cmake -DROOT=<root> -P CheckLayering.cmake), so an edit is
# caught too.

cmake_policy(SET CMP0057 NEW)
set(_tarvo_free_folders bench fuzz scripts cmake build)

# The layer of a path relative to the root: its rank (a larger rank may use
# a smaller one) and its group (programs may use only their own group among
# programs).
function(_tarvo_layer path out_rank out_group)
  set(_group "")
  if(path MATCHES "^platform/")
    set(_rank 0)
  elseif(path MATCHES "^model/logdb/")
    set(_rank 10)
  elseif(path MATCHES "^protocols/")
    set(_rank 15)
  elseif(path MATCHES "^model/")
    set(_rank 20)
  elseif(path MATCHES "^ui/")
    set(_rank 30)
  elseif(path MATCHES "^configurator/engine/process/")
    set(_rank 40)
  elseif(path MATCHES "^configurator/engine/(clients|store)/")
    set(_rank 41)
  elseif(path MATCHES "^configurator/engine/(apply|editors|panes)/")
    set(_rank 42)
  elseif(path MATCHES "^configurator/engine/(mainwindow|startup)/")
    set(_rank 43)
  elseif(path MATCHES "^configurator/engine/")
    set(_rank 44)
  elseif(path MATCHES "^configurator/ui/")
    set(_rank 50)
  elseif(path MATCHES "^configurator/")
    set(_rank 60)
  else()
    string(REGEX REPLACE "/.*$" "" _top "${path}")
    if(_top IN_LIST _tarvo_free_folders)
      set(_rank 90)
    else()
      # A program: above the shared libraries, beside the configurator.
      set(_rank 35)
      set(_group "${_top}")
    endif()
  endif()
  set(${out_rank} ${_rank} PARENT_SCOPE)
  set(${out_group} "${_group}" PARENT_SCOPE)
endfunction()

function(tarvo_check_layering root)
  get_filename_component(root "${root}" ABSOLUTE)
  file(GLOB _tops RELATIVE ${root} ${root}/*)
  set(_folders)
  foreach(_top IN LISTS _tops)
    # A build folder beside "build" (a Release one for benchmarks) holds
    # generated sources, not the tree's.
    if(IS_DIRECTORY ${root}/${_top} AND NOT _top MATCHES "^\\." AND NOT EXISTS ${root}/${_top}/CMakeCache.txt)
      list(APPEND _folders ${_top})
    endif()
  endforeach()
  list(REMOVE_ITEM _folders build)
  set(_globs)
  foreach(_top IN LISTS _folders)
    list(APPEND _globs ${root}/${_top}/*.h ${root}/${_top}/*.hpp ${root}/${_top}/*.cpp ${root}/${_top}/*.c)
  endforeach()
  file(GLOB_RECURSE _sources RELATIVE ${root} ${_globs})
  list(FILTER _sources EXCLUDE REGEX "^build/")
  list(JOIN _folders "|" _topAlternatives)
  # Every header by its file name, to find where a bare name leads.
  set(_headers ${_sources})
  list(FILTER _headers INCLUDE REGEX "\\.(h|hpp)$")

  set(_problems)
  foreach(_source IN LISTS _sources)
    _tarvo_layer(${_source} _rank _group)
    if(_rank EQUAL 90)
      continue()
    endif()
    get_filename_component(_dir ${_source} DIRECTORY)
    # A header of the tree in angle brackets is found only through an
    # include path: refused.
    file(STRINGS ${root}/${_source} _angled REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(_line IN LISTS _angled)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*$" "\\1" _header "${_line}")
      string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" _quoted "${_header}")
      set(_found ${_headers})
      list(FILTER _found INCLUDE REGEX "(^|/)${_quoted}$")
      if(_found)
        list(JOIN _found ", " _where)
        list(APPEND _problems "${_source} includes <${_header}> of the tree (${_where})")
      endif()
    endforeach()
    file(STRINGS ${root}/${_source} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _header "${_line}")
      set(_target "")
      if(_header MATCHES "^\\.\\./" OR (EXISTS ${root}/${_dir}/${_header} AND NOT IS_DIRECTORY ${root}/${_dir}/${_header}))
        # Beside the source, below it, or climbing out with "../".
        get_filename_component(_abs ${root}/${_dir}/${_header} ABSOLUTE)
        file(RELATIVE_PATH _target ${root} ${_abs})
      elseif(_header MATCHES "^(${_topAlternatives})/")
        set(_target ${_header})
      else()
        get_filename_component(_name ${_header} NAME)
        set(_found ${_headers})
        string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" _quoted "${_header}")
        list(FILTER _found INCLUDE REGEX "(^|/)${_quoted}$")
        if(_found)
          list(GET _found 0 _target)
          list(JOIN _found ", " _where)
          list(APPEND _problems "${_source} includes \"${_header}\" without its folder (${_where})")
        endif()
      endif()
      if(_target STREQUAL "")
        continue()
      endif()
      _tarvo_layer(${_target} _targetRank _targetGroup)
      if(_targetRank GREATER _rank)
        list(APPEND _problems "${_source} includes ${_target}")
      elseif(_targetRank EQUAL 35 AND _rank EQUAL 35 AND NOT _targetGroup STREQUAL _group
             AND NOT _source MATCHES "/tests/")
        list(APPEND _problems "${_source} includes ${_target} of another program")
      elseif(_group AND _targetRank GREATER 35)
        list(APPEND _problems "${_source} includes ${_target}")
      endif()
    endforeach()
  endforeach()
  if(_problems)
    list(REMOVE_DUPLICATES _problems)
    list(JOIN _problems "\n  " _text)
    message(FATAL_ERROR "Layering: includes that reach upwards or hide their folder:\n  ${_text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  tarvo_check_layering(${ROOT})
else()
  tarvo_check_layering(${CMAKE_SOURCE_DIR})
  if(TARVO_BUILD_TESTS)
    add_test(NAME layering.Tree COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}
             -P ${CMAKE_CURRENT_LIST_FILE})
    # A small tree with one upward include of each kind (an angle-bracketed
    # header of the tree, the log database and the IPC interfaces below the
    # model, an engine folder reaching above its floor among them): the
    # check must name every one of them.
    add_test(NAME layering.CatchesUpwardIncludes COMMAND ${CMAKE_COMMAND}
             -DROOT=${CMAKE_CURRENT_LIST_DIR}/layering-fixture -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(layering.CatchesUpwardIncludes PROPERTIES
      PASS_REGULAR_EXPRESSION "configurator/engine/store/Upward\\.cpp includes configurator/engine/panes/Pane\\.h.*helper/Upward\\.cpp includes configurator/engine/Globals\\.h.*logd/Bare\\.cpp includes \"Globals\\.h\" without its folder \\(configurator/engine/Globals\\.h\\).*logd/Bare\\.cpp includes configurator/engine/Globals\\.h.*logd/Sibling\\.cpp includes menulet/Shared\\.h of another program.*model/Angled\\.cpp includes <platform/foundation/SysPath\\.h> of the tree.*model/Upward\\.cpp includes configurator/engine/Globals\\.h.*model/Upward\\.cpp includes ui/common/Widget\\.h.*model/logdb/Upward\\.cpp includes model/TRVRule\\.h.*platform/foundation/Upward\\.h includes model/TRVRule\\.h.*protocols/Upward\\.h includes model/TRVRule\\.h.*ui/common/Widget\\.h includes configurator/ui/View\\.h")
  endif()
endif()
