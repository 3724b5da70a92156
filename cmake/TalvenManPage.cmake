# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Makes the man page talven(1) from the program's own help, so that it lists
# what --help lists: help2man over `talven --help` and `talven --version`, with
# a COMMANDS section holding each subcommand's --help.
#   cmake -DPROGRAM=<talven> -DHELP2MAN=<help2man> -DOUTPUT=<talven.1.gz> -P TalvenManPage.cmake
foreach(_var PROGRAM HELP2MAN OUTPUT)
    if(NOT ${_var})
        message(FATAL_ERROR "TalvenManPage.cmake: ${_var} not given")
    endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE _help RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed")
endif()

# The subcommands: the first word of each line under "Subcommands:".
string(REGEX MATCH "\nSubcommands:\n(([ ]+[^\n]*\n)+)" _ "${_help}")
string(REGEX REPLACE "\n" ";" _lines "${CMAKE_MATCH_1}")
set(_include "[COMMANDS]\n")
foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "^ +([a-z0-9-]+)")
        continue()
    endif()
    set(_command "${CMAKE_MATCH_1}")
    execute_process(COMMAND "${PROGRAM}" ${_command} --help OUTPUT_VARIABLE _text RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "${PROGRAM} ${_command} --help failed")
    endif()
    # roff: backslashes escaped, and no line may start with a control character.
    string(REPLACE "\\" "\\e" _text "${_text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" _text "${_text}")
    string(APPEND _include ".SS \"talven ${_command}\"\n.nf\n${_text}.fi\n")
endforeach()

get_filename_component(_dir "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" _page "${OUTPUT}")
file(WRITE "${_dir}/talven-commands.h2m" "${_include}")
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr
        --name "make and inspect encrypted device codes"
        --include "${_dir}/talven-commands.h2m" --output "${_page}" "${PROGRAM}"
    RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "help2man failed")
endif()
execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${_page}")
endif()
