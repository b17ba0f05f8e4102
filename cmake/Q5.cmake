# Project-wide compile settings and the helpers every folder uses.

add_library(q5_settings INTERFACE)
target_compile_options(q5_settings INTERFACE -Wall -Wextra -Wpedantic)
if(Q5_WERROR)
  target_compile_options(q5_settings INTERFACE -Werror)
endif()
if(Q5_SANITIZE)
  target_compile_options(q5_settings INTERFACE -fsanitize=address,undefined
                                               -fno-sanitize-recover=undefined
                                               -fno-omit-frame-pointer)
  target_link_options(q5_settings INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(q5_settings INTERFACE ${PROJECT_SOURCE_DIR}/src)
include(Reproducible)

# q5_library(NAME <target> SOURCES <files...> [DEPS <targets...>] [PUBLIC_DEPS <targets...>])
function(q5_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PUBLIC q5_settings ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()

# q5_test(NAME <target> SOURCES <files...> DEPS <targets...>)
# A GoogleTest executable whose cases are registered with CTest one by one.
function(q5_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE q5_settings ${ARG_DEPS} q5_test_support GTest::gtest
                                            GTest::gmock GTest::gtest_main)
  # Case names only: a parameter printed as raw bytes would put memory addresses into the names.
  # English whatever the caller's locale: the cases check the English texts.
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANGUAGE=")
endfunction()
