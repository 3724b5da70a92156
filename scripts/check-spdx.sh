#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Fails on a source, build or script file of the tree (tracked, or new and not
# ignored) without the licence line "SPDX-License-Identifier: Apache-2.0" in
# its first five lines. Data and documents (Markdown, JSON, corpora, tables, the
# Debian files whose formats have no comments) are not checked.
source "$(dirname "$0")/common.sh"

missing=()
checked=0
while IFS= read -r -d '' f; do
    [[ -f $f && ! -L $f ]] || continue
    case $f in
        cmake/debian/*) continue ;;
        CMakeLists.txt | */CMakeLists.txt) ;;
        *.c | *.h | *.cpp | *.hpp | *.cc | *.py | *.sh | *.cmake | *.in | *.toml | *.exports) ;;
        *.md | *.json | *.jsonl | *.csv | *.tsv | *.txt | *.typed | */corpus/* | LICENSE | .gitignore | */.gitignore) continue ;;
        *) head -c 2 "$f" | grep -q '^#!' || continue ;; # a script without an extension
    esac
    checked=$((checked + 1))
    head -n 5 "$f" | grep -q 'SPDX-License-Identifier: Apache-2\.0' || missing+=("$f")
done < <(git ls-files -z --cached --others --exclude-standard)

if [[ ${#missing[@]} -gt 0 ]]; then
    echo "check-spdx: no 'SPDX-License-Identifier: Apache-2.0' line at the top of:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
echo "check-spdx: all $checked source, build and script files carry the SPDX line"
