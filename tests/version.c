// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
/* The header's version macros agree with one another and with the project's
   version (PROJECT_MAJOR, PROJECT_MINOR, PROJECT_PATCH and PROJECT_VERSION_TEXT
   come from the build). */
#include <stdio.h>
#include <string.h>

#include "talven.h"

#define TEXT_(x) #x
#define TEXT(x) TEXT_(x)

int main(void)
{
    const char *joined = TEXT(TALVEN_VERSION_MAJOR) "." TEXT(TALVEN_VERSION_MINOR) "." TEXT(
        TALVEN_VERSION_PATCH);
    int ok = TALVEN_VERSION_MAJOR == PROJECT_MAJOR && TALVEN_VERSION_MINOR == PROJECT_MINOR
        && TALVEN_VERSION_PATCH == PROJECT_PATCH
        && strcmp(TALVEN_VERSION_STRING, PROJECT_VERSION_TEXT) == 0
        && strcmp(TALVEN_VERSION_STRING, joined) == 0;
    printf("header %s (%s), project %s\n", TALVEN_VERSION_STRING, joined, PROJECT_VERSION_TEXT);
    return ok ? 0 : 1;
}
