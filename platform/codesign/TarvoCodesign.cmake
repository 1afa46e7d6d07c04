# Build-time signing with the build folder's development identity.
#
# The identity (leaf private key plus the chain leaf -> intermediate ->
# anchor) is made once per build folder at
# ${TARVO_CODESIGN_IDENTITY_FILE}, mode 0600, and never leaves it; nothing of
# it is committed. Its team is TARVO_TEAM_IDENTIFIER.
#
# A second identity of the same team, ${TARVO_CODESIGN_TOOLS_IDENTITY_FILE},
# signs build tools that must reach the helper for the demo. Its anchor is
# never installed: only the demo's own root and tests trust it, so no
# installed suite serves those tools.
#
# A third identity of the same team, ${TARVO_CODESIGN_TEST_IDENTITY_FILE},
# signs the test programs and benchmarks that stand for the suite's programs
# (the helper's probes, the end-to-end tests, the benchmarks that are
# clients). Its anchor is never installed: no installed root, the demo's
# included, serves them; the tests that need them trusted put the anchor in
# their own private roots. The development identity signs only what is
# installed.
#
# tarvo_sign_executable(<target> IDENTIFIER <id> [ENTITLEMENTS <plist>] [NO_RUNTIME] [TOOL|TEST])
#   Signs the target's file after every link, with the hardened-runtime flag
#   (unless NO_RUNTIME) and the entitlements of <plist> (an empty dictionary
#   when none is given); with the tools' identity for TOOL, the tests' for
#   TEST. Call it after any
#   other POST_BUILD step that changes the file (tarvo_embed_info_plist),
#   since those run in the order added. A program signed with the runtime
#   gets tarvo_no_executable_memory.
#
# tarvo_harden_program(<target>)
#   Builds into the program the start that makes it non-dumpable, so that no
#   other process of its user can trace it or copy its descriptors. For the
#   programs the suite ships with the hardened runtime.
#
# tarvo_no_executable_memory(<target>)
#   Builds into the program the start that keeps Qt from making executable
#   memory without a file (its regular expressions' compiler), which the
#   services refuse in a hardened client. For every program signed with the
#   hardened runtime, however it is signed.
#
# tarvo_sign_file(<file> IDENTIFIER <id> [DEPENDS <deps>...])
#   Signs a plain file (a script, a job list) that another command of the same
#   folder makes: writes "<file>.codesig" beside it whenever the file changes.
#   List "<file>.codesig" among the outputs a target depends on.
#
# tarvo_install_signature(<target> DESTINATION <dir>)
#   Installs the target's detached signature ("<file>.codesig") beside the
#   installed file; call it next to the target's install(TARGETS).
#
# tarvo_install_platform_tools(<dir> <target>...)
#   The platform's stand-in tools at their system path <dir> of the root,
#   signed by the build like every program an installed root holds (as
#   "platform.<target>", without the hardened runtime), signatures beside.
#
# tarvo_install_client_programs(<path>...)
#   At install time, after the files are in place: the installed root's
#   /etc/group gets the suite's client group (the host's group file is its
#   start when the root has none), and the programs at <path> (relative to
#   the root) become set-group-ID to it (InstallClientGroup.cmake).
#
# tarvo_install_trust_anchor()
#   At install time, puts the identity's anchor into the trust store of the
#   installed root ($DESTDIR$CMAKE_INSTALL_PREFIX).

# The group the client programs are installed set-group-ID to (ClientGroup.h).
set(TARVO_CLIENT_GROUP tarvoclients CACHE INTERNAL "The group the client programs are installed set-group-ID to")

# The target <target> that makes an identity of this build folder at <file>
# once (the tool keeps one that is there), of the team TARVO_TEAM_IDENTIFIER.
function(_tarvo_codesign_identity target file name what)
  if(TARGET ${target})
    return()
  endif()
  add_custom_command(
    OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/codesign
    COMMAND $<TARGET_FILE:tarvo_codesign_tool> --create-identity ${file} --team ${TARVO_TEAM_IDENTIFIER}
            --name ${name}
    DEPENDS tarvo_codesign_tool
    COMMENT "Creating the ${what} signing identity of this build folder"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${file})
endfunction()

set(TARVO_CODESIGN_IDENTITY_FILE "${CMAKE_BINARY_DIR}/codesign/development-identity.plist"
    CACHE INTERNAL "The build folder's development signing identity")
_tarvo_codesign_identity(tarvo_codesign_identity ${TARVO_CODESIGN_IDENTITY_FILE} "Tarvo Developer" development)

set(TARVO_CODESIGN_TOOLS_IDENTITY_FILE "${CMAKE_BINARY_DIR}/codesign/tools-identity.plist"
    CACHE INTERNAL "The identity of build tools that only the demo's root and tests trust")
_tarvo_codesign_identity(tarvo_codesign_tools_identity ${TARVO_CODESIGN_TOOLS_IDENTITY_FILE} "Tarvo Developer" "tools'")

set(TARVO_CODESIGN_TEST_IDENTITY_FILE "${CMAKE_BINARY_DIR}/codesign/test-identity.plist"
    CACHE INTERNAL "The identity of test programs, which only the tests' own roots trust")
_tarvo_codesign_identity(tarvo_codesign_test_identity ${TARVO_CODESIGN_TEST_IDENTITY_FILE} "Tarvo Tests"
                         "test programs'")

function(tarvo_sign_executable target)
  cmake_parse_arguments(S "NO_RUNTIME;TOOL;TEST" "IDENTIFIER;ENTITLEMENTS" "" ${ARGN})
  if(NOT S_IDENTIFIER)
    message(FATAL_ERROR "tarvo_sign_executable(${target}): IDENTIFIER is required")
  endif()
  set(_identity ${TARVO_CODESIGN_IDENTITY_FILE})
  set(_identity_target tarvo_codesign_identity)
  if(S_TOOL)
    set(_identity ${TARVO_CODESIGN_TOOLS_IDENTITY_FILE})
    set(_identity_target tarvo_codesign_tools_identity)
  elseif(S_TEST)
    set(_identity ${TARVO_CODESIGN_TEST_IDENTITY_FILE})
    set(_identity_target tarvo_codesign_test_identity)
  endif()
  set(_args --sign ${_identity} --identifier ${S_IDENTIFIER})
  if(NOT S_NO_RUNTIME)
    list(APPEND _args --options runtime)
    tarvo_no_executable_memory(${target})
  endif()
  if(S_ENTITLEMENTS)
    get_filename_component(_ent "${S_ENTITLEMENTS}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND _args --entitlements ${_ent})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_ent})
  endif()
  add_dependencies(${target} ${_identity_target})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:tarvo_codesign_tool> ${_args} $<TARGET_FILE:${target}>
    COMMENT "Signing ${target} as ${S_IDENTIFIER}"
    VERBATIM)
endfunction()

function(tarvo_harden_program target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/codesign/start/NonDumpable.cpp)
  tarvo_no_executable_memory(${target})
endfunction()

function(tarvo_no_executable_memory target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/codesign/start/NoExecutableMemory.cpp)
endfunction()

function(tarvo_sign_file file)
  cmake_parse_arguments(S "" "IDENTIFIER" "DEPENDS" ${ARGN})
  if(NOT S_IDENTIFIER)
    message(FATAL_ERROR "tarvo_sign_file(${file}): IDENTIFIER is required")
  endif()
  get_filename_component(_name "${file}" NAME)
  add_custom_command(OUTPUT ${file}.codesig
    COMMAND $<TARGET_FILE:tarvo_codesign_tool> --sign ${TARVO_CODESIGN_IDENTITY_FILE} --identifier ${S_IDENTIFIER}
            ${file}
    DEPENDS ${file} tarvo_codesign_tool tarvo_codesign_identity ${TARVO_CODESIGN_IDENTITY_FILE} ${S_DEPENDS}
    COMMENT "Signing ${_name} as ${S_IDENTIFIER}"
    VERBATIM)
endfunction()

function(tarvo_install_signature target)
  cmake_parse_arguments(S "" "DESTINATION" "" ${ARGN})
  install(FILES $<TARGET_FILE:${target}>.codesig DESTINATION ${S_DESTINATION})
endfunction()

function(tarvo_install_platform_tools destination)
  foreach(_tool ${ARGN})
    tarvo_sign_executable(${_tool} IDENTIFIER platform.${_tool} NO_RUNTIME)
    install(TARGETS ${_tool} RUNTIME DESTINATION ${destination})
    tarvo_install_signature(${_tool} DESTINATION ${destination})
  endforeach()
endfunction()

function(tarvo_install_trust_anchor)
  install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TARVO_ROOT=\${_root}
                            $<TARGET_FILE:tarvo_codesign_tool> --install-anchor ${TARVO_CODESIGN_IDENTITY_FILE}
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"codesign: could not install the trust anchor into \${_root}\")
    endif()")
endfunction()

function(tarvo_install_client_programs)
  set(_programs "")
  foreach(_program ${ARGN})
    string(APPEND _programs "\"${_program}\" ")
  endforeach()
  install(CODE "
    set(_tarvo_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(_tarvo_group ${TARVO_CLIENT_GROUP})
    set(_tarvo_programs ${_programs})
    include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/InstallClientGroup.cmake\")")
endfunction()
