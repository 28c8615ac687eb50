# Compiler flags of the fuzz build, included before the library is defined so that every
# object of vyn_core is instrumented for coverage and the sanitizers.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VYN_FUZZ needs clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++-16")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  # libstdc++ 12 offers std::expected only to compilers that announce the C++20 concepts
  # revision that clang implements from 16 on (while still announcing the older one).
  message(FATAL_ERROR "VYN_FUZZ needs clang 16 or later for std::expected with libstdc++")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=all -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
