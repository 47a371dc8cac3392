# libFuzzer targets, included from the top-level CMakeLists.txt when
# ZAVOK_FUZZ is on. The core's own sources (whatever ZAVOK_SOURCES lists) are
# compiled again with coverage instrumentation and the address and
# undefined-behaviour sanitizers, together with the R console stand-in.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZAVOK_FUZZ needs clang++ for libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

set(ZAVOK_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)

add_library(zavok_fuzz_core STATIC ${ZAVOK_SOURCES} tests/cpp/rconsole.cpp)
target_compile_options(zavok_fuzz_core PRIVATE -fsanitize=fuzzer-no-link ${ZAVOK_FUZZ_SANITIZERS})
target_include_directories(zavok_fuzz_core PUBLIC src tests/cpp)
target_include_directories(zavok_fuzz_core SYSTEM PUBLIC ${R_INCLUDE_DIR})
target_compile_definitions(zavok_fuzz_core PUBLIC R_NO_REMAP)
if(OpenMP_CXX_FOUND)
  target_link_libraries(zavok_fuzz_core PUBLIC OpenMP::OpenMP_CXX)
endif()

# One target per fuzz/fuzz_<name>.cpp, as scripts/fuzz.sh expects.
file(GLOB ZAVOK_FUZZ_TARGETS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
     CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(file IN LISTS ZAVOK_FUZZ_TARGETS)
  string(REGEX REPLACE "^fuzz_(.*)\\.cpp$" "\\1" name "${file}")
  add_executable(fuzz_${name} fuzz/${file})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${ZAVOK_FUZZ_SANITIZERS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${ZAVOK_FUZZ_SANITIZERS})
  target_link_libraries(fuzz_${name} PRIVATE zavok_fuzz_core)
endforeach()
