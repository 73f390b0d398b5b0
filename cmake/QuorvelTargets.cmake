# Shared compile settings and the helpers every library uses.

add_library(quorvel_flags INTERFACE)
target_compile_options(quorvel_flags INTERFACE -Wall -Wextra -Wpedantic -Werror)
# Our copies of the standard library's inline functions stay inside our
# programs. The window's libraries (JavaScriptCore, WebKit) carry copies of
# their own, built without RTTI; an exported copy of ours would be bound in
# place of theirs, and under UBSan its vptr checks then fail on their objects.
target_compile_options(quorvel_flags INTERFACE -fvisibility-inlines-hidden)
if(QUORVEL_SANITIZE)
  target_compile_options(quorvel_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quorvel_flags INTERFACE -fsanitize=address,undefined)
endif()
if(QUORVEL_FUZZ)
  # Every library is instrumented for coverage; the targets add the fuzzer main.
  # clang 19 flags libstdc++ 12's own use of get_temporary_buffer (stable_sort)
  # as deprecated; that is not our code.
  target_compile_options(quorvel_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -Wno-deprecated-declarations)
  target_link_options(quorvel_flags INTERFACE -fsanitize=address,undefined)
endif()

# quorvel_library(<name> DEPS <targets...>)
# Builds libs/<name>: public headers in include/, sources in src/ (all *.cpp),
# unit tests in tests/ (all *.cpp) as one GoogleTest program labelled "unit".
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(quorvel_${name} STATIC ${sources})
  add_library(quorvel::${name} ALIAS quorvel_${name})
  target_include_directories(quorvel_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(quorvel_${name} PUBLIC quorvel_flags ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(QUORVEL_TESTS AND tests AND NOT QUORVEL_FUZZ)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE quorvel_${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/support)
    gtest_discover_tests(${name}_tests
      PROPERTIES LABELS unit
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
