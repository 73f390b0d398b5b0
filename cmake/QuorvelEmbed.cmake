# quorvel_embed_page(<target> FOLDER <built page folder> FUNCTION <qualified function name>
#                    [QUALITY <0-11>] [FILES <file>... DEPENDS <file or target>...])
# Adds to <target> a generated source that defines
#   quorvel::shell::UiAssetTable <FUNCTION>();
# holding every file of FOLDER Brotli-compressed (tools/embed_web_assets).
# The folder is looked at when the target is built: a missing folder fails
# that build with a message saying how to make it. The table is made again
# only when one of the page's files changed (and its source, written only
# when it differs, is compiled again only when the page's bytes did).
# FILES names the page's files when a build step makes them (with DEPENDS
# naming that step's output); otherwise the folder is searched for them.
function(quorvel_embed_page target)
  cmake_parse_arguments(ARG "" "FOLDER;FUNCTION;QUALITY" "FILES;DEPENDS" ${ARGN})
  if(NOT ARG_QUALITY)
    set(ARG_QUALITY 11)
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_ui_assets.cpp)
  if(ARG_FILES)
    set(page_files ${ARG_FILES})
  else()
    # Re-globbed at every build, so files added to or removed from the folder
    # (or the folder appearing) regenerate the table.
    file(GLOB_RECURSE page_files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${ARG_FOLDER}/*)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_web_assets ${ARG_FOLDER} ${output} ${ARG_FUNCTION} ${ARG_QUALITY}
    DEPENDS embed_web_assets ${page_files} ${ARG_DEPENDS}
    COMMENT "Embedding the page from ${ARG_FOLDER}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  set_source_files_properties(${output} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
  target_link_libraries(${target} PUBLIC quorvel::shell_config)
endfunction()
