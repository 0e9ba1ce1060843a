# The fuzz build (-DVANTOREL_FUZZ=ON, clang only; scripts/fuzz.sh): the
# libraries that parse untrusted input (vantorel_core, vantorel_signin,
# vantorel_server) compiled with libFuzzer's coverage hooks and ASan + UBSan,
# and one libFuzzer program per input from tests/fuzz/. Nothing else of the
# tree (Qt, capture, tests, benchmarks) is configured.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VANTOREL_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-19)")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)

add_subdirectory(core)
add_subdirectory(app/signin)
add_subdirectory(server)
add_subdirectory(tests/fuzz)
