# Shared build helpers.

# kx_glob_sources(OUT dir...): every .c/.cpp below the given folders, re-globbed
# when files are added so that new sources need no list edit.
function(kx_glob_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kx_add_gtest(NAME SOURCES ... LIBS ...): one GoogleTest executable whose
# tests are registered with CTest one by one.
function(kx_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KX_SHARED_DIR="${KX_SHARED_DIR}"
    KX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    KX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
