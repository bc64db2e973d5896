# chip_doc_blocks(<doc.md> <folder> <prefix>): writes the code blocks of a
# Markdown document into <folder>, a file per block, and sets
#   <prefix>_NAMES, <prefix>_FILES        the ```chip blocks to run
#   <prefix>_SESSION_NAMES, <prefix>_SESSIONS   the ```console blocks
# with one test name per block, in the document's order.
#
# A block is named after the heading above it (lower case, words joined by
# "-"), with "-2", "-3" ... for the second and later block under the same
# heading.
#
# A ```chip block is a program: its file is <name>.chip, unless its first
# line is a comment that names a file ("// drums.chip" or "// drums.chip:
# what it is"); then it is written under that name, as a reader would save
# it, so that other blocks and sessions of the document can use it and
# messages name it so. A block with a line "// not run alone: <why>" is
# written but not run on its own (a piece that plays until it is removed,
# which a session or another block runs).
#
# A ```console block is a terminal session (support/doc_session_check.cpp),
# written as <name>.session.
#
# The document is read as text, never as a CMake list (code is full of ";"
# and "["); a change to it runs the configuration again.

include(${CMAKE_CURRENT_LIST_DIR}/text_lines.cmake)

function(chip_doc_blocks doc folder prefix)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${doc})
  file(MAKE_DIRECTORY ${folder})
  file(READ ${doc} rest)
  set(names "")
  set(files "")
  set(session_names "")
  set(sessions "")
  set(seen "")
  set(slug "top")
  set(kind "")  # the block being read: chip, console, other or none
  set(block "")
  while(NOT rest STREQUAL "")
    pop_line(rest line)
    if(kind STREQUAL "other")
      if(line MATCHES "^```")
        set(kind "")
      endif()
    elseif(NOT kind STREQUAL "")
      if(NOT line STREQUAL "```")
        string(APPEND block "${line}\n")
        continue()
      endif()
      # The block's name: its heading, numbered when the heading has more.
      set(name "${slug}")
      set(count 1)
      while(";${seen};" MATCHES ";${name};")
        math(EXPR count "${count} + 1")
        set(name "${slug}-${count}")
      endwhile()
      list(APPEND seen "${name}")
      if(kind STREQUAL "console")
        file(WRITE ${folder}/${name}.session "${block}")
        list(APPEND session_names "${name}")
        list(APPEND sessions "${folder}/${name}.session")
      else()
        set(file "${name}.chip")
        if(block MATCHES "^// ([A-Za-z0-9_-]+\\.chip)(:|\n| )")
          set(file "${CMAKE_MATCH_1}")
        endif()
        file(WRITE ${folder}/${file} "${block}")
        string(FIND "\n${block}" "\n// not run alone:" alone)
        if(alone EQUAL -1)
          list(APPEND names "${name}")
          list(APPEND files "${folder}/${file}")
        endif()
      endif()
      set(kind "")
    elseif(line STREQUAL "```chip" OR line STREQUAL "```console")
      string(SUBSTRING "${line}" 3 -1 kind)
      set(block "")
    elseif(line MATCHES "^```")
      set(kind "other")
    elseif(line MATCHES "^#+ (.*)$")
      string(TOLOWER "${CMAKE_MATCH_1}" slug)
      string(REGEX REPLACE "[^a-z0-9]+" "-" slug "${slug}")
      string(REGEX REPLACE "^-+|-+$" "" slug "${slug}")
    endif()
  endwhile()
  if(NOT kind STREQUAL "")
    message(FATAL_ERROR "${doc}: a ``` block is not closed")
  endif()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
  set(${prefix}_FILES "${files}" PARENT_SCOPE)
  set(${prefix}_SESSION_NAMES "${session_names}" PARENT_SCOPE)
  set(${prefix}_SESSIONS "${sessions}" PARENT_SCOPE)
endfunction()
