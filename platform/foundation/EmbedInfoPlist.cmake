# tarvo_embed_info_plist(<target> <plist-file>)
#
# Puts the bytes of <plist-file> into the executable <target> as the ELF
# section ".tarvo_info_plist", where Bundle::embeddedInfoDictionary() finds
# it without running the program (a bare tool such as the privileged helper
# has no bundle folder to keep an Info.plist in).
#
# The section is added after linking with objcopy, so it is an unloaded
# section holding exactly the file's bytes: no compiler, ccache or sanitizer
# instrumentation touches it, and linker garbage collection cannot drop it.
# Relinking follows changes of the plist file through LINK_DEPENDS.
if(NOT CMAKE_OBJCOPY)
  find_program(CMAKE_OBJCOPY NAMES objcopy llvm-objcopy)
endif()

function(tarvo_embed_info_plist target plist)
  tarvo_embed_plist_section(${target} ${plist} .tarvo_info_plist)
endfunction()

# tarvo_embed_launchd_plist(<target> <plist-file>): the launchd job of a
# privileged helper, as the ELF section ".tarvo_launchd_plist".
function(tarvo_embed_launchd_plist target plist)
  tarvo_embed_plist_section(${target} ${plist} .tarvo_launchd_plist)
endfunction()

function(tarvo_embed_plist_section target plist section)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "tarvo_embed_plist_section: objcopy not found")
  endif()
  get_filename_component(_plist "${plist}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${_plist}")
    message(FATAL_ERROR "tarvo_embed_plist_section: ${_plist} does not exist")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY}
            --remove-section=${section}
            --add-section=${section}=${_plist}
            --set-section-flags=${section}=contents,readonly
            $<TARGET_FILE:${target}>
    COMMENT "Embedding ${plist} into ${target}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_plist}")
endfunction()
