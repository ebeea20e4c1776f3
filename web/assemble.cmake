# cmake -DSCRIPT=IN -DVIEW=web/view.js [-DGEOMETRY=map/geometry.h] -DOUT=OUT -P assemble.cmake
# IN with its line "// @web/view.js@ ..." replaced by view.js after view.js's header (up to
# its first empty line), and with GEOMETRY, its line "// @map/geometry.h@ ..." by the
# cell's size and the picture's sums of map/geometry.h in JavaScript, so that the page
# and the program cannot differ. Fails when a line or a sum is not found, so a script
# never goes out without them.

# snake_case to camelCase.
function(js_name out name)
  string(REGEX MATCHALL "[^_]+" parts "${name}")
  list(POP_FRONT parts result)
  foreach(part IN LISTS parts)
    string(SUBSTRING "${part}" 0 1 head)
    string(TOUPPER "${head}" head)
    string(SUBSTRING "${part}" 1 -1 tail)
    string(APPEND result "${head}${tail}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Every snake_case name of text in camelCase.
function(js_text out text)
  string(REGEX MATCHALL "[a-z]+(_[a-z]+)+" names "${text}")
  if(names)
    list(REMOVE_DUPLICATES names)
  endif()
  foreach(name IN LISTS names)
    js_name(js "${name}")
    string(REPLACE "${name}" "${js}" text "${text}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# text with its line holding tag replaced by with.
function(put_in out text tag with what)
  string(REGEX MATCH "[^\n]*// ${tag}[^\n]*\n" line "${text}")
  if(line STREQUAL "")
    message(FATAL_ERROR "${what}: no line // ${tag}")
  endif()
  string(REPLACE "${line}" "${with}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${SCRIPT} script)
file(READ ${VIEW} view)
string(FIND "${view}" "\n\n" header_end)
if(header_end LESS 0)
  message(FATAL_ERROR "${VIEW}: no empty line after its header")
endif()
math(EXPR body_start "${header_end} + 2")
string(SUBSTRING "${view}" ${body_start} -1 body)
put_in(script "${script}" "@web/view\\.js@" "${body}" ${SCRIPT})

if(DEFINED GEOMETRY)
  file(READ ${GEOMETRY} geometry)
  set(sums "")
  foreach(size cell_w cell_h)
    string(REGEX MATCH "inline constexpr int ${size} = ([0-9]+);" found "${geometry}")
    if(found STREQUAL "")
      message(FATAL_ERROR "${GEOMETRY}: no ${size}")
    endif()
    set(${size} ${CMAKE_MATCH_1})
  endforeach()
  string(APPEND sums "  var cellW = ${cell_w}, cellH = ${cell_h};\n\n")
  foreach(sum picture_width picture_height cell_origin_x cell_origin_y)
    string(REGEX MATCH "constexpr int ${sum}\\(([^)]*)\\) { return ([^;]*); }" found "${geometry}")
    if(found STREQUAL "")
      message(FATAL_ERROR "${GEOMETRY}: no ${sum} of one return")
    endif()
    string(REPLACE "int " "" arguments "${CMAKE_MATCH_1}")
    js_text(line "  function ${sum}(${arguments}) { return ${CMAKE_MATCH_2}; }\n")
    string(APPEND sums "${line}")
  endforeach()
  put_in(script "${script}" "@map/geometry\\.h@" "${sums}" ${SCRIPT})
endif()

file(WRITE ${OUT}.part "${script}")
file(RENAME ${OUT}.part ${OUT})
