# Warnings as errors and the hardening flags of the shipped binaries, applied to
# every target of the project.
function(talven_apply_flags target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror
        # Not on Windows: MinGW's stack protector library seeds its guard from a
        # constructor that calls the crypto API while the DLL is being loaded.
        $<$<NOT:$<PLATFORM_ID:Windows>>:-fstack-protector-strong>)
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
        target_compile_options(${target} PRIVATE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    endif()
    if(WIN32)
        # The C and C++ runtimes linked in, so that a binary imports only the
        # system DLLs and the C runtime (-static-libgcc -static-libstdc++ alone
        # still import the thread library's DLL); ASLR, high-entropy VA and NX.
        target_link_options(${target} PRIVATE -static
            "LINKER:--dynamicbase" "LINKER:--high-entropy-va" "LINKER:--nxcompat")
    else()
        target_link_options(${target} PRIVATE
            "LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack" "LINKER:--as-needed")
    endif()
endfunction()
