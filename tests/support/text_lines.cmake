# pop_line(TEXT LINE): takes the first line off the text held in the
# variable named TEXT into the variable named LINE, without its newline;
# TEXT holds the rest ("" after the last line). The documents' checks read
# their files line by line with it.
macro(pop_line TEXT LINE)
  string(FIND "${${TEXT}}" "\n" _pop_newline)
  if(_pop_newline EQUAL -1)
    set(${LINE} "${${TEXT}}")
    set(${TEXT} "")
  else()
    string(SUBSTRING "${${TEXT}}" 0 ${_pop_newline} ${LINE})
    math(EXPR _pop_next "${_pop_newline} + 1")
    string(SUBSTRING "${${TEXT}}" ${_pop_next} -1 ${TEXT})
  endif()
endmacro()
