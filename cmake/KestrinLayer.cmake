# No target has all of src/ on its include path. Each directory of src/ is
# seen through one of its own, build/layers/NAME, which holds nothing but the
# link NAME -> src/NAME: "NAME/x.h" is found there and nothing else is. A
# target sees the layers it links, so an include that points the wrong way
# fails to compile. (A quoted include is looked up first beside the file that
# has it, src/NAME or build/layers/NAME/NAME; no layer holds a folder named
# after another, and tests/layers checks that none climbs out with "../".)
function(kestrin_layer_includes target scope name)
  set(dir ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${dir}/${name} SYMBOLIC)
  target_include_directories(${target} ${scope} ${dir})
endfunction()

# kestrin_layer(NAME [DEPENDS layer...] [LIBS target...])
# Builds src/NAME/*.cpp into the static library kestrin_NAME. A layer sees
# its own headers and those of the layers it names (and theirs), no others.
function(kestrin_layer name)
  cmake_parse_arguments(L "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target kestrin_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  kestrin_layer_includes(${target} ${scope} ${name})
  target_link_libraries(${target} ${scope} kestrin_common)
  foreach(dep IN LISTS L_DEPENDS)
    target_link_libraries(${target} ${scope} kestrin_${dep})
  endforeach()
  if(L_LIBS)
    target_link_libraries(${target} ${scope} ${L_LIBS})
  endif()
endfunction()

# kestrin_test(NAME [LIBS target...]): tests/NAME/*.cpp into one GoogleTest
# binary test_NAME, each test registered with CTest on its own.
function(kestrin_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE kestrin_common kestrin_test_support
    ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
