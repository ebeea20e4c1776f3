# cmake -DSCRIPT=IN -DVIEW=web/view.js -DOUT=OUT -P assemble.cmake: IN with its line
# "// @web/view.js@ ..." replaced by view.js after view.js's header (up to its first
# empty line). Fails when IN has no such line, so a script never goes out without them.
file(READ ${SCRIPT} script)
file(READ ${VIEW} view)
string(FIND "${view}" "\n\n" header_end)
if(header_end LESS 0)
  message(FATAL_ERROR "${VIEW}: no empty line after its header")
endif()
math(EXPR body_start "${header_end} + 2")
string(SUBSTRING "${view}" ${body_start} -1 body)
string(REGEX MATCH "[^\n]*// @web/view\\.js@[^\n]*\n" marker "${script}")
if(marker STREQUAL "")
  message(FATAL_ERROR "${SCRIPT}: no line // @web/view.js@")
endif()
string(REPLACE "${marker}" "${body}" assembled "${script}")
file(WRITE ${OUT}.part "${assembled}")
file(RENAME ${OUT}.part ${OUT})
