# The libFuzzer build (clang only): every library is compiled with coverage
# instrumentation and the address and undefined-behaviour sanitizers, so a
# fault anywhere under a target stops the run.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KESTRIN_FUZZ needs clang (scripts/fuzz sets it up)")
endif()
add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
