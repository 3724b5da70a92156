#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The shell completion that the companion writes for itself: bash completes its
# commands and each command's options, leaves an option's value to the shell's
# file names, offers every command of the help and no hidden one; zsh reads
# its script (skipped where zsh is not installed).
#   cli_completion.sh PATH_TO_TALVEN
set -uo pipefail
source "$(dirname "$0")/check.sh"
cli=$1

script=$("$cli" completion bash) || { echo "FAIL talven completion bash"; exit 1; }
eval "$script"

# complete WORD...: what the completion offers for the last word, one a line, sorted.
complete_words() {
    COMP_WORDS=(talven "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _talven
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# words typed | wanted (one line each, sorted; empty: nothing, the shell's file names)
while IFS='|' read -r words want; do
    read -ra w <<<"$words"
    [[ $words == *' ' ]] && w+=("")
    got=$(complete_words "${w[@]}" | paste -sd' ')
    check "bash: talven ${words}<TAB> -> '${want}' (got '${got}')" test "$got" = "$want"
done <<'CASES'
ba|batch
batch --ima|--images
batch --sheet x.pdf --ca|--caption
--ver|--version
id4 --key-f|--key-file
inspect -|--clear-keys --default-key --help --json --key --key-file --pkcs11-module --verbose -h -k -v
batch -k |
batch --images |
batch codes.csv |
comp|
CASES

# Every command that the help lists is offered, and nothing else.
helped=$("$cli" --help | sed -n '/^Subcommands:/,/^$/ s/^  \([a-z0-9-]*\)  .*/\1/p' | sort | paste -sd' ')
offered=$(complete_words "" | paste -sd' ')
check "bash: the commands of the help ($helped)" test "$helped" = "$offered"

check "talven completion fish is refused" test "$("$cli" completion fish >/dev/null 2>&1; echo $?)" = 2

if command -v zsh >/dev/null; then
    z=$(mktemp)
    "$cli" completion zsh >"$z"
    check "zsh: the script parses" zsh -n "$z"
    check "zsh: #compdef first" test "$(head -n1 "$z")" = "#compdef talven"
    # What the script hands to zsh's completion functions once its quoting is
    # undone: those functions stand in here, printing their entries one a line.
    zsh_entries() { # STATE WORD...
        zsh -f -c '
            _arguments() { if [[ $1 == -C ]]; then state=$stub_state; return 0; fi; print -rl -- "$@"; }
            _describe() { print -rl -- "${(@P)${@[-1]}}"; }
            stub_state=$2; words=("${@[3,-1]}"); source "$1"' zsh "$z" "$@"
    }
    commands=$(zsh_entries command talven)
    check "zsh: the commands with their descriptions" \
        grep -qx 'batch:codes for every row of a CSV or JSON Lines file' <<<"$commands"
    check "zsh: no hidden command" test -z "$(grep '^completion:' <<<"$commands")"
    entries=$(zsh_entries argument batch)
    for want in '(-k --key-file)-k[' '(-k --key-file)--key-file[' '--images[' '--keep-going[' '*:file:_files'; do
        check "zsh: batch offers $want" grep -qF -- "$want" <<<"$entries"
    done
    check "zsh: --images takes a folder name" grep -qE -- '^--images\[.*\]:DIR:_files$' <<<"$entries"
    rm -f "$z"
else
    echo "skip zsh: not installed"
fi

[[ $failures -eq 0 ]] || { echo "$failures failed"; exit 1; }
