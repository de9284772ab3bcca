# What `cmake --install build --prefix P` puts where, and the Debian package
# that `cpack -G DEB` (in the build folder) makes from the same rules:
#   P/bin/skumring, P/bin/skumring-record, P/bin/skumring-data
#   P/share/skumring/data.dat                  (the show finds it from bin/ as ../share/skumring)
#   P/share/skumring/data-hd.dat               the pictures at twice their size, beside it
#   P/share/skumring/previews.png              the seek bar's previews, beside it (tools/previews)
#   P/share/applications/skumring.desktop      the menu entry (packaging/skumring.desktop)
#   P/share/icons/hicolor/{48x48,128x128,256x256}/apps/skumring.png, .../scalable/apps/skumring.svg
#                                              the icon, drawn by tools/content/content_icon
#   P/share/metainfo/<id>.metainfo.xml         AppStream metadata (packaging/metainfo.xml.in)
#   P/share/skumring/screenshots/*.png         the stills the AppStream screenshots show
#   P/share/man/man6/skumring.6.gz, P/share/man/man1/skumring-record.1.gz, .../skumring-data.1.gz
#                                              made from each program's --help and --version
#   P/share/bash-completion/completions/skumring, and skumring-record, skumring-data linked to it
#   P/share/doc/skumring/README.md, changelog.gz, copyright
# Developer tools, tests and benchmarks are not installed. The parts made by
# running the programs and the content (manual pages, icon, stills) are built
# with the content (SKUMRING_CONTENT), as part of the default build.
include(GNUInstallDirs)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(made ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS skumring skumring-record skumring-data RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cmake --install --strip, and the package) drops the
# compilers' notes too, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program skumring skumring-record skumring-data)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"cannot strip \${program}\")
      endif()
    endforeach()
  endif()")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${packaging}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Who publishes the package and where the project lives. The defaults are
# placeholders under example.org (a domain reserved for examples); whoever
# publishes the package sets these.
set(SKUMRING_MAINTAINER "" CACHE STRING
    "The package's maintainer, 'Name <address>' (default: the signature of packaging/changelog's latest entry)")
set(SKUMRING_HOMEPAGE "https://example.org/skumring" CACHE STRING "The project's home page")
set(SKUMRING_SCREENSHOT_URL "" CACHE STRING
    "Where the stills of share/skumring/screenshots are served, for AppStream (default: SKUMRING_HOMEPAGE/screenshots)")
set(SKUMRING_APPSTREAM_ID "org.example.skumring" CACHE STRING "The AppStream component id (reverse domain name)")
set(SKUMRING_PROJECT_LICENSE "LicenseRef-proprietary" CACHE STRING
    "The SPDX licence expression for AppStream (agreeing with packaging/copyright)")

# ---- packaging/changelog: the releases, newest first ----------------------
# Its latest entry must be this version; its date is the release date the
# manual pages and the AppStream metadata give.
file(READ ${packaging}/changelog changelog)
set(SKUMRING_RELEASES_XML "")
set(release_date "")
set(rest "${changelog}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
while(rest MATCHES "^skumring \\(([^)]+)\\)[^\n]*\n")
  set(version "${CMAKE_MATCH_1}")
  string(LENGTH "${CMAKE_MATCH_0}" length)
  string(SUBSTRING "${rest}" ${length} -1 rest)
  string(FIND "${rest}" "\n -- " at)
  if(at LESS 0)
    message(FATAL_ERROR "packaging/changelog: the entry of ${version} has no signature line")
  endif()
  string(SUBSTRING "${rest}" 0 ${at} body)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  if(NOT rest MATCHES "^ -- ([^\n]*[^ ])  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) [^\n]*")
    message(FATAL_ERROR "packaging/changelog: the signature of ${version} is not ' -- Name <address>  Date'")
  endif()
  set(signature "${CMAKE_MATCH_1}")
  set(day "${CMAKE_MATCH_2}")
  set(month "${CMAKE_MATCH_3}")
  set(year "${CMAKE_MATCH_4}")
  string(LENGTH "${CMAKE_MATCH_0}" length)
  string(SUBSTRING "${rest}" ${length} -1 rest)
  string(REGEX REPLACE "^\n+" "" rest "${rest}")
  list(FIND months "${month}" m)
  math(EXPR m "${m} + 1")
  if(m LESS 10)
    set(m "0${m}")
  endif()
  if(day LESS 10)
    set(day "0${day}")
  endif()
  set(date "${year}-${m}-${day}")
  if(NOT release_date)
    set(release_date "${date}")
    set(changelog_signature "${signature}")
    if(NOT version STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "packaging/changelog's latest entry is ${version}, project() says ${PROJECT_VERSION}")
    endif()
  endif()
  # The entry's items ("  * ...", continued on indented lines) as a list.
  string(REPLACE "&" "&amp;" body "${body}")
  string(REPLACE "<" "&lt;" body "${body}")
  string(REPLACE ">" "&gt;" body "${body}")
  string(REGEX REPLACE "\n    +" " " body "${body}")
  string(REGEX REPLACE "\n  \\* ([^\n]*)" "\n          <li>\\1</li>" body "${body}")
  string(REGEX REPLACE "^\n+" "" body "${body}")
  string(REGEX REPLACE "\n+$" "" body "${body}")
  string(APPEND SKUMRING_RELEASES_XML
         "    <release version=\"${version}\" date=\"${date}\">\n      <description>\n        <ul>\n"
         "${body}\n        </ul>\n      </description>\n    </release>\n")
endwhile()
if(NOT release_date)
  message(FATAL_ERROR "packaging/changelog: no entry found")
endif()
string(REGEX REPLACE "\n$" "" SKUMRING_RELEASES_XML "${SKUMRING_RELEASES_XML}")

if(SKUMRING_CONTENT)
  install(FILES ${CMAKE_BINARY_DIR}/bin/data.dat ${CMAKE_BINARY_DIR}/bin/data-hd.dat
                ${CMAKE_BINARY_DIR}/bin/previews.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/skumring)

  # The menu entry, and bash completion for all three programs (one file,
  # found by each program's name).
  install(FILES ${packaging}/skumring.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  set(completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${packaging}/skumring.bash-completion DESTINATION ${completions} RENAME skumring)
  file(MAKE_DIRECTORY ${made}/completions)
  foreach(program skumring-record skumring-data)
    file(CREATE_LINK skumring ${made}/completions/${program} SYMBOLIC)
    install(FILES ${made}/completions/${program} DESTINATION ${completions})
  endforeach()

  # The icon, drawn in the show's look.
  set(icons ${made}/icons/48x48/apps/skumring.png ${made}/icons/128x128/apps/skumring.png
            ${made}/icons/256x256/apps/skumring.png ${made}/icons/scalable/apps/skumring.svg)
  add_custom_command(OUTPUT ${icons}
                     COMMAND content_icon ${made}/icons
                     DEPENDS content_icon
                     COMMENT "Drawing the icon (build/packaging/icons)"
                     VERBATIM)
  foreach(size 48x48 128x128 256x256 scalable)
    install(DIRECTORY ${made}/icons/${size} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  endforeach()

  # Stills of the show for the AppStream screenshots: time, file name, caption.
  set(stills
      "2|opening|The opening: jub is back again, over a dusk horizon"
      "16|tunnel|Back once again: the tunnel of rings"
      "120|screen-room|The screen room with its sprite wall"
      "150|metaballs|Metaballs inside golden rings")
  set(still_files "")
  set(still_times "")
  set(SKUMRING_SCREENSHOTS_XML "")
  set(screenshot_url "${SKUMRING_SCREENSHOT_URL}")
  if(NOT screenshot_url)
    set(screenshot_url "${SKUMRING_HOMEPAGE}/screenshots")
  endif()
  set(type " type=\"default\"")
  foreach(still ${stills})
    string(REPLACE "|" ";" still "${still}")
    list(GET still 0 time)
    list(GET still 1 name)
    list(GET still 2 caption)
    list(APPEND still_times ${time})
    list(APPEND still_files ${made}/stills/${time}.000.png)
    install(FILES ${made}/stills/${time}.000.png DESTINATION ${CMAKE_INSTALL_DATADIR}/skumring/screenshots
            RENAME ${name}.png)
    string(APPEND SKUMRING_SCREENSHOTS_XML
           "    <screenshot${type}>\n      <caption>${caption}</caption>\n"
           "      <image type=\"source\" width=\"640\" height=\"480\">${screenshot_url}/${name}.png</image>\n"
           "    </screenshot>\n")
    set(type "")
  endforeach()
  string(REGEX REPLACE "\n$" "" SKUMRING_SCREENSHOTS_XML "${SKUMRING_SCREENSHOTS_XML}")
  list(JOIN still_times "," still_times)
  add_custom_command(OUTPUT ${still_files}
                     COMMAND ${CMAKE_COMMAND} -E env SKUMRING_HEADLESS=1 SKUMRING_AUDIO=virtual
                             $<TARGET_FILE:skumring-record> --frames ${made}/stills --at ${still_times}
                             --data ${CMAKE_BINARY_DIR}/bin/data.dat --quiet
                     DEPENDS skumring-record ${CMAKE_BINARY_DIR}/content.stamp
                     COMMENT "Drawing the stills for the screenshots (build/packaging/stills)"
                     VERBATIM)

  configure_file(${packaging}/metainfo.xml.in ${made}/${SKUMRING_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${made}/${SKUMRING_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # Manual pages, from each program's --help and --version, compressed as
  # Debian does (gzip -9n: no name or time stamp in them).
  add_executable(skumring_manpage ${packaging}/manpage.cpp)
  target_link_libraries(skumring_manpage PRIVATE sk_options)
  set_target_properties(skumring_manpage PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${made})
  set(pages "")
  foreach(page "skumring|6|Games Manual|skumring-record(1)|skumring-data(1)"
               "skumring-record|1|User Commands|skumring(6)|skumring-data(1)"
               "skumring-data|1|User Commands|skumring(6)|skumring-record(1)")
    string(REPLACE "|" ";" page "${page}")
    list(POP_FRONT page program section manual)
    set(out ${made}/man/${program}.${section})
    add_custom_command(OUTPUT ${out}.gz
                       COMMAND skumring_manpage $<TARGET_FILE:${program}> ${section} ${release_date} ${manual}
                               ${out} ${page}
                       COMMAND gzip -9nf ${out}
                       DEPENDS skumring_manpage ${program}
                       COMMENT "Writing the manual page ${program}(${section})"
                       VERBATIM)
    list(APPEND pages ${out}.gz)
    install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  file(MAKE_DIRECTORY ${made}/man)

  add_custom_command(OUTPUT ${made}/changelog.gz
                     COMMAND gzip -9nc ${packaging}/changelog > ${made}/changelog.gz
                     DEPENDS ${packaging}/changelog
                     VERBATIM)
  install(FILES ${made}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

  add_custom_target(packaging ALL DEPENDS ${icons} ${still_files} ${pages} ${made}/changelog.gz)
endif()

# ---- the Debian package ----------------------------------------------------
set(CPACK_PACKAGE_NAME skumring)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time audiovisual show (a demo) with its recorder")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "skumring plays one music track and, frame by frame, a fixed script of scenes\n"
       "and effects timed to it: pictures that fade, flash and ripple, animated 3D\n"
       "rooms, metaballs, particle clouds and a textured tunnel.\n"
       "\n"
       "skumring-record records the show frame-exactly as a movie or as still\n"
       "frames; skumring-data lists, tests, extracts and packs the RAR archive that\n"
       "holds its content.")
if(SKUMRING_MAINTAINER)
  set(CPACK_PACKAGE_CONTACT "${SKUMRING_MAINTAINER}")
else()
  set(CPACK_PACKAGE_CONTACT "${changelog_signature}")
endif()
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SKUMRING_HOMEPAGE}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A show to watch (and record), not a game: Debian's section for video
# viewers, as the menu entry's categories are AudioVideo and Video.
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Folders 0755 and control files 0644 whatever the umask of whoever packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the programs link come from dpkg-shlibdeps. OpenGL is loaded
# at run time, which dpkg-shlibdeps cannot see, and named here: libGL (GLX,
# for SDL's window) and libEGL (drawing without a window) from libglvnd, and
# Mesa behind them, with the llvmpipe software rasteriser. The controller's
# text is DejaVu Sans, read at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, libegl1, libegl-mesa0, libgl1-mesa-dri, fonts-dejavu-core")
# On a Wayland desktop without decorations of its own (GNOME, weston) the
# window's title bar, borders and buttons are drawn by libdecor's plugin,
# which SDL loads at run time: without it the window has none. Recommended,
# not required: X11 and compositors that decorate windows themselves need it not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libdecor-0-plugin-1-cairo")
include(CPack)
