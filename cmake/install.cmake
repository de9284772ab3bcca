# What `cmake --install build --prefix P` puts where, and the Debian package
# that `cpack -G DEB` (in the build folder) makes from the same rules:
#   P/bin/skumring, P/bin/skumring-record, P/bin/skumring-data
#   P/share/skumring/data.dat     (the show finds it from bin/ as ../share/skumring)
#   P/share/doc/skumring/README.md
# Developer tools, tests and benchmarks are not installed.
include(GNUInstallDirs)

install(TARGETS skumring skumring-record skumring-data RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(SKUMRING_CONTENT)
  install(FILES ${CMAKE_BINARY_DIR}/bin/data.dat DESTINATION ${CMAKE_INSTALL_DATADIR}/skumring)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME skumring)
if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 1.0.0)
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time audiovisual show (a demo) with its recorder and archive tool")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "skumring plays one music track and, frame by frame, a fixed script of scenes and effects timed to it.\n"
       "skumring-record records it frame-exactly as a movie or still frames; skumring-data lists, tests,\n"
       "extracts and packs the RAR archive that holds its content.")
set(CPACK_PACKAGE_CONTACT "skumring developers <skumring@localhost>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The libraries the programs link come from dpkg-shlibdeps; the OpenGL
# implementation behind libEGL/libGL (Mesa, with the llvmpipe software
# rasteriser) is loaded at run time and named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl-mesa0, libgl1-mesa-dri")
include(CPack)
