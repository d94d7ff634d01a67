# One interface target carries the language standard, warnings and defines
# for every target of the project.
add_library(kestrin_common INTERFACE)
target_compile_features(kestrin_common INTERFACE cxx_std_20)
target_compile_options(kestrin_common INTERFACE
  -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  $<$<BOOL:${KESTRIN_WERROR}>:-Werror>
  # GCC 12 reports -Wrestrict falsely inside std::string at -O2 and above
  # ("literal" + std::string&&, GCC bug 105651).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
target_compile_definitions(kestrin_common INTERFACE
  PCRE2_CODE_UNIT_WIDTH=8
  KESTRIN_VERSION="${PROJECT_VERSION}"
  $<$<BOOL:${KESTRIN_TEST_HOOKS}>:KESTRIN_TEST_HOOKS>)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
