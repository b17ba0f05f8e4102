# Run by cpack after it has installed into its staging folder, before it makes a package. Every
# folder there becomes 0755, as the package's folders must be, whatever umask the build ran with;
# every file and folder takes the source date as its time (rpmbuild only lowers later times to it).
file(GLOB_RECURSE q5_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS q5_staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  endif()
endforeach()
if(q5_staged)
  execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${q5_staged}
                  RESULT_VARIABLE q5_touch_result)
  if(NOT q5_touch_result EQUAL 0)
    message(FATAL_ERROR "touch in ${CPACK_TEMPORARY_INSTALL_DIRECTORY} failed (${q5_touch_result})")
  endif()
endif()
