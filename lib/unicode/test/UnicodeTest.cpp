// Tests of the Unicode string module: encodings, buffer conversion and code-point operations.
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/unicode/unicode.h"
#include "lib/unicode/unicodeEncodingTable.h"
#include "testsupport/BaseLogCapture.h"

namespace {

// Checks the Unicode module through its public functions and its encoding table, comparing results
// byte for byte. Most tests walk a local table of cases, with SCOPED_TRACE naming the row that
// failed. Strings returned in malloc memory usually go through Take, which copies and frees them
// in one step. Inputs that must stop the process run under UnicodeDeathTest, where a child process
// has to die from SIGABRT and leave matching text on stderr.
const auto kAborted = testing::KilledBySignal(SIGABRT);

// A null becomes the text "(null)", since building a std::string from a null pointer is undefined.
// The copy ends at the first zero byte, so results with embedded zeros, such as UTF-16, must be
// compared with an explicit length instead.
std::string Take(char* s) {
   std::string copy = s == nullptr ? "(null)" : s;
   free(s);
   return copy;
}

class UnicodeDeathTest : public testing::Test {
protected:
   // In the threadsafe style the child re-executes the test binary up to the death statement
   // instead of only forking, so it does not inherit the state of threads running in the parent.
   void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(UnicodeLookup, NamesAliasesCodePagesAndNormalForms) {
   struct Case {
      const char* name;
      StringEncoding want;
      // Separates the two ways to get STRING_ENCODING_UNKNOWN: a set that is known but
      // unsupported, like GB18030, is refused silently, while a name without a match, like
      // "windows-99999", also writes a log line.
      bool logged;
   } cases[] = {
       {"windows-1252", 35, false},
       {"Windows-65001", 0, false},
       {"windows-950", 22, false}, // first row with that code page
       {"windows-949", 318, false},
       {"windows-54936", STRING_ENCODING_UNKNOWN, false}, // known but unsupported
       {"Latin-1", 8, false},                             // normalised to the alias latin1
       {"ANSI_X3.4-1968", 7, false},
       {"utf8", 0, false},
       {"UTF-8", 0, false},
       {"ASMO-708", 13, false},
       {"ISO-2022-JP", 29, false},
       {"csISO2022JP", 293, false},
       {"ISO-8859-8-I", 107, false},
       {"iso-8859-8-i", STRING_ENCODING_UNKNOWN, false}, // its own, unsupported row
       {"EUC-KR", 62, false},
       {"GB18030", STRING_ENCODING_UNKNOWN, false},
       {"windows-abc", STRING_ENCODING_UNKNOWN, true},
       {"windows-99999", STRING_ENCODING_UNKNOWN, true},
       {"windows-", STRING_ENCODING_UNKNOWN, true},
       {"no such set", STRING_ENCODING_UNKNOWN, true},
   };
   // Has to exist before the first lookup, or the messages of that lookup would be missed.
   KelTest::BaseLogCapture log;
   // Both passes expect the same log text, so an unmatched name must be reported again when it is
   // asked for a second time.
   for (int pass = 0; pass < 2; pass++) { // the second pass answers from the cache
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         EXPECT_EQ(UnicodeIANALookup(c.name), c.want);
         std::string wantLog = c.logged ? std::string("UnicodeIANALookup: Did not find an IANA "
                                                      "match for encoding \"") +
                                              c.name + "\"\n"
                                        : "";
         // The comparison is exact and runs after each lookup, so it relies on TakeText handing
         // over only what was logged since the previous call. An unexpected message fails a row
         // just as a missing one does.
         EXPECT_EQ(log.TakeText(), wantLog);
      }
   }
}

// Eight threads do 200 rounds over six names, and thread t starts at name t % 6. The first lookups
// thus hit different names at once, while threads 0 and 6 compete for the same one.
TEST(UnicodeLookup, ConcurrentLookupsAgree) {
   const char* names[] = {"latin1", "Latin-1", "windows-1251", "utf-16le", "IBM850", "SJIS"};
   const StringEncoding want[] = {8, 8, 34, 1, 157, 27};
   std::vector<std::thread> threads;
   // One counter per thread, in a vector that is not resized while they run, so the threads need
   // no lock for their results.
   std::vector<int> mismatches(8, 0);
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([&, t] {
         for (int round = 0; round < 200; round++) {
            for (size_t i = 0; i < 6; i++) {
               // Name and expected value use the same rotated index: t = 3 and i = 5 give 8 % 6 =
               // 2, which is "windows-1251" and 34. A mismatch adds 1.
               mismatches[t] += UnicodeIANALookup(names[(i + t) % 6]) != want[(i + t) % 6];
            }
         }
      });
   }
   // The counters may be read only after every thread has been joined.
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// The test's own list of supported identifiers, as inclusive ranges. Anything in a gap is
// unsupported: 28 lies between {27, 27} and {29, 29}, so looking up its name must give
// STRING_ENCODING_UNKNOWN. A change in the supported sets has to be repeated here.
bool IsSupported(StringEncoding e) {
   const int ranges[][2] = {{0, 20},    {22, 22},   {24, 24},   {27, 27},   {29, 29},   {33, 41},
                            {56, 56},   {62, 62},   {103, 104}, {106, 107}, {133, 134}, {144, 147},
                            {157, 157}, {159, 159}, {170, 170}, {188, 188}, {191, 191}, {193, 193},
                            {231, 233}, {235, 235}, {253, 253}, {256, 257}, {293, 293}, {305, 314},
                            {316, 316}, {318, 321}, {323, 323}};
   for (const auto& range : ranges) {
      if (e >= range[0] && e <= range[1]) {
         return true;
      }
   }
   return false;
}

TEST(UnicodeTable, EveryPreferredNameLooksUpItsOwnRow) {
   // Asserted rather than expected, because the row loop below takes its bound from this count.
   ASSERT_EQ(unicodeEncodingRowCount, 325u);
   for (StringEncoding e = 0; e <= UNICODE_LAST_ENCODING; e++) {
      SCOPED_TRACE(e);
      const char* name = Unicode_EncodingEnumToName(e);
      // The second ISO-2022-JP row shares its name with identifier 29.
      StringEncoding owner = e == 294 ? 29 : e;
      // For 294 the owner is 29, which is supported, so the lookup must return 29. An unsupported
      // identifier still has a preferred name, but looking that name up gives
      // STRING_ENCODING_UNKNOWN.
      EXPECT_EQ(UnicodeIANALookup(name), IsSupported(owner) ? owner : STRING_ENCODING_UNKNOWN);
   }
   EXPECT_STREQ(Unicode_EncodingEnumToName(13), "ISO-8859-6");
   EXPECT_STREQ(Unicode_EncodingEnumToName(7), "ASCII");
   EXPECT_STREQ(Unicode_EncodingEnumToName(28), "EUC-JP");
   EXPECT_STREQ(Unicode_EncodingEnumToName(323), "ibm-874");
   // There is one row more than there are identifiers, because 13 takes up two rows. Rows 0 to 13
   // carry their own index and later rows one less: row 14 is 13 again, and row 324 is 323.
   for (size_t row = 0; row < unicodeEncodingRowCount; row++) {
      EXPECT_EQ(unicodeEncodingRows[row].encoding,
                static_cast<StringEncoding>(row <= 13 ? row : row - 1));
   }
}

// Table names are passed straight to iconv, so a spelling iconv does not know would make the
// conversion fail. The list covers only part of what IsSupported accepts; 103, for example, is not
// in it.
TEST(UnicodeTable, CommonSetsOpenInIconv) {
   const StringEncoding encodings[] = {0,   1,   2,   3,   4,   5,   6,   7,   8,  9,  10,  11,
                                       12,  13,  14,  15,  16,  17,  18,  19,  20, 22, 24,  27,
                                       29,  33,  34,  35,  36,  37,  38,  39,  40, 41, 145, 157,
                                       159, 170, 188, 191, 193, 232, 233, 253, 293};
   for (StringEncoding e : encodings) {
      const char* name = Unicode_EncodingEnumToName(e);
      SCOPED_TRACE(name);
      // The target comes first in iconv_open, so this opens the direction from the named set to
      // UTF-8.
      iconv_t cd = iconv_open("UTF-8", name);
      EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
      // The value -1 reports failure and is not a descriptor, so it must not be closed.
      if (cd != reinterpret_cast<iconv_t>(-1)) {
         iconv_close(cd);
      }
   }
}

// Covers both edges of the valid range: 0 and 323 are in, while 324 and the two negative special
// values are out.
TEST(UnicodeTable, ValidityOfIdentifiers) {
   EXPECT_FALSE(Unicode_IsEncodingValid(STRING_ENCODING_UNKNOWN));
   EXPECT_FALSE(Unicode_IsEncodingValid(STRING_ENCODING_DEFAULT));
   EXPECT_TRUE(Unicode_IsEncodingValid(0));
   EXPECT_TRUE(Unicode_IsEncodingValid(323));
   EXPECT_FALSE(Unicode_IsEncodingValid(324));
   EXPECT_EQ(Unicode_ResolveEncoding(35), 35);
   // The current encoding depends on the environment of the run, so the two functions are compared
   // with each other and not with a fixed number.
   EXPECT_EQ(Unicode_ResolveEncoding(STRING_ENCODING_DEFAULT), Unicode_GetCurrentEncoding());
}

// 324 is the first identifier past the table. The pattern is anchored at both ends, so the log
// line must open the output and the stop message must close it; only the source path and line
// number are left open.
TEST_F(UnicodeDeathTest, UnknownEncodingHasNoName) {
   EXPECT_EXIT(
       {
          KelTest::CopyBaseLogToStderr();
          Unicode_EncodingEnumToName(324);
       },
       kAborted, "^Unicode_EncodingEnumToName: Unknown encoding 324\\.\nNOT_REACHED .*:[0-9]+\n$");
}

TEST(UnicodeBuffer, AllocWithLengthConvertsLeniently) {
   EXPECT_EQ(Take(Unicode_AllocWithLength("caf\xE9", 4, STRING_ENCODING_ISO_8859_1)),
             "caf\xC3\xA9");
   // The literal is split after \xFF because a hexadecimal escape takes in every hex digit that
   // follows, and c and d are such digits.
   EXPECT_EQ(Take(Unicode_AllocWithLength("ab\xFF"
                                          "cd",
                                          5, STRING_ENCODING_UTF8)),
             "ab");
   // With -1 the length is found in two-byte units: 41 00 and AC 20 are kept and 00 00 ends the
   // text, giving 4 bytes. The zero high byte of A does not end it.
   EXPECT_EQ(Take(Unicode_AllocWithLength("A\0\xAC\x20\0\0", -1, STRING_ENCODING_UTF16_LE)),
             "A\xE2\x82\xAC");
   EXPECT_EQ(Take(Unicode_AllocWithLength("\x80", -1, STRING_ENCODING_WINDOWS_1252)),
             "\xE2\x82\xAC");
   EXPECT_EQ(Unicode_AllocWithLength(nullptr, 3, STRING_ENCODING_UTF8), nullptr);
   // The bytes that were converted above by cutting them off at \xFF still count as invalid here,
   // since this check does not share that leniency.
   EXPECT_FALSE(Unicode_IsBufferValid("ab\xFF"
                                      "cd",
                                      5, STRING_ENCODING_UTF8));
}

// The three bytes are one whole unit, 41 00, and a lone 5C. The log shows them escaped as
// A\x00\x5C. Each backslash expected there takes four in the pattern, because the C++ literal and
// the regular expression each halve them.
TEST_F(UnicodeDeathTest, AllocWithLengthStopsOnAFailedConversion) {
   // Half a UTF-16 unit cannot be converted even leniently.
   EXPECT_EXIT(
       {
          KelTest::CopyBaseLogToStderr();
          Unicode_AllocWithLength("A\0\\", 3, STRING_ENCODING_UTF16_LE);
       },
       kAborted,
       "^Unicode_AllocWithLength: Couldn't convert invalid buffer \\[A\\\\x00\\\\x5C\\] from "
       "UTF-16LE to Unicode\\.\nPANIC .*:[0-9]+\n$");
}

// Shared by two tests that read it differently. For GetAllocBytesWithLength, in is UTF-8 text and
// out the expected bytes; for IsBufferValid, in is raw data in the given encoding and out stays
// unused.
struct BytesCase {
   StringEncoding encoding;
   const char* in;
   ssize_t length;
   bool ok;
   std::string out;
};

// Text that does not fit the target gives null and no partial result: the euro sign is absent from
// ISO-8859-1, so "5" followed by it fails as a whole. A length of 2 turns "abc" into "ab".
TEST(UnicodeBuffer, GetAllocBytesWithLength) {
   const BytesCase cases[] = {
       {STRING_ENCODING_UTF16_LE, "A\xE2\x82\xAC", -1, true, std::string("A\0\xAC\x20", 4)},
       {STRING_ENCODING_US_ASCII, "abc", -1, true, "abc"},
       {STRING_ENCODING_US_ASCII, "ab\xC3\xA9", -1, false, ""},
       {STRING_ENCODING_UTF8, "abc", 2, true, "ab"},
       {STRING_ENCODING_ISO_8859_1, "\xC3\xA9t\xC3\xA9", -1, true, "\xE9t\xE9"},
       {STRING_ENCODING_ISO_8859_1, "5\xE2\x82\xAC", -1, false, ""},
       {STRING_ENCODING_UTF32_BE, "A", -1, true, std::string("\0\0\0A", 4)},
   };
   for (const BytesCase& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
      // Starts at a value no row expects, so a successful call that fails to store the length is
      // noticed.
      size_t length = 999;
      char* bytes = Unicode_GetAllocBytesWithLength(c.in, c.encoding, c.length, &length);
      ASSERT_EQ(bytes != nullptr, c.ok);
      if (bytes != nullptr) {
         EXPECT_EQ(std::string(bytes, length), c.out);
         // The terminator lies outside the returned length. Four zero bytes are required after
         // converted text, enough for a unit of any width, but UTF-8 and US-ASCII results are
         // plain copies with a single NUL, where comparing four bytes would read past the
         // allocation.
         EXPECT_EQ(
             memcmp(bytes + length, "\0\0\0\0",
                    c.encoding == STRING_ENCODING_UTF8 || c.encoding == STRING_ENCODING_US_ASCII
                        ? 1
                        : 4),
             0);
         free(bytes);
      }
   }
   EXPECT_EQ(Take(Unicode_GetAllocBytes("x\xC3\xA9", STRING_ENCODING_ISO_8859_1)), "x\xE9");
   EXPECT_EQ(Unicode_GetAllocBytes(nullptr, STRING_ENCODING_UTF8), nullptr);
}

// UTF-16LE has its own conversion path, where bad input stops the process instead of returning
// null.
TEST_F(UnicodeDeathTest, Utf16leBytesOfInvalidUtf8Stop) {
   EXPECT_EXIT(Unicode_GetAllocBytes("a\xFF", STRING_ENCODING_UTF16_LE), kAborted,
               "^NOT_IMPLEMENTED .*:[0-9]+\n$");
}

// The explicit length decides what is judged: "ab\xC3\xA9" cut to 3 bytes ends inside a sequence
// and fails, while "ab\x80" cut to 2 leaves the high byte out and passes. In UTF-16LE, 3 bytes
// hold half a unit, and 00 DC is a low surrogate without its partner.
TEST(UnicodeBuffer, IsBufferValid) {
   const BytesCase cases[] = {
       {STRING_ENCODING_UTF8, "caf\xC3\xA9", -1, true, ""},
       {STRING_ENCODING_UTF8, "caf\xC3", -1, false, ""},
       {STRING_ENCODING_UTF8, "ab\xC3\xA9", 3, false, ""},
       {STRING_ENCODING_US_ASCII, "abc", -1, true, ""},
       {STRING_ENCODING_US_ASCII, "ab\x80", -1, false, ""},
       {STRING_ENCODING_US_ASCII, "ab\x80", 2, true, ""},
       {STRING_ENCODING_ISO_8859_1, "\xFF\x80", -1, true, ""},
       {STRING_ENCODING_UTF16_LE, "A\0B", 3, false, ""},
       {STRING_ENCODING_UTF16_LE, "A\0B\0\0\0", -1, true, ""},
       {STRING_ENCODING_UTF16_LE, "\0\xDC\0\0", -1, false, ""},
   };
   for (const BytesCase& c : cases) {
      // The trace text ends at the first zero byte, so UTF-16 rows appear shortened; the one
      // starting with \0 appears empty.
      SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
      EXPECT_EQ(Unicode_IsBufferValid(c.in, c.length, c.encoding), c.ok);
   }
   EXPECT_TRUE(Unicode_IsBufferValid(nullptr, 5, STRING_ENCODING_UTF8));
}

TEST(UnicodeBuffer, LengthInBytesStopsAtTheFirstZeroUnit) {
   EXPECT_EQ(Unicode_LengthInBytes("abc", STRING_ENCODING_UTF8), 3u);
   EXPECT_EQ(Unicode_LengthInBytes("a\0b\0\0\0", STRING_ENCODING_UTF16_LE), 4u);
   EXPECT_EQ(Unicode_LengthInBytes("\0A\0\0", STRING_ENCODING_UTF16_BE), 2u);
   EXPECT_EQ(Unicode_LengthInBytes("A\0\0\0\0\0\0\0", STRING_ENCODING_UTF32_LE), 4u);
   // Machine order makes no difference here, since the scan only asks whether all four bytes of a
   // unit are zero.
   EXPECT_EQ(Unicode_LengthInBytes("\0\0\0A\0\0\0\0", STRING_ENCODING_UTF32), 4u);
}

// Checks the edges of the plain range: space and 0x7E stay, while 0x1F and 0x7F are escaped.
// Escaping goes byte by byte even for UTF-16, so the zero half of each unit shows up as \x00.
TEST(UnicodeBuffer, EscapeBufferMarksControlBackslashAndHighBytes) {
   EXPECT_EQ(Take(Unicode_EscapeBuffer("A\x5C\xC3", 3, STRING_ENCODING_UTF8)), "A\\x5C\\xC3");
   EXPECT_EQ(Take(Unicode_EscapeBuffer("\x01\x1F \x7E\x7F", -1, STRING_ENCODING_UTF8)),
             "\\x01\\x1F \x7E\\x7F");
   EXPECT_EQ(Take(Unicode_EscapeBuffer("A\0B\0\0\0", -1, STRING_ENCODING_UTF16_LE)),
             "A\\x00B\\x00");
}

// A five-character string: a, e acute, euro, b, grinning face.
const char kFive[] = "a\xC3\xA9\xE2\x82\xAC"
                     "b\xF0\x9F\x98\x80";

// Bad positions are tolerated here: a start of -1 or 6 gives the empty string, and length 10 from
// index 3 runs to the end. Code points 1 and 2 together take up five bytes.
TEST(UnicodeOperations, SubstrCountsCodePoints) {
   struct Case {
      ssize_t start;
      ssize_t length;
      const char* want;
   } cases[] = {
       {3, 10, "b\xF0\x9F\x98\x80"},   {-1, 2, ""},    {6, 1, ""},
       {1, 2, "\xC3\xA9\xE2\x82\xAC"}, {0, -1, kFive}, {2, 0, ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.start << "," << c.length);
      EXPECT_EQ(Take(Unicode_Substr(kFive, c.start, c.length)), c.want);
   }
   EXPECT_EQ(Unicode_LengthInCodePoints(kFive), 5);
}

// C0 80 is an overlong form of zero and not valid UTF-8. The call stops although the requested
// range holds only the "a", so the whole string has to be valid.
TEST_F(UnicodeDeathTest, SubstrOfInvalidUtf8Stops) {
   EXPECT_EXIT(Unicode_Substr("a\xC0\x80", 0, 1), kAborted,
               "^Unicode_Substr: invalid UTF8 string @ [0-9A-F]+\n$");
}

// Results are indices into the whole string, not into the range. With range {0, 4} the last match
// is 2, because the one at 4 lies outside. An empty search text matches at the start of the range
// in both directions, and a start equal to the length is still allowed.
TEST(UnicodeOperations, FindFirstAndLastInRange) {
   const char* text = "\xC3\xA9x\xC3\xA9x\xC3\xA9"; // éxéxé
   struct Case {
      ssize_t start, length;
      const char* find;
      ssize_t findStart, findLength;
      ssize_t first, last;
   } cases[] = {
       {0, -1, "\xC3\xA9", 0, -1, 0, 4},   {1, -1, "\xC3\xA9", 0, -1, 2, 4},
       {0, 4, "\xC3\xA9", 0, -1, 0, 2},    {0, -1, "x\xC3\xA9", 0, -1, 1, 3},
       {0, -1, "ax\xC3\xA9y", 1, 2, 1, 3}, {0, -1, "y", 0, -1, -1, -1},
       {2, 1, "\xC3\xA9x", 0, -1, -1, -1}, {2, 2, "", 0, 0, 2, 2},
       {5, 0, "abc", 3, 0, 5, 5},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.start << "," << c.length << " " << c.find);
      EXPECT_EQ(
          Unicode_FindSubstrInRange(text, c.start, c.length, c.find, c.findStart, c.findLength),
          c.first);
      EXPECT_EQ(
          Unicode_FindLastSubstrInRange(text, c.start, c.length, c.find, c.findStart, c.findLength),
          c.last);
   }
}

// Unlike Unicode_Substr, the searches do not clamp: 2 + 5 exceeds the three code points of "abc",
// and a start of 2 lies past the end of "c".
TEST_F(UnicodeDeathTest, FindWithARangeOutsideTheStringStops) {
   EXPECT_EXIT(Unicode_FindSubstrInRange("abc", 2, 5, "c", 0, -1), kAborted, "^VERIFY ");
   EXPECT_EXIT(Unicode_FindLastSubstrInRange("abc", 0, -1, "c", 2, -1), kAborted, "^VERIFY ");
   EXPECT_EXIT(Unicode_FindSubstrInRange("a\xFF", 0, -1, "c", 0, -1), kAborted,
               "^Unicode_FindSubstrInRange: invalid UTF8 string @ ");
}

// Ordering is by code point, not by UTF-16 unit: U+1F600 begins with the surrogate D83D, which
// would sort before FF21. A shorter string sorts before one it is a prefix of, yet "a\xFF" against
// "a" gives -1, because failed conversion takes precedence.
TEST(UnicodeOperations, CompareRangeOrdersByCodePoint) {
   struct Case {
      const char* a;
      ssize_t aStart, aLength;
      const char* b;
      ssize_t bStart, bLength;
      bool ignoreCase;
      int want;
   } cases[] = {
       {"ABC", 0, -1, "abc", 0, -1, true, 0},
       {"ABC", 0, -1, "abc", 0, -1, false, -1},
       {"abc", 0, -1, "ABC", 0, -1, false, 1},
       {"\xEF\xBC\xA1", 0, -1, "\xF0\x9F\x98\x80", 0, -1, false, -1}, // U+FF21 < U+1F600
       {"\xF0\x9F\x98\x80", 0, -1, "\xEF\xBC\xA1", 0, -1, false, 1},
       {"ab", 0, -1, "abc", 0, -1, false, -1},
       {"abc", 0, -1, "ab", 0, -1, false, 1},
       {"", 0, -1, "", 0, -1, false, 0},
       {"xxHello", 2, -1, "HELLOyy", 0, 5, true, 0},
       {"\xC7\x85", 0, -1, "\xC7\x86", 0, -1, true, 0},         // Dz with caron: title to small
       {"\xCF\x82", 0, -1, "\xCE\xA3", 0, -1, true, 0},         // final sigma and capital sigma
       {"\xE2\x84\xAA", 0, -1, "k", 0, -1, true, 0},            // Kelvin sign
       {"\xEF\xBC\xA1", 0, -1, "\xEF\xBD\x81", 0, -1, true, 0}, // fullwidth A and a
       {"\xE1\xBA\x9E", 0, -1, "\xC3\x9F", 0, -1, true, 1},     // capital sharp s is newer
       {"a\xFF", 0, -1, "a", 0, -1, false, -1},                 // not convertible
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.a) + " | " + c.b));
      EXPECT_EQ(
          Unicode_CompareRange(c.a, c.aStart, c.aLength, c.b, c.bStart, c.bLength, c.ignoreCase),
          c.want);
   }
}

TEST(UnicodeOperations, FormatJoinAndReplace) {
   EXPECT_EQ(Take(Unicode_Format("%s-%d", "\xC3\xA9", 7)), "\xC3\xA9-7");
   // The empty argument adds nothing and does not end the list; only the null pointer does.
   EXPECT_EQ(Take(Unicode_Join("a", "\xC3\xA9", "", "c", nullptr)), "a\xC3\xA9"
                                                                    "c");
   EXPECT_EQ(Take(Unicode_Join("only", nullptr)), "only");
   EXPECT_EQ(Unicode_Join(nullptr, "b", nullptr), nullptr);
   // Code points 1 and 2 are dropped and the "Y" taken from "XYZ" goes in their place. Below,
   // length -1 replaces everything from index 3 on, and length 0 inserts without removing
   // anything.
   EXPECT_EQ(Take(Unicode_ReplaceRange(kFive, 1, 2, "XYZ", 1, 1)), "aYb\xF0\x9F\x98\x80");
   EXPECT_EQ(Take(Unicode_ReplaceRange(kFive, 3, -1, "\xC3\xA9", 0, -1)),
             "a\xC3\xA9\xE2\x82\xAC\xC3\xA9");
   EXPECT_EQ(Take(Unicode_ReplaceRange("abc", 0, 0, "<", 0, -1)), "<abc");
   EXPECT_EQ(Take(Unicode_Duplicate("\xC3\xA9")), "\xC3\xA9");
}

} // namespace
