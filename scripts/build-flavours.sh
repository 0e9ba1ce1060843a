# The two build flavours' CMake arguments, shared by test.sh, bench.sh and
# run.sh so that every script configures a build folder the same way (and
# ccache serves one script's objects to the other).
# Sourced, not run.

# -g1 keeps file and line numbers for stack traces and debuggers at about two
# thirds of the compile time of full debug information. The sanitizer flavour
# compiles with -Og: measured on this machine kind (user CPU, GCC 12, ASan +
# UBSan) core/net/WebSocket.cpp takes 142 s instead of 278 s at -O1, and a
# connection test 20 s instead of 29 s; reports keep their file and line.
release_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -Og" -DVANTOREL_SANITIZE=ON -DVANTOREL_BENCH=OFF)
