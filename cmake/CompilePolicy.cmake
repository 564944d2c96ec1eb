# The one place that decides how every target of the project is compiled.
# Targets link `compile_policy`; nobody edits global flags.

option(DOORLOCK_WERROR "Treat warnings as errors" OFF)
set(DOORLOCK_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined | thread | empty")

add_library(compile_policy INTERFACE)
target_compile_features(compile_policy INTERFACE cxx_std_20)
target_compile_options(compile_policy INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
    $<$<BOOL:${DOORLOCK_WERROR}>:-Werror>)

if(DOORLOCK_SANITIZE)
    target_compile_options(compile_policy INTERFACE
        -fsanitize=${DOORLOCK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(compile_policy INTERFACE -fsanitize=${DOORLOCK_SANITIZE})
    if(DOORLOCK_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # asio's headers use std::atomic_thread_fence, which ThreadSanitizer does not model;
        # gcc warns about every use. Our own code uses no fences.
        target_compile_options(compile_policy INTERFACE -Wno-tsan)
    endif()
endif()

if(WIN32)
    # The station for Windows: Windows 7 and later, the standalone asio, and the MinGW runtime
    # linked in, so that the programs need only the system's own DLLs.
    target_compile_definitions(compile_policy INTERFACE
        _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE ASIO_STANDALONE)
    target_link_options(compile_policy INTERFACE -static $<$<CONFIG:Release>:-s>)
    # MinGW's GCC 12 warns about overlapping copies inside std::string concatenation that cannot
    # overlap (GCC bug 105329), from the standard library's own headers.
    target_compile_options(compile_policy INTERFACE -Wno-restrict)
endif()
