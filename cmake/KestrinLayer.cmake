# kestrin_layer(NAME [DEPENDS layer...] [LIBS target...])
# Builds src/NAME/*.cpp into the static library kestrin_NAME. Layers only see
# the layers they name, so a dependency pointing the wrong way fails to link.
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
