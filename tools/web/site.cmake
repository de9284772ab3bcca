# Finishes the page's folder once the programs and data.dat (and data-hd.dat, previews.png) are in it:
# files.json (each file's size and SHA-256, for the page's one progress bar
# and its versioned names, so a browser keeps a file until it changes) and a
# zip of the show's files for hosts that take one (game and demo portals).
#
#   cmake -DSITE=build-web/site -DZIP=build-web/skumring-site.zip -P tools/web/site.cmake
if(NOT SITE OR NOT IS_DIRECTORY "${SITE}")
  message(FATAL_ERROR "site.cmake: -DSITE=<the page's folder> is needed")
endif()
file(GLOB names RELATIVE "${SITE}" "${SITE}/*.js" "${SITE}/*.wasm" "${SITE}/*.dat" "${SITE}/*.css" "${SITE}/*.png")
list(SORT names)
set(entries "")
foreach(name IN LISTS names)
  file(SIZE "${SITE}/${name}" size)
  file(SHA256 "${SITE}/${name}" hash)
  list(APPEND entries "    \"${name}\": { \"size\": ${size}, \"hash\": \"${hash}\" }")
endforeach()
list(JOIN entries ",\n" body)
file(WRITE "${SITE}/files.json.new" "{\n  \"files\": {\n${body}\n  }\n}\n")
file(RENAME "${SITE}/files.json.new" "${SITE}/files.json")

if(ZIP)
  set(show index.html page.js controller.js page.css sw.js files.json skumring.js skumring.wasm skumring.worker.js
      data.dat data-hd.dat previews.png)
  set(present "")
  foreach(name IN LISTS show)
    if(EXISTS "${SITE}/${name}")
      list(APPEND present "${name}")
    endif()
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}.new" --format=zip ${present}
                  WORKING_DIRECTORY "${SITE}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "site.cmake: the zip ${ZIP} could not be made")
  endif()
  file(RENAME "${ZIP}.new" "${ZIP}")
endif()
