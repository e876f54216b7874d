// Token and number parsing.
#pragma once

#include <cstdint>

// Skips delimiters from str[*index]; returns the token up to the next delimiter or the end as
// a new string (null at the end of the string) and leaves *index on the character after it.
char* StrUtil_GetNextToken(unsigned int* index, const char* str, const char* delimiters);

// Decimal number at *str (strtoul rules, 32-bit range). On success stores it and moves *str
// past the digits.
bool StrUtil_StrToUint(uint32_t* out, const char** str);
