# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Makes the man page talven(1) from the program's own help, so that it lists
# what --help lists: help2man over `talven --help` and `talven --version`, with
# a COMMANDS section holding each subcommand's --help and an EXAMPLES section.
# The version line is the program's first --version line only: the page names
# no build's default key.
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
    # A subcommand's line: two blanks, its name, then blanks before its text
    # (the texts themselves may hold semicolons, which split the list too).
    if(NOT _line MATCHES "^  ([a-z0-9-]+)  ")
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

string(APPEND _include [=[
[EXAMPLES]
Make a key file, then a 4-byte identifier code as a QR code on the terminal:
.PP
.nf
talven keygen site.key
talven id4 7 \-\-key\-file site.key \-\-format qr
.fi
.PP
Read a code back as a device would, the code coming from standard input:
.PP
.nf
talven id4 7 \-k site.key | talven inspect \- \-k site.key
.fi
.PP
Code every row of a spreadsheet's CSV export, with one PNG image per row named
after its door column, and a file of the rows that were refused:
.PP
.nf
talven batch codes.csv \-k site.key \-\-output coded.csv \-\-rejects rejects.csv \\
    \-\-images qr \-\-name\-column door
.fi
.PP
An access code for a window of days and hours:
.PP
.nf
talven access \-\-ident 7 \-\-datetime1 2024\-03\-01T08:00:00 \-\-datetime2 2024\-12\-31T23:59:59 \\
    \-\-time1 08:00:00 \-\-time2 18:30:00 \-k site.key
.fi
]=])

execute_process(COMMAND "${PROGRAM}" --version OUTPUT_VARIABLE _version RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _version MATCHES "^([^\n]+)")
    message(FATAL_ERROR "${PROGRAM} --version failed")
endif()
set(_version "${CMAKE_MATCH_1}")

get_filename_component(_dir "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" _page "${OUTPUT}")
file(WRITE "${_dir}/talven-commands.h2m" "${_include}")
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr
        --name "make and inspect encrypted device codes"
        --version-string "${_version}"
        --include "${_dir}/talven-commands.h2m" --output "${_page}" "${PROGRAM}"
    RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "help2man failed")
endif()
execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${_page}")
endif()
