// Tests of code-set conversion and the UTF-8/UTF-16/UTF-32 helpers, against iconv as oracle.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/unicode/codeset.h"
#include "lib/unicode/codesetCurrent.h"
#include "lib/unicode/unicode.h"

namespace {

// Exit predicate for the death test: the child must end by SIGABRT, not by a normal exit.
const auto kAborted = testing::KilledBySignal(SIGABRT);

// The outcome of one conversion: whether it succeeded, and its bytes.
struct OracleResult {
   bool ok;
   // Holds a counted string, so NUL bytes inside UTF-16 or UTF-32 output are compared too. After a
   // failure the oracle leaves its partial output here, while Convert returns it empty.
   std::string bytes;
};

// The C library's own conversion into ample room, state reset included: the oracle.
OracleResult IconvOracle(const char* from, const char* to, const std::string& in) {
   // iconv_open takes the target first, the reverse of this function's parameters.
   iconv_t cd = iconv_open(to, from);
   EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " -> " << to;
   // Eight output bytes for each input byte, plus 64 for marks and escape sequences, keep a lack
   // of room from looking like invalid input.
   std::string out(in.size() * 8 + 64, '\0');
   char* inPtr = const_cast<char*>(in.data());
   size_t inLeft = in.size();
   char* outPtr = out.data();
   size_t outLeft = out.size();
   // Only -1 is a failure; iconv may return a positive count for characters it converted
   // irreversibly. The second call, with null input, writes the bytes that return a stateful
   // encoder to its initial state.
   bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
             iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
   iconv_close(cd);
   out.resize(out.size() - outLeft);
   return {ok, out};
}

// Runs a converter and checks the four zero bytes that follow every output.
template <typename Converter> OracleResult Convert(Converter convert, const std::string& in) {
   // Starts null so that the check after a failure can tell that the converter left it untouched.
   char* out = nullptr;
   // Starts at a value other than zero, so a converter that forgets to set the size does not pass
   // for one with empty output.
   size_t size = 12345;
   if (!convert(in.data(), in.size(), &out, &size)) {
      EXPECT_EQ(out, nullptr);
      return {false, ""};
   }
   // Four zeros are needed because a UTF-32 reader ends only at a whole zero unit.
   EXPECT_EQ(memcmp(out + size, "\0\0\0\0", 4), 0);
   std::string bytes(out, size);
   free(out);
   return {true, bytes};
}

// Fits CodeSet_GenericToGeneric to the four-argument form that Convert calls. Capturing by
// reference is enough because Convert runs the lambda before returning.
OracleResult Generic(const char* from, const char* to, unsigned int flags, const std::string& in) {
   return Convert(
       [&](const char* buf, size_t size, char** out, size_t* outSize) {
          return CodeSet_GenericToGeneric(from, buf, size, to, flags, out, outSize);
       },
       in);
}

// Byte strings that are mostly UTF-8-like, to reach every branch of a decoder.
std::vector<std::string> RandomByteStrings(size_t count) {
   // A fixed seed gives the same strings on each run, so a failing one can be reproduced.
   std::mt19937 rng(20240607);
   // Bytes from both sides of the limits where the UTF-8 rules change, such as 7F/80, 8F/90,
   // 9F/A0, C1/C2 and F4/F5. Purely random bytes would seldom form a long valid sequence.
   const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                        0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                        0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
   std::vector<std::string> strings;
   for (size_t i = 0; i < count; i++) {
      // One to six bytes, enough for a complete four-byte sequence with neighbours.
      std::string s(1 + rng() % 6, '\0');
      for (char& c : s) {
         // About half the bytes come from the table; the rest are the low eight bits of a random
         // number.
         c = static_cast<char>(rng() % 2 ? interesting[rng() % sizeof interesting] : rng());
      }
      strings.push_back(s);
   }
   return strings;
}

// Several fixed cases stand on both sides of a limit: E0 9F BF is an overlong form, while E0 A0 80
// is U+0800, the first value that needs three bytes. The random strings then look for combinations
// the table lacks.
TEST(CodeSetUtf8, StrictTestAgreesWithIconv) {
   struct Case {
      const char* bytes;
      bool valid;
   } cases[] = {
       {"\xC0\x80", false},
       {"\xED\xA0\x80", false},
       {"\xF4\x90\x80\x80", false},
       {"\xF4\x8F\xBF\xBF", true},
       {"\xE0\x9F\xBF", false},
       {"\xE0\xA0\x80", true},
       {"\xF0\x8F\xBF\xBF", false},
       {"\xF0\x90\x80\x80", true},
       {"\xED\x9F\xBF", true},
       {"\x80", false},
       {"\xC3", false},
       {"\xE2\x82", false},
       {"\xC3\xA9", true},
       {"\xF5\x80\x80\x80", false},
       {"", true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
      EXPECT_EQ(CodeSet_IsValidUTF8(c.bytes, strlen(c.bytes)), c.valid);
      EXPECT_EQ(CodeSet_IsStringValidUTF8(c.bytes), c.valid);
   }
   for (const std::string& s : RandomByteStrings(50000)) {
      SCOPED_TRACE(testing::PrintToString(s));
      // UTF-32LE can hold every character, so a failure of the oracle comes from the input and not
      // from the target set.
      ASSERT_EQ(CodeSet_IsValidUTF8(s.data(), s.size()), IconvOracle("UTF-8", "UTF-32LE", s).ok);
   }
}

TEST(CodeSetUtf8, NulBytesInsideBufferAreValid) {
   // The size of 3 counts the NUL, so the b after it is examined as well.
   EXPECT_TRUE(CodeSet_IsValidUTF8("a\0b", 3));
   // Here strlen ends the text at the NUL, and the invalid FF behind it is not reached.
   EXPECT_TRUE(CodeSet_IsStringValidUTF8("a\0\xFF"));
}

TEST(CodeSetUtf8, GetUtf8DecodesOneCharacter) {
   struct Case {
      const char* bytes;
      int used;
      uint32_t value;
   } cases[] = {
       {"A", 1, 0x41},
       {"\xC3\xA9", 2, 0xE9},
       {"\xE2\x82\xAC", 3, 0x20AC},
       {"\xF0\x9F\x98\x80", 4, 0x1F600},
       {"\xED\xA0\x80", 3, 0xD800},       // surrogates pass here
       {"\xF4\x90\x80\x80", 4, 0x110000}, // and so do values up to 0x13FFFF
       {"\xF4\xBF\xBF\xBF", 4, 0x13FFFF},
       {"\xC0\x80", 0, 0},
       {"\xC1\xBF", 0, 0},
       {"\xE0\x9F\xBF", 0, 0},
       {"\xF0\x8F\xBF\xBF", 0, 0},
       {"\xF5\x80\x80\x80", 0, 0},
       {"\x80", 0, 0},
       {"\xC3", 0, 0},
       {"\xC3\x41", 0, 0},
       {"\xE2\x82", 0, 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
      uint32_t value = 0;
      EXPECT_EQ(CodeSet_GetUtf8(c.bytes, c.bytes + strlen(c.bytes), &value), c.used);
      // On failure the decoder leaves value alone, so there is nothing to compare.
      if (c.used > 0) {
         EXPECT_EQ(value, c.value);
      }
   }
   const char* two = "\xC3\xA9";
   EXPECT_EQ(CodeSet_GetUtf8(two, two + 1, nullptr), 0); // the end cuts the sequence
   // An empty range gives 0 just as an invalid sequence does, and a null uchar is accepted.
   EXPECT_EQ(CodeSet_GetUtf8(two, two, nullptr), 0);
}

TEST(CodeSetUtf8, LengthInCodePoints) {
   EXPECT_EQ(CodeSet_LengthInCodePoints(""), 0);
   // One character of each length, 1 + 2 + 3 + 4 = 10 bytes, counts as 4.
   EXPECT_EQ(CodeSet_LengthInCodePoints("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4);
   // The two good characters before the cut sequence do not give a partial count.
   EXPECT_EQ(CodeSet_LengthInCodePoints("ab\xC3"), -1);
}

TEST(CodeSetUtf32, ConvertsBothWays) {
   // A non-null start value shows that the function itself sets the output.
   uint32_t* utf32 = reinterpret_cast<uint32_t*>(1);
   ASSERT_TRUE(CodeSet_UTF8ToUTF32("a\xC3\xA9\xF0\x9F\x98\x80", &utf32));
   ASSERT_NE(utf32, nullptr);
   // The range of four takes in the terminating 0.
   EXPECT_EQ(std::vector<uint32_t>(utf32, utf32 + 4),
             (std::vector<uint32_t>{0x61, 0xE9, 0x1F600, 0}));
   char* utf8 = nullptr;
   ASSERT_TRUE(CodeSet_UTF32ToUTF8(utf32, &utf8));
   EXPECT_STREQ(utf8, "a\xC3\xA9\xF0\x9F\x98\x80");
   free(utf8);
   free(utf32);
}

TEST(CodeSetUtf32, NullInvalidAndOutOfRange) {
   uint32_t* utf32 = reinterpret_cast<uint32_t*>(1);
   EXPECT_TRUE(CodeSet_UTF8ToUTF32(nullptr, &utf32));
   EXPECT_EQ(utf32, nullptr);
   utf32 = reinterpret_cast<uint32_t*>(1);
   // The strict test runs before any decoding, so this surrogate is refused although
   // CodeSet_GetUtf8 alone would accept it.
   EXPECT_FALSE(CodeSet_UTF8ToUTF32("a\xED\xA0\x80", &utf32));
   EXPECT_EQ(utf32, nullptr);

   char* utf8 = reinterpret_cast<char*>(1);
   EXPECT_TRUE(CodeSet_UTF32ToUTF8(nullptr, &utf8));
   EXPECT_EQ(utf8, nullptr);
   // The bad value comes second, so the scan has to look beyond the first element. It finishes
   // before anything is allocated, which leaves nothing to free.
   const uint32_t tooLarge[] = {0x41, 0x110000, 0};
   utf8 = reinterpret_cast<char*>(1);
   EXPECT_FALSE(CodeSet_UTF32ToUTF8(tooLarge, &utf8));
   EXPECT_EQ(utf8, nullptr);
   // The surrogate is encoded, not refused, so this output would fail the strict test if it were
   // converted back.
   const uint32_t surrogate[] = {0xD800, 0x10FFFF, 0};
   ASSERT_TRUE(CodeSet_UTF32ToUTF8(surrogate, &utf8));
   EXPECT_STREQ(utf8, "\xED\xA0\x80\xF4\x8F\xBF\xBF");
   free(utf8);
}

// Builds UTF-16LE text with the low byte first on any host: 0xD83D becomes 3D D8.
std::string Units(std::initializer_list<uint16_t> units) {
   std::string bytes;
   for (uint16_t unit : units) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
   }
   return bytes;
}

// The refused inputs are an odd size, swapped halves, a lead surrogate at the very end and a lead
// followed by an ordinary unit. The case with a zero unit shows that NUL is data here and does not
// end the text.
TEST(CodeSetUtf16, Utf16leToUtf8EdgeCases) {
   struct Case {
      std::string in;
      bool ok;
      std::string out;
   } cases[] = {
       {std::string("A\0B", 3), false, ""},
       {Units({0xD83D, 0xDE00}), true, "\xF0\x9F\x98\x80"},
       {Units({0xDE00, 0xD83D}), false, ""},
       {Units({0x41, 0xD83D}), false, ""},
       {Units({0xD83D, 0x41}), false, ""},
       {Units({0x41, 0, 0xE9}), true, std::string("A\0\xC3\xA9", 4)},
       {"", true, ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.in));
      OracleResult got = Convert(CodeSet_Utf16leToUtf8, c.in);
      EXPECT_EQ(got.ok, c.ok);
      // Convert gives empty bytes on failure, which is why the refused cases list "".
      EXPECT_EQ(got.bytes, c.out);
   }
}

TEST(CodeSetUtf16, Utf8ToUtf16leRejectsWhatUtf16CannotHold) {
   // The first two decode in CodeSet_GetUtf8 and are stopped by the converter's own range tests;
   // the last two already fail in the decoder.
   const char* rejected[] = {"\xF4\x90\x80\x80", "\xED\xA0\x80", "a\xC3", "\xC0\x80"};
   for (const char* in : rejected) {
      SCOPED_TRACE(testing::PrintToString(std::string(in)));
      EXPECT_FALSE(Convert(CodeSet_Utf8ToUtf16le, in).ok);
   }
   EXPECT_EQ(Convert(CodeSet_Utf8ToUtf16le, "\xF0\x9F\x98\x80").bytes, Units({0xD83D, 0xDE00}));
}

TEST(CodeSetUtf16, BothConvertersAgreeWithIconv) {
   std::mt19937 rng(7);
   std::uniform_int_distribution<uint32_t> anyCodePoint(1, 0x10FFFF);
   for (int round = 0; round < 2000; round++) {
      std::u32string codePoints;
      for (int i = rng() % 40; i > 0; i--) {
         // About a third of the values are drawn from 1 to 0x80, because a uniform choice over the
         // whole range would almost never give a one-byte character.
         uint32_t cp = rng() % 3 == 0 ? rng() % 0x80 + 1 : anyCodePoint(rng);
         // Surrogates are left out because they are not characters and iconv would refuse them, so
         // a string may end up shorter than the number drawn.
         if (cp < 0xD800 || cp > 0xDFFF) {
            codePoints += static_cast<char32_t>(cp);
         }
      }
      // The memory of the char32_t values is passed as UTF-32LE, which matches on a little-endian
      // host.
      std::string utf32(reinterpret_cast<const char*>(codePoints.data()), codePoints.size() * 4);
      std::string utf8 = IconvOracle("UTF-32LE", "UTF-8", utf32).bytes;
      std::string utf16 = IconvOracle("UTF-32LE", "UTF-16LE", utf32).bytes;
      // Each converter gets input made by iconv, not by its counterpart, so matching mistakes in
      // the two cannot cancel out.
      ASSERT_EQ(Convert(CodeSet_Utf8ToUtf16le, utf8).bytes, utf16);
      ASSERT_EQ(Convert(CodeSet_Utf16leToUtf8, utf16).bytes, utf8);
   }
}

TEST(CodeSetGeneric, ConvertsLikeIconv) {
   // The literal is split because a hexadecimal escape takes every hex digit that follows, and the
   // e would become part of \x9F.
   const std::string european = "Gr\xC3\xBC\xC3\x9F"
                                "e \xE2\x82\xAC";
   const std::string japanese = "a \xE6\x97\xA5\xE6\x9C\xAC \xE3\x81\x8B\xEF\xBD\xB6";
   // The older sets get only text they can represent, since a strict conversion fails on any other
   // character.
   struct Case {
      const char* target;
      std::string text;
   } cases[] = {
       {"UTF-16LE", european + japanese},
       {"UTF-16BE", european + japanese},
       {"UTF-32", european + japanese},
       {"GB18030", european + japanese},
       {"windows-1252", european},
       {"Shift_JIS", japanese},
       {"EUC-JP", japanese},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      OracleResult want = IconvOracle("UTF-8", c.target, c.text);
      ASSERT_TRUE(want.ok);
      OracleResult got = Generic("UTF-8", c.target, CODESET_STRICT, c.text);
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.bytes, want.bytes);
      // The way back must restore the text exactly, so a byte order mark at the start of the
      // UTF-32 output has to be consumed.
      EXPECT_EQ(Generic(c.target, "UTF-8", CODESET_STRICT, got.bytes).bytes, c.text);
   }
}

TEST(CodeSetGeneric, StatefulOutputEndsInItsInitialState) {
   // Kanji leave ISO-2022-JP in its two-byte state; the output must switch back at the end.
   const std::string text = "a\xE6\x97\xA5";
   OracleResult got = Generic("UTF-8", "ISO-2022-JP", CODESET_STRICT, text);
   ASSERT_TRUE(got.ok);
   EXPECT_EQ(got.bytes, IconvOracle("UTF-8", "ISO-2022-JP", text).bytes);
   // ESC ( B is the three-byte sequence that selects ASCII again.
   EXPECT_EQ(got.bytes.substr(got.bytes.size() - 3), "\x1B(B");
}

TEST(CodeSetGeneric, GrowsPastUnitsLargerThanTheFreeRoom) {
   // One half transliterates to " 1/2", written whole or not at all: five bytes arriving
   // when exactly four are free must still make the buffer grow.
   for (size_t ascii = 1010; ascii <= 1030; ascii++) {
      SCOPED_TRACE(ascii);
      std::string text = std::string(ascii, 'a') + "\xC2\xBD";
      OracleResult got = Generic("UTF-8", "ASCII", CODESET_LENIENT, text);
      EXPECT_TRUE(got.ok);
      EXPECT_EQ(got.bytes, IconvOracle("UTF-8", "ASCII//TRANSLIT", text).bytes);
   }
   // Every x becomes two bytes, so the output is 600000 bytes long and the buffer has to be
   // enlarged on the way.
   std::string big(300000, 'x');
   EXPECT_EQ(Generic("UTF-8", "UTF-16LE", CODESET_STRICT, big).bytes.size(), 600000u);
}

TEST(CodeSetGeneric, StrictFailsWhereLenientStops) {
   const std::string invalidInMiddle = "ab\xFF"
                                       "cd";
   EXPECT_FALSE(Generic("UTF-8", "UTF-16LE", CODESET_STRICT, invalidInMiddle).ok);
   // With UTF-8 on both sides the output shows directly what was kept: the text before FF, and
   // nothing of the cd after it.
   OracleResult lenient = Generic("UTF-8", "UTF-8", CODESET_LENIENT, invalidInMiddle);
   EXPECT_TRUE(lenient.ok);
   EXPECT_EQ(lenient.bytes, "ab");

   // Unrepresentable characters fail strictly and are transliterated leniently.
   const std::string euro = "5\xE2\x82\xAC";
   // ISO-8859-1 has no euro sign.
   EXPECT_FALSE(Generic("UTF-8", "ISO-8859-1", CODESET_STRICT, euro).ok);
   OracleResult translit = Generic("UTF-8", "ISO-8859-1", CODESET_LENIENT, euro);
   EXPECT_TRUE(translit.ok);
   // The replacement text is the C library's choice, so it is taken from the oracle and not
   // written out here.
   EXPECT_EQ(translit.bytes, IconvOracle("UTF-8", "ISO-8859-1//TRANSLIT", euro).bytes);

   // An incomplete sequence at the end fails in both modes.
   EXPECT_FALSE(Generic("UTF-8", "UTF-16LE", CODESET_LENIENT, "ab\xE2\x82").ok);
   // An unknown name on either side fails when the converter is opened. Lenient mode does not
   // help, because its second attempt without //TRANSLIT uses the same name.
   EXPECT_FALSE(Generic("UTF-8", "NO-SUCH-SET", CODESET_STRICT, "ab").ok);
   EXPECT_FALSE(Generic("NO-SUCH-SET", "UTF-8", CODESET_LENIENT, "ab").ok);
}

TEST(CodeSetGeneric, EmptyInputGivesEmptyTerminatedOutput) {
   // With no input only the call that resets the encoder runs; Convert still checks the four zero
   // bytes.
   OracleResult got = Generic("UTF-8", "UTF-32LE", CODESET_STRICT, "");
   EXPECT_TRUE(got.ok);
   EXPECT_EQ(got.bytes, "");
}

TEST(CodeSetValidate, ChecksTheNamedSet) {
   // E9 is a whole character in ISO-8859-1, but in UTF-8 it announces a three-byte sequence that
   // never comes.
   EXPECT_TRUE(CodeSet_Validate("caf\xE9", 4, "ISO-8859-1"));
   EXPECT_FALSE(CodeSet_Validate("caf\xE9", 4, "UTF-8"));
   // Size 0 means that the invalid FF is not looked at.
   EXPECT_TRUE(CodeSet_Validate("\xFF", 0, "UTF-8"));
   EXPECT_FALSE(CodeSet_Validate("", 0, "NO-SUCH-SET")); // no converter, even for nothing
   EXPECT_FALSE(CodeSet_Validate("ab", 2, "NO-SUCH-SET"));
}

TEST(CodeSetValidateDeathTest, NegativeSizeStops) {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The pattern names the source file, so an abort raised elsewhere does not pass.
   EXPECT_EXIT(CodeSet_Validate("a", -1, "UTF-8"), kAborted,
               "^VERIFY .*codesetIconv\\.cpp:[0-9]+\n$");
}

TEST(CodeSetCurrent, ChoiceFollowsTheEnvironment) {
   struct Case {
      const char* filenameEncoding;
      bool broken;
      const char* want;
   } cases[] = {
       {"ISO-8859-1,UTF-8", false, "ISO-8859-1"},
       {"@locale,UTF-8", false, "LOCALE-SET"},
       {"@locale", true, "LOCALE-SET"},
       {"KOI8-R", true, "KOI8-R"},
       {"", true, "LOCALE-SET"},
       {"", false, "UTF-8"},
       {nullptr, true, "LOCALE-SET"},
       {nullptr, false, "UTF-8"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.filenameEncoding == nullptr ? "(unset)" : c.filenameEncoding);
      // The fixed answer shows whether the locale was asked, independent of the machine's own
      // locale. KOI8-R with broken set shows that the variable wins over the flag.
      EXPECT_EQ(CodeSetChooseCurrent(c.filenameEncoding, c.broken, [] { return "LOCALE-SET"; }),
                c.want);
   }
}

TEST(CodeSetCurrent, LocaleCodeSetComesFromTheCharacterTypeLocale) {
   const char* saved = getenv("LC_ALL");
   // Copied because the setenv calls below may invalidate the pointer from getenv.
   std::string savedValue = saved == nullptr ? "" : saved;
   setenv("LC_ALL", "C", 1);
   // This is the C library's name for plain ASCII.
   EXPECT_EQ(CodeSetLocaleCodeSet(), "ANSI_X3.4-1968");
   setenv("LC_ALL", "C.UTF-8", 1);
   EXPECT_EQ(CodeSetLocaleCodeSet(), "UTF-8");
   setenv("LC_ALL", "no_SUCH.locale", 1);
   // A locale that cannot be built falls back to "C".
   EXPECT_EQ(CodeSetLocaleCodeSet(), "ANSI_X3.4-1968");
   // Unset and empty are kept apart, so later tests see the environment as it was.
   if (saved == nullptr) {
      unsetenv("LC_ALL");
   } else {
      setenv("LC_ALL", savedValue.c_str(), 1);
   }
}

// The current code set is fixed on first use, so each environment runs in a fresh process.
class CodeSetCurrentDeathTest : public testing::Test {
protected:
   // The threadsafe style starts the test program anew for the child, which repeats the test body
   // up to the EXPECT_EXIT. The setenv calls before it therefore take effect there before the code
   // set is first asked for.
   void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

   // Runs in the child and prints to stderr, the stream that EXPECT_EXIT matches.
   static void PrintCurrentAndExit() {
      fprintf(stderr, "[%s] %d", CodeSet_GetCurrentCodeSet(), Unicode_GetCurrentEncoding());
      setenv("G_FILENAME_ENCODING", "UTF-16", 1); // too late: the value is kept
      fprintf(stderr, " [%s]", CodeSet_GetCurrentCodeSet());
      exit(0);
   }
};

TEST_F(CodeSetCurrentDeathTest, FirstEntryOfFilenameEncoding) {
   setenv("G_FILENAME_ENCODING", "ISO-8859-1,UTF-8", 1);
   EXPECT_EXIT(PrintCurrentAndExit(), testing::ExitedWithCode(0),
               "^\\[ISO-8859-1\\] 8 \\[ISO-8859-1\\]$");
   unsetenv("G_FILENAME_ENCODING");
}

TEST_F(CodeSetCurrentDeathTest, BrokenFilenamesUseTheLocale) {
   unsetenv("G_FILENAME_ENCODING");
   // Set but empty: only the presence of this variable counts.
   setenv("G_BROKEN_FILENAMES", "", 1);
   // LC_ALL outranks LC_CTYPE and LANG, so the machine's own settings cannot change the result.
   setenv("LC_ALL", "C", 1);
   EXPECT_EXIT(PrintCurrentAndExit(), testing::ExitedWithCode(0),
               "^\\[ANSI_X3.4-1968\\] 7 \\[ANSI_X3.4-1968\\]$");
   unsetenv("G_BROKEN_FILENAMES");
   unsetenv("LC_ALL");
}

TEST_F(CodeSetCurrentDeathTest, Utf8ByDefault) {
   // Both are removed in case the environment the tests run in defines them.
   unsetenv("G_FILENAME_ENCODING");
   unsetenv("G_BROKEN_FILENAMES");
   EXPECT_EXIT(PrintCurrentAndExit(), testing::ExitedWithCode(0), "^\\[UTF-8\\] 0 \\[UTF-8\\]$");
}

// Converts both ways with the current set and prints what came out, as hexadecimal bytes.
void PrintCurrentConversionsAndExit() {
   // U+00E9 is the two bytes C3 A9 in UTF-8 and the single byte E9 in ISO-8859-1, so each
   // direction changes the length.
   OracleResult toCurrent = Convert(CodeSet_Utf8ToCurrent, "\xC3\xA9");
   OracleResult toUtf8 = Convert(CodeSet_CurrentToUtf8, "\xE9");
   for (const OracleResult& result : {toCurrent, toUtf8}) {
      fprintf(stderr, "%d", result.ok);
      for (char c : result.bytes) {
         // Without the cast a signed char E9 would be widened to a negative int and print as
         // FFFFFFE9.
         fprintf(stderr, " %02X", static_cast<unsigned char>(c));
      }
      fprintf(stderr, ";");
   }
   exit(0);
}

TEST_F(CodeSetCurrentDeathTest, ConversionsUseTheCurrentSet) {
   setenv("G_FILENAME_ENCODING", "ISO-8859-1", 1);
   // Each group starts with the success flag 1, followed by the converted bytes.
   EXPECT_EXIT(PrintCurrentConversionsAndExit(), testing::ExitedWithCode(0), "^1 E9;1 C3 A9;$");
   unsetenv("G_FILENAME_ENCODING");
}

TEST(CodeSetAltPathName, AlwaysNull) {
   EXPECT_EQ(CodeSet_GetAltPathName(L"/tmp/x"), nullptr);
}

} // namespace
