# Two builds of one commit make the same programs and packages, byte for byte, wherever and
# whenever they run.
#
# Q5_SOURCE_DATE_EPOCH is the time every generated file and package claims: SOURCE_DATE_EPOCH
# from the environment when it is set (a distribution's build sets it), else the time of the
# last commit, else (a source tarball without git) the date of the newest changelog entry.

set(q5_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(Q5_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
  set(q5_epoch_origin "SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  set(q5_git_result 1)
  if(GIT_FOUND)
    # Only this project's own history: a source tarball unpacked inside another repository (a
    # distribution's packaging) takes the changelog's date, not that repository's last commit.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE q5_git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" q5_source_real)
    if(q5_git_top STREQUAL q5_source_real)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                      OUTPUT_VARIABLE q5_git_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE q5_git_result ERROR_QUIET)
    endif()
  endif()
  if(q5_git_result EQUAL 0 AND q5_git_epoch MATCHES "^[0-9]+$")
    set(Q5_SOURCE_DATE_EPOCH ${q5_git_epoch})
    set(q5_epoch_origin "the last commit")
    # A new commit or checkout moves HEAD's log: configure again to take its time.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse
                            --path-format=absolute --git-path logs/HEAD
                    OUTPUT_VARIABLE q5_git_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS "${q5_git_log}")
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                                   ${q5_git_log})
    endif()
  else()
    # The trailer line of the newest entry: " -- Name <mail>  Sun, 13 Dec 2026 09:00:00 +0000".
    file(STRINGS ${q5_changelog} q5_trailer REGEX "^ -- .*  " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*  " "" q5_trailer_date "${q5_trailer}")
    execute_process(COMMAND date -u -d "${q5_trailer_date}" +%s OUTPUT_VARIABLE q5_changelog_epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE q5_date_result ERROR_QUIET)
    if(NOT q5_date_result EQUAL 0 OR NOT q5_changelog_epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "No git history and no date in ${q5_changelog}: set SOURCE_DATE_EPOCH")
    endif()
    set(Q5_SOURCE_DATE_EPOCH ${q5_changelog_epoch})
    set(q5_epoch_origin "the changelog")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                                 ${q5_changelog})
  endif()
endif()
if(NOT Q5_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${Q5_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Source date: ${Q5_SOURCE_DATE_EPOCH} (from ${q5_epoch_origin})")

# rcc writes each resource's file time into the program; nothing reads those times, so every
# build writes the same one, whenever and however often the files were touched or made.
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
                             "${CMAKE_COMMAND} -E env QT_RCC_SOURCE_DATE_OVERRIDE=1")

# No absolute path of this checkout or of the build folder gets into the programs (__FILE__ in
# assertions, debug information and so the build id): debuggers find the sources relative to the
# top of the checkout.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/)
