# Lays out the page as it is served: the front-end folder's files, renderer.js
# and styles.css joined from their ordered fragments, and the terminal
# emulator copied from node_modules. Run with -DSRC=… -DMODULES=… -DOUT=…
#
# Fragments live in renderer.d/*.js and styles.d/*.css; their file names
# (numbered) fix the order, and the page sees one script and one style sheet.

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*)
foreach(f ${files})
  if(f MATCHES "^tests/" OR f MATCHES "(^|/)\\." OR f MATCHES "^renderer\\.d/" OR f MATCHES "^styles\\.d/")
    continue()
  endif()
  get_filename_component(dir ${f} DIRECTORY)
  file(COPY ${SRC}/${f} DESTINATION ${OUT}/${dir})
endforeach()

function(join_fragments folder pattern target)
  file(GLOB parts ${SRC}/${folder}/${pattern})
  if(NOT parts)
    return()
  endif()
  list(SORT parts)
  set(joined "")
  foreach(p ${parts})
    get_filename_component(name ${p} NAME)
    file(READ ${p} body)
    string(APPEND joined "/* ---- ${name} ---- */\n${body}\n")
  endforeach()
  file(WRITE ${OUT}/${target} "${joined}")
endfunction()
join_fragments(renderer.d "*.js" renderer.js)
join_fragments(styles.d "*.css" styles.css)

set(vendor
  "@xterm/xterm/lib/xterm.js=xterm.js"
  "@xterm/xterm/css/xterm.css=xterm.css"
  "@xterm/addon-fit/lib/addon-fit.js=xterm-addon-fit.js"
  "@xterm/addon-search/lib/addon-search.js=xterm-addon-search.js"
  "@xterm/addon-web-links/lib/addon-web-links.js=xterm-addon-web-links.js"
  "@xterm/addon-webgl/lib/addon-webgl.js=addon-webgl.js")
file(MAKE_DIRECTORY ${OUT}/vendor)
foreach(pair ${vendor})
  string(REPLACE "=" ";" kv ${pair})
  list(GET kv 0 from)
  list(GET kv 1 to)
  if(NOT EXISTS ${MODULES}/${from})
    message(FATAL_ERROR "missing ${MODULES}/${from}: run scripts/setup.sh (npm ci) first")
  endif()
  file(READ ${MODULES}/${from} body)
  # The source maps are not shipped; drop the reference so nothing asks for them.
  string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*\n?$" "\n" body "${body}")
  file(WRITE ${OUT}/vendor/${to} "${body}")
endforeach()
