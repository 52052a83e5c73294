// SPDX-License-Identifier: MIT
/*
 * Forced into cJSON's Windows build. cJSON decides between 15 and 17 digits for a number by
 * reading the 15-digit text back with sscanf("%lg"); MinGW's sscanf is off by one unit in the
 * last place for some texts, where its strtod is exact, so without this a few numbers would
 * print with more digits than on Linux.
 */
#include <stdio.h>
#include <stdlib.h>

static inline int corvel_cjson_read_double(const char* text, const char* format, double* value) {
    char* end;
    (void)format; /* cJSON's only use is "%lg" */
    *value = strtod(text, &end);
    return end != text;
}
#define sscanf corvel_cjson_read_double
