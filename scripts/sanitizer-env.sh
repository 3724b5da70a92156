# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Sourced by the analysis scripts: sanitizer settings that make every finding
# fatal, and the symbolizer for readable reports.
export PATH="/usr/lib/llvm-14/bin:$PATH"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1"
