# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Writes INPUT into OUTPUT as the bytes of a C++ array NAME (and NAME's size),
# so that a document ships inside the program.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${NAME}'s source document; do not edit.\n"
    "#include <cstddef>\nnamespace talven_service {\n"
    "extern const char ${NAME}[];\nextern const size_t ${NAME}Size;\n"
    "const char ${NAME}[] = {${bytes} 0};\nconst size_t ${NAME}Size = ${size};\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
