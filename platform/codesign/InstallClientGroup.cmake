# Run at install time (see tarvo_install_client_programs): gives the root a
# group used for nothing else and makes the suite's client programs
# set-group-ID to it, so that every exec of them is a secure one and the
# services can take the peer's group as the kernel's word that it runs one
# of them untouched.
#
# In: _tarvo_root (the installed root), _tarvo_group (the group's name),
#     _tarvo_programs (paths relative to the root).

set(_group_file "${_tarvo_root}/etc/group")
string(REGEX REPLACE "//+" "/" _group_file "${_group_file}")

# A root without a group file of its own starts from the host's, so that
# whoever the host names an administrator stays one there.
if(NOT EXISTS "${_group_file}")
  file(MAKE_DIRECTORY "${_tarvo_root}/etc")
  if(EXISTS /etc/group)
    file(READ /etc/group _host_groups)
  else()
    set(_host_groups "")
  endif()
  file(WRITE "${_group_file}" "${_host_groups}")
endif()

file(STRINGS "${_group_file}" _root_lines)
set(_gid "")
set(_used "")
foreach(_line IN LISTS _root_lines)
  if(_line MATCHES "^([^:]*):[^:]*:([0-9]+):")
    list(APPEND _used ${CMAKE_MATCH_2})
    if(CMAKE_MATCH_1 STREQUAL _tarvo_group)
      set(_gid ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
if(EXISTS /etc/group)
  file(STRINGS /etc/group _host_lines)
  foreach(_line IN LISTS _host_lines)
    if(_line MATCHES "^[^:]*:[^:]*:([0-9]+):")
      list(APPEND _used ${CMAKE_MATCH_1})
    endif()
  endforeach()
endif()

if(_gid STREQUAL "")
  # A system group's number, from the top down, that neither the host (its
  # group file and whatever else it asks) nor the root uses.
  set(_candidate 999)
  while(_candidate GREATER 100)
    # list(FIND), not IN_LIST: that needs a policy set, and a policy set in
    # a script the install includes reaches the whole install.
    list(FIND _used ${_candidate} _at)
    if(_at EQUAL -1)
      execute_process(COMMAND getent group ${_candidate} RESULT_VARIABLE _taken OUTPUT_QUIET ERROR_QUIET)
      if(NOT _taken EQUAL 0)
        set(_gid ${_candidate})
        break()
      endif()
    endif()
    math(EXPR _candidate "${_candidate} - 1")
  endwhile()
  if(_gid STREQUAL "")
    message(FATAL_ERROR "no free group number for ${_tarvo_group} below 1000")
  endif()
  file(READ "${_group_file}" _text)
  if(NOT _text STREQUAL "" AND NOT _text MATCHES "\n$")
    file(APPEND "${_group_file}" "\n")
  endif()
  file(APPEND "${_group_file}" "${_tarvo_group}:x:${_gid}:\n")
  message(STATUS "Group ${_tarvo_group} (${_gid}) added to ${_group_file}")
endif()
if(_gid EQUAL 0)
  message(FATAL_ERROR "${_group_file} gives ${_tarvo_group} the number 0")
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(_program IN LISTS _tarvo_programs)
  set(_file "${_tarvo_root}/${_program}")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "client program ${_file} is not installed")
  endif()
  if(NOT _uid STREQUAL "0")
    message(WARNING "${_program}: not set-group-ID to ${_tarvo_group}: that needs an install as root; the "
                    "services will serve it to root only")
    continue()
  endif()
  # The owner change comes first: it clears a set-group-ID bit.
  execute_process(COMMAND chown "0:${_gid}" "${_file}" RESULT_VARIABLE _rc)
  if(_rc EQUAL 0)
    execute_process(COMMAND chmod 2755 "${_file}" RESULT_VARIABLE _rc)
  endif()
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_file}: cannot make it set-group-ID to ${_tarvo_group}")
  endif()
endforeach()
