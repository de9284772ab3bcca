# The browser build: the project's libraries and programs compiled with
# emscripten (configured with emcmake, as ./web does) against the C libraries
# that tools/web/libraries.sh builds into one prefix.
#
#   emcmake cmake -S . -B build-web -G Ninja -DSKUMRING_WEB_PREFIX=build-web/libs \
#     -DSKUMRING_WEB_DATA=build/bin/data.dat
#
# <build>/site is the page to serve: the hand-written page of tools/web/site,
# the programs as NAME.js, NAME.wasm and NAME.worker.js, data.dat and, when
# they are beside the given data.dat, data-hd.dat (the pictures at twice their
# size, which the page fetches only when the show draws larger than 640x480)
# and previews.png (the seek bar's previews, fetched once the show plays).

set(SKUMRING_WEB_PREFIX "" CACHE PATH "Prefix of the libraries built by tools/web/libraries.sh")
if(NOT SKUMRING_WEB_PREFIX OR NOT EXISTS "${SKUMRING_WEB_PREFIX}/lib/pkgconfig")
  message(FATAL_ERROR "the browser build needs -DSKUMRING_WEB_PREFIX=<prefix of tools/web/libraries.sh>")
endif()
get_filename_component(web_prefix "${SKUMRING_WEB_PREFIX}" REALPATH BASE_DIR "${CMAKE_BINARY_DIR}")

# Only the prefix's packages, never the machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${web_prefix}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
list(APPEND CMAKE_FIND_ROOT_PATH "${web_prefix}")
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
# Static libraries: libpng's zlib comes along by name.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng zlib)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(AV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# The environment of Debian's emscripten (as tools/web/env.sh sets it for the
# scripts) for every compile and link, also when the build runs by itself.
set(node_path "$ENV{NODE_PATH}")
if(NOT node_path MATCHES "/usr/share/nodejs")
  string(JOIN ":" node_path ${node_path} /usr/share/nodejs)
endif()
set(web_env env "NODE_PATH=${node_path}")
if(EXISTS /usr/bin/python3)
  list(APPEND web_env EMSDK_PYTHON=/usr/bin/python3)
endif()
# ccache only where it is installed (the top-level file looks for it).
set(web_compiler_launcher ${web_env})
if(SKUMRING_CCACHE)
  list(APPEND web_compiler_launcher ${SKUMRING_CCACHE})
endif()
foreach(language C CXX)
  set(CMAKE_${language}_COMPILER_LAUNCHER ${web_compiler_launcher})
  set(CMAKE_${language}_LINKER_LAUNCHER ${web_env})
endforeach()

# Every object of a program that links with -pthread is compiled with it.
target_compile_options(sk_options INTERFACE -pthread)
target_link_options(sk_options INTERFACE -pthread)

# Threads the programs start: the sound feeder, and one to spare. A worker
# cannot start while the main thread waits, so each thread needs one ready.
set(SKUMRING_WEB_THREADS 2 CACHE STRING "Web workers made ready at start-up (one per thread)")

# The link settings of a program for the page:
# - ASYNCIFY: the program keeps its own loops; it hands control back to the
#   browser where it waits (a frame, the start overlay).
# - WebGL 2 only, a pool of workers for the threads, memory that grows (with
#   threads its JavaScript views are checked on use: the cost is small here,
#   the program touches memory from JavaScript little).
# - SDL2's Web Audio output needs two library functions it does not declare.
# - A factory createSkumring(Module) that the page calls (MODULARIZE), FS for
#   the page to put data.dat in, and exit() that tells the page (EXIT_RUNTIME).
# (In a file: a "$" does not come through CMake, Ninja and the shell intact.)
file(WRITE ${CMAKE_BINARY_DIR}/web_library_functions.json "[\"$autoResumeAudioContext\", \"$dynCall\"]\n")
set(SKUMRING_WEB_LINK_OPTIONS
  -pthread
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=64MB -Wno-pthreads-mem-growth
  -sPTHREAD_POOL_SIZE=${SKUMRING_WEB_THREADS}
  -sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_BINARY_DIR}/web_library_functions.json
  -sMODULARIZE -sEXPORT_NAME=createSkumring
  "-sEXPORTED_RUNTIME_METHODS=[\"FS\",\"addRunDependency\",\"removeRunDependency\"]"
  -sEXIT_RUNTIME -sENVIRONMENT=web,worker)

set(SKUMRING_WEB_SITE ${CMAKE_BINARY_DIR}/site)
set(SKUMRING_WEB_DATA "" CACHE FILEPATH "The content archive for the page (data.dat of the normal build)")

# The page. probe.html is the same page for the probe program.
foreach(file index.html page.js controller.js page.css sw.js)
  configure_file(tools/web/site/${file} ${SKUMRING_WEB_SITE}/${file} COPYONLY)
endforeach()
file(READ tools/web/site/index.html page)
string(REPLACE "data-program=\"skumring\"" "data-program=\"probe\"" page "${page}")
file(CONFIGURE OUTPUT ${SKUMRING_WEB_SITE}/probe.html CONTENT "${page}" @ONLY)
if(SKUMRING_WEB_DATA)
  add_custom_command(OUTPUT ${SKUMRING_WEB_SITE}/data.dat
                     COMMAND ${CMAKE_COMMAND} -E copy ${SKUMRING_WEB_DATA} ${SKUMRING_WEB_SITE}/data.dat
                     DEPENDS ${SKUMRING_WEB_DATA} COMMENT "Copying data.dat into the page" VERBATIM)
  get_filename_component(web_data_dir "${SKUMRING_WEB_DATA}" DIRECTORY)
  set(web_data_files ${SKUMRING_WEB_SITE}/data.dat)
  foreach(name data-hd.dat previews.png)
    if(EXISTS "${web_data_dir}/${name}")
      add_custom_command(OUTPUT ${SKUMRING_WEB_SITE}/${name}
                         COMMAND ${CMAKE_COMMAND} -E copy ${web_data_dir}/${name} ${SKUMRING_WEB_SITE}/${name}
                         DEPENDS ${web_data_dir}/${name} COMMENT "Copying ${name} into the page" VERBATIM)
      list(APPEND web_data_files ${SKUMRING_WEB_SITE}/${name})
    endif()
  endforeach()
  if(NOT EXISTS "${web_data_dir}/data-hd.dat")
    message(STATUS "no data-hd.dat beside ${SKUMRING_WEB_DATA}: the page has only the pictures of data.dat")
  endif()
  if(NOT EXISTS "${web_data_dir}/previews.png")
    message(STATUS "no previews.png beside ${SKUMRING_WEB_DATA}: the page's seek bar has no previews")
  endif()
  add_custom_target(web_data ALL DEPENDS ${web_data_files})
endif()

# sk_web_program(NAME SOURCES... [LIBS ...]) — NAME.js, NAME.wasm and NAME.worker.js in the site folder.
function(sk_web_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE sk_options ${A_LIBS})
  target_link_options(${name} PRIVATE ${SKUMRING_WEB_LINK_OPTIONS})
  set_target_properties(${name} PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${SKUMRING_WEB_SITE})
endfunction()

# CLI11 is a header library of the machine; its headers alone are copied in
# (the machine's include folder is not for the browser's compiler).
find_path(SKUMRING_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT SKUMRING_CLI11_INCLUDE)
  message(FATAL_ERROR "the browser build needs CLI11's headers (Debian: libcli11-dev)")
endif()
file(COPY ${SKUMRING_CLI11_INCLUDE}/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/cli11)

add_subdirectory(src/platform)
add_subdirectory(src/math)
add_subdirectory(src/codec)
add_subdirectory(src/device)
add_subdirectory(src/data)
add_subdirectory(src/data/archive)
add_subdirectory(src/audio)
add_subdirectory(src/scene)
add_subdirectory(src/image)
add_subdirectory(src/effects/metaballs)
add_subdirectory(src/effects/particles)
add_subdirectory(src/video)
add_subdirectory(src/video/decoder)
add_subdirectory(src/show)
add_subdirectory(src/shell)
add_subdirectory(src/player)

# The show: skumring.js, skumring.wasm and skumring.worker.js for index.html.
# Its waits for the browser (the greeting, once a frame in the message loop,
# Sleep on the main thread) are also reached through the player's hooks
# (a pause or a seek waits for the sound feeder to stop, Sleep on the main
# thread), so calls through pointers are instrumented too.
target_link_options(skumring PRIVATE ${SKUMRING_WEB_LINK_OPTIONS})
set_target_properties(skumring PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${SKUMRING_WEB_SITE})

# The probe: WebGL 2, Web Audio, threads and the libraries in the page.
add_subdirectory(tools/web/probe)

# files.json (sizes and hashes for the page's progress bar and versioned
# names) and build-web/skumring-site.zip (the show's files, for hosts that take
# a zip), remade on every build once the programs and data.dat are in place.
add_custom_target(web_site ALL
                  COMMAND ${CMAKE_COMMAND} -DSITE=${SKUMRING_WEB_SITE} -DZIP=${CMAKE_BINARY_DIR}/skumring-site.zip
                          -P ${CMAKE_SOURCE_DIR}/tools/web/site.cmake
                  COMMENT "Writing files.json and skumring-site.zip" VERBATIM)
add_dependencies(web_site skumring probe)
if(TARGET web_data)
  add_dependencies(web_site web_data)
endif()
