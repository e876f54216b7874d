// Free functions over std::string: case, comparison, trimming, tokens, numbers, hex, globs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Pelion::StringUtil {

// Case folding is ASCII only: "A".."Z" fold to "a".."z"; every other byte compares as it is.
std::string ToLowerAscii(const std::string& s);
// The folded difference of the first differing bytes (as unsigned), else the length
// difference.
int CaseInsensitiveCompare(const std::string& a, const std::string& b);
// The folded difference of the first differing bytes; -1 when a ends first; when b ends
// first, the byte of a at that position (0 when both end together).
int CaseInsensitiveCompare(const char* a, const std::string& b);
bool StartsWithCaseInsensitive(const std::string& s, const char* prefix);

// Exact byte comparison; an empty prefix or suffix matches.
bool StartsWith(const std::string& s, const std::string& prefix);
bool StartsWith(const std::string& s, const char* prefix);
bool EndsWith(const std::string& s, const std::string& suffix);
bool EndsWith(const std::string& s, const char* suffix);
bool EndsWith(const char* s, const char* suffix);

// Without leading and trailing blanks, tabs, newlines, vertical tabs, form feeds and
// carriage returns.
std::string Trim(const std::string& s);

// The counted pieces joined in order, with one allocation.
std::string Concat2(const char* a, size_t aLength, const char* b, size_t bLength);
std::string Concat3(const char* a, size_t aLength, const char* b, size_t bLength, const char* c,
                    size_t cLength);
std::string Concat5(const char* a, size_t aLength, const char* b, size_t bLength, const char* c,
                    size_t cLength, const char* d, size_t dLength, const char* e, size_t eLength);
std::string Concat6(const char* a, size_t aLength, const char* b, size_t bLength, const char* c,
                    size_t cLength, const char* d, size_t dLength, const char* e, size_t eLength,
                    const char* f, size_t fLength);

// Replaces out with the non-empty pieces of s between any of the delimiter bytes; returns
// their number. The second form splits at blanks, carriage returns, newlines, tabs and form
// feeds.
size_t Tokenize(const std::string& s, std::vector<std::string>& out, const std::string& delimiters);
size_t Tokenize(const std::string& s, std::vector<std::string>& out);

// Replaces out with the words of a command line (blanks and tabs separate, quotes group, a
// backslash escapes).
void SplitArguments(const std::string& s, std::vector<std::string>& out);

// Number parsers: NumberFormatException for bad syntax, NumberRangeException (a kind of
// NumberFormatException) for a value out of the type's range.
//
// An optional sign, then decimal digits only (no blanks); empty text or a lone sign gives 0.
int64_t ToInt64(const std::string& s);
// Leading white space and a sign are accepted, trailing blanks, tabs, newlines and carriage
// returns too; empty or white-space-only text gives 0.
int32_t ToInt32(const std::string& s);
// As ToInt32; a negative value wraps modulo 2^32 as the C library's strtoul does on 32 bits.
uint32_t ToUInt32(const std::string& s);
int16_t ToInt16(const std::string& s);
int8_t ToInt8(const std::string& s);
// The whole text in decimal or exponent form, or "nan", "nan(...)", "inf", "infinity" in
// any case, with an optional sign.
double ToDouble(const std::string& s);
float ToFloat(const std::string& s);

// Two lower-case hexadecimal digits per byte, high half first.
std::string HexEncode(const std::vector<unsigned char>& bytes);
// Pairs of hexadecimal digits in either case; white space is skipped anywhere. Throws
// NumberFormatException "Invalid hex digit" or "Odd number of hex digits"; out then holds
// the bytes decoded before the error.
void HexDecode(const std::string& s, std::vector<unsigned char>& out);

// An anchored regular expression for a file-name pattern: "*" and "?" are wildcards,
// "[...]" a class, "{a,b}" alternatives, a backslash protects the next special byte,
// characters special to regular expressions stand for themselves and "/" is dropped.
std::string GlobToRegex(const std::string& pattern);

} // namespace Pelion::StringUtil
