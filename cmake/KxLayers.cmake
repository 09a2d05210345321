# The layers of the product, enforced by the build.
#
# Every product folder is one library, and its sources see only their own
# folder and the folders of the libraries beneath it: the include path of a
# layer is a folder of symbolic links (build/layers/<library>/) to exactly
# those source folders. `#include "store/..."` in engine/ therefore fails to
# compile, as does linking an upward call. The order, from the bottom:
#
#   platform, common      (no project includes)
#   model
#   engine                model
#   training              engine, common
#   sml                   training
#   builder, store        sml, platform
#   adapter               store, platform
#
# tools/, tests/, bench/ and fuzz/ stand above them all and see the whole tree.

# The header check costs a compile per header; the sanitizer, fuzz and cross
# builds compile the same headers again and leave it out.
if(CMAKE_CROSSCOMPILING OR KX_SANITIZE OR KX_TSAN OR KX_FUZZ)
  set(kx_header_check_default OFF)
else()
  set(kx_header_check_default ON)
endif()
option(KX_HEADER_CHECK "Compile every product header on its own within its layer" ${kx_header_check_default})

# kx_layer(TARGET FOLDER folder [USES library...]): TARGET is the library of
# FOLDER; it links the libraries it USES and includes only their folders
# (transitively) and its own.
function(kx_layer target)
  cmake_parse_arguments(ARG "" "FOLDER" "USES" ${ARGN})
  set(folders ${ARG_FOLDER})
  foreach(lib ${ARG_USES})
    get_property(below GLOBAL PROPERTY KX_LAYER_FOLDERS_${lib})
    if(NOT below)
      message(FATAL_ERROR "kx_layer(${target}): ${lib} is not a layer declared before it")
    endif()
    list(APPEND folders ${below})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY KX_LAYER_FOLDERS_${target} ${folders})

  set(view ${CMAKE_BINARY_DIR}/layers/${target})
  file(MAKE_DIRECTORY ${view})
  # Only links live here; removing a link never touches the folder it names.
  file(GLOB stale LIST_DIRECTORIES true ${view}/*)
  foreach(entry ${stale})
    if(IS_SYMLINK ${entry})
      file(REMOVE ${entry})
    endif()
  endforeach()
  foreach(folder ${folders})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()

  target_include_directories(${target} PRIVATE ${view})
  target_link_libraries(${target} PUBLIC ${ARG_USES})

  # Each header of the folder compiles on its own within the layer's view,
  # so a header that no source of its folder includes keeps to the layers
  # too, and every header brings what it needs.
  if(KX_HEADER_CHECK)
    file(GLOB_RECURSE headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_FOLDER}/*.h)
    set(checks)
    foreach(header ${headers})
      string(MAKE_C_IDENTIFIER ${header} name)
      set(check ${CMAKE_BINARY_DIR}/layers/header_checks/${name}.cpp)
      file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${header}\"\n")
      list(APPEND checks ${check})
    endforeach()
    if(checks)
      add_library(${target}_header_check OBJECT ${checks})
      target_include_directories(${target}_header_check PRIVATE ${view})
      target_link_libraries(${target}_header_check PRIVATE ${ARG_USES})
    endif()
  endif()
endfunction()
