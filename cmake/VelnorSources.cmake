# Every folder's sources are collected by glob, so adding a file to a module needs no edit here.
function(velnor_glob out_var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# A static library of a folder's sources: velnor_library(<name> <folder> [LINKS <library>...]).
# The libraries it links are the floors below its folder.
function(velnor_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINKS")
  velnor_glob(sources ${folder})
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${arg_LINKS})
endfunction()

# A platform binding: an object library of the folder's sources over the platform interfaces.
function(velnor_binding name folder)
  velnor_glob(sources ${folder})
  add_library(${name} OBJECT ${sources})
  target_link_libraries(${name} PUBLIC velnor_platform)
endfunction()
