# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The opening that the scripts share; sourced, never run:
#   source "$(dirname "$0")/common.sh"
# Strict mode, and the project's root as the working folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[1]}")/.."

# configure DIR [CMAKE ARGUMENTS...]: configures the project in DIR with Ninja,
# printing only warnings, errors and the notes on skipped parts.
configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" | awk '!/^-- / || /not built/'
}
