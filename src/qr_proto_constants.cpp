// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The formats of the access records' text fields.
#include "talven.h"

extern "C" {

// Assignable pointers to constant texts, constant-initialised: nothing runs at load.
constinit const char *DATETIMEFORMAT = "%4u-%2u-%2uT%2u:%2u:%2u";
constinit const char *TIMEFORMAT = "%2u:%2u:%2u";

} // extern "C"
