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
