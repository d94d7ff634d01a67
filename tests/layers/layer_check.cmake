# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPROBES=name=header;... -P layer_check.cmake
# For each probe: the file with its own layer's header compiles, and with a
# header of a layer above it fails, because that header is not found. Then
# the tree: a quoted include is looked up first beside the file that has it,
# so no source may climb out of its folder ("../") and no layer may hold a
# folder, which could be named like another layer.
foreach(probe IN LISTS PROBES)
  string(REPLACE "=" ";" parts "${probe}")
  list(GET parts 0 name)
  list(GET parts 1 wrong)
  if(NOT EXISTS ${SOURCE_DIR}/src/${wrong})
    message(FATAL_ERROR "probe ${name}: src/${wrong} is gone; name a header that exists")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_probe_${name}_ok
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "probe ${name}: the file without the wrong include does not compile:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_probe_${name}_wrong
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    message(FATAL_ERROR "probe ${name}: including ${wrong} compiled; the layer sees a layer above it")
  endif()
  # GCC's words, then clang's.
  string(REGEX MATCH "${wrong}: No such file or directory|'${wrong}' file not found" missing "${out}")
  if(NOT missing)
    message(FATAL_ERROR "probe ${name}: failed, but not for want of ${wrong}:\n${out}")
  endif()
  message(STATUS "probe ${name}: ${wrong} is out of reach")
endforeach()

file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(source IN LISTS sources)
  file(STRINGS ${source} climbing REGEX "^[ \t]*#[ \t]*include[ \t]*\"\\.\\./")
  if(climbing)
    message(FATAL_ERROR "${source}: ${climbing}: an include climbing out of its layer")
  endif()
endforeach()
file(GLOB layers LIST_DIRECTORIES true ${SOURCE_DIR}/src/*)
foreach(layer IN LISTS layers)
  if(IS_DIRECTORY ${layer})
    file(GLOB inner LIST_DIRECTORIES true ${layer}/*)
    foreach(entry IN LISTS inner)
      if(IS_DIRECTORY ${entry})
        message(FATAL_ERROR "${entry}: a folder inside a layer; a quoted include beside it would find it")
      endif()
    endforeach()
  endif()
endforeach()
message(STATUS "every layer sees only itself and the layers it depends on")
