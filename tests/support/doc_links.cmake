# Checks that every link of Markdown documents leads somewhere: a link to a
# file names one that exists (relative to the document), and a link to a
# heading (#anchor, or other.md#anchor) names a heading of that document.
#
#   cmake -DDOCS="<a.md>;<folder>" [-DEXPECT_BROKEN=<n>] -P doc_links.cmake
#
# (a folder stands for the .md files in it). Prints each broken link as
# "<doc>:<line>: <target>" and fails when there is one; with EXPECT_BROKEN
# it succeeds only when exactly that many are broken (the check of the
# check). Links to http(s) and mailto addresses are not followed.
#
# A heading's anchor is made as the documents' viewers make it: the text in
# lower case, every character but letters, digits, blanks, "-" and "_"
# dropped, each blank turned into "-"; a second heading of the same anchor
# gets "-1", a third "-2", and so on. Links inside code (fenced blocks, also
# indented ones in lists, and `spans`) are not links, and a "#" line inside
# a fenced block is not a heading.
#
# The text is read line by line with string(FIND), never as a CMake list:
# code is full of ";" and "[", which a list would split or join.

include(${CMAKE_CURRENT_LIST_DIR}/text_lines.cmake)

# Calls <callback>(<line> <number>) for every line of `path` outside fenced
# blocks.
macro(doc_links_for_each_line path callback)
  file(READ "${path}" _rest)
  set(_number 0)
  set(_fenced FALSE)
  while(NOT _rest STREQUAL "")
    pop_line(_rest _line)
    math(EXPR _number "${_number} + 1")
    if(_line MATCHES "^[ ]*```")
      if(_fenced)
        set(_fenced FALSE)
      else()
        set(_fenced TRUE)
      endif()
      continue()
    endif()
    if(_fenced)
      continue()
    endif()
    cmake_language(CALL ${callback} "${_line}" ${_number})
  endwhile()
endmacro()

# The anchors of a document's headings, into <out> ("|"-separated, with
# "|" at both ends); each document is read once.
function(doc_links_anchors path out)
  get_property(_known GLOBAL PROPERTY "doc_links_anchors:${path}" SET)
  if(_known)
    get_property(_anchors GLOBAL PROPERTY "doc_links_anchors:${path}")
    set(${out} "${_anchors}" PARENT_SCOPE)
    return()
  endif()
  set(_anchors "|")
  function(_doc_links_heading line number)
    if(NOT line MATCHES "^#+ +(.*)$")
      return()
    endif()
    string(TOLOWER "${CMAKE_MATCH_1}" _anchor)
    string(REGEX REPLACE "[^a-z0-9 _-]" "" _anchor "${_anchor}")
    string(REPLACE " " "-" _anchor "${_anchor}")
    set(_unique "${_anchor}")
    set(_count 0)
    string(FIND "${_anchors}" "|${_unique}|" _at)
    while(NOT _at EQUAL -1)
      math(EXPR _count "${_count} + 1")
      set(_unique "${_anchor}-${_count}")
      string(FIND "${_anchors}" "|${_unique}|" _at)
    endwhile()
    set(_anchors "${_anchors}${_unique}|" PARENT_SCOPE)
  endfunction()
  doc_links_for_each_line("${path}" _doc_links_heading)
  set_property(GLOBAL PROPERTY "doc_links_anchors:${path}" "${_anchors}")
  set(${out} "${_anchors}" PARENT_SCOPE)
endfunction()

set(_broken 0)
function(_doc_links_line line number)
  string(REGEX REPLACE "`[^`]*`" "" line "${line}")
  while(line MATCHES "\\]\\(([^) ]*)\\)")
    set(_target "${CMAKE_MATCH_1}")
    string(FIND "${line}" "](${_target})" _at)
    string(LENGTH "](${_target})" _length)
    math(EXPR _after "${_at} + ${_length}")
    string(SUBSTRING "${line}" ${_after} -1 line)
    if(_target MATCHES "^(https?|mailto):")
      continue()
    endif()
    set(_file "${_target}")
    set(_anchor "")
    if(_target MATCHES "^([^#]*)#(.*)$")
      set(_file "${CMAKE_MATCH_1}")
      set(_anchor "${CMAKE_MATCH_2}")
    endif()
    if(_file STREQUAL "")
      set(_path "${_doc}")
    else()
      get_filename_component(_path "${_file}" ABSOLUTE BASE_DIR "${_doc_dir}")
    endif()
    set(_ok TRUE)
    if(NOT EXISTS "${_path}")
      set(_ok FALSE)
    elseif(NOT _anchor STREQUAL "")
      doc_links_anchors("${_path}" _anchors)
      string(FIND "${_anchors}" "|${_anchor}|" _at)
      if(_at EQUAL -1)
        set(_ok FALSE)
      endif()
    endif()
    if(NOT _ok)
      message("${_doc}:${number}: ${_target}")
      math(EXPR _broken "${_broken} + 1")
      set(_broken ${_broken} PARENT_SCOPE)
    endif()
  endwhile()
endfunction()

set(_docs "")
foreach(_entry ${DOCS})
  if(IS_DIRECTORY "${_entry}")
    file(GLOB _in_folder "${_entry}/*.md")
    list(SORT _in_folder)
    list(APPEND _docs ${_in_folder})
  else()
    list(APPEND _docs "${_entry}")
  endif()
endforeach()
foreach(_doc ${_docs})
  get_filename_component(_doc_dir "${_doc}" DIRECTORY)
  doc_links_for_each_line("${_doc}" _doc_links_line)
endforeach()

if(DEFINED EXPECT_BROKEN)
  if(NOT _broken EQUAL EXPECT_BROKEN)
    message(FATAL_ERROR "${_broken} broken links found, ${EXPECT_BROKEN} expected")
  endif()
  message("${_broken} broken links found, as expected")
elseif(_broken GREATER 0)
  message(FATAL_ERROR "${_broken} broken links")
endif()
