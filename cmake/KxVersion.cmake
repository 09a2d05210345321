# The version the programs report (kxvedra --version): the project's version,
# with what git describes of the source tree when it was configured, if it is
# a git checkout ("1.0 (git 52ecd70)", "-dirty" with uncommitted changes).
set(KX_VERSION_TEXT "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty --tags
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  RESULT_VARIABLE kx_git_result OUTPUT_VARIABLE kx_git_described
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(kx_git_result EQUAL 0 AND NOT kx_git_described STREQUAL "")
    set(KX_VERSION_TEXT "${PROJECT_VERSION} (git ${kx_git_described})")
  endif()
endif()
