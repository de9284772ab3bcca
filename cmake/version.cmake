# What --version says, for all three programs from one header made when CMake
# runs: build/generated/skumring_version.h (from cmake/skumring_version.h.in).
#   skumring 1.0.0 (git 78667ab)          built from a git checkout: `git describe --always --dirty`
#   skumring 1.0.0 (release)              -DSKUMRING_REVISION=release, e.g. by a packager
#   skumring 1.0.0 (revision unknown)     neither
# The number is project()'s. The git revision is read when CMake runs, and CMake
# runs again by itself after every commit, checkout or reset (the checkout's
# logs/HEAD is a configure dependency); "-dirty" means files differed from the
# revision at that moment.
set(SKUMRING_REVISION "" CACHE STRING
    "Where this build comes from, for --version (default: the git revision of the checkout, else 'unknown')")

set(skumring_origin "")
if(SKUMRING_REVISION)
  set(skumring_origin "${SKUMRING_REVISION}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only this project's own checkout counts, not a repository around it.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --git-path logs/HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_paths RESULT_VARIABLE git_status
                    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(git_status EQUAL 0)
      string(REPLACE "\n" ";" git_paths "${git_paths}")
      list(GET git_paths 0 git_top)
      list(GET git_paths 1 git_log)
      file(REAL_PATH "${git_top}" git_top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_top)
      if(git_top STREQUAL source_top)
        execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE git_revision RESULT_VARIABLE git_status ERROR_QUIET
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(git_status EQUAL 0 AND git_revision)
          set(skumring_origin "git ${git_revision}")
          file(REAL_PATH "${git_log}" git_log BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
          if(EXISTS "${git_log}")
            set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_log}")
          endif()
        endif()
      endif()
    endif()
  endif()
endif()
if(NOT skumring_origin)
  set(skumring_origin "revision unknown")
endif()
set(SKUMRING_VERSION_ORIGIN "${skumring_origin}")
message(STATUS "skumring ${PROJECT_VERSION} (${SKUMRING_VERSION_ORIGIN})")
configure_file(${CMAKE_CURRENT_LIST_DIR}/skumring_version.h.in ${CMAKE_BINARY_DIR}/generated/skumring_version.h @ONLY)
target_include_directories(sk_options INTERFACE ${CMAKE_BINARY_DIR}/generated)
