// Loading dictionary files, their encodings, and typed lookups with defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/user/dictionary.h"
#include "lib/user/dictionaryInt.h"
#include "testsupport/BaseLogCapture.h"
#include "testsupport/ScratchDirectory.h"

namespace {

class DictionaryTest : public ::testing::Test {
protected:
   void SetUp() override { dict_ = Dictionary_Create(); }
   void TearDown() override {
      Dictionary_Free(dict_);
      MsgList_Free(errors_);
   }

   // Loads the bytes as a file; messages() holds what the load reported.
   bool Load(const std::string& bytes) {
      path_ = dir_.Write("test.cfg", bytes);
      return LoadPath(path_.c_str());
   }
   bool LoadPath(const char* path) {
      MsgList_Free(errors_);
      errors_ = nullptr;
      return Dictionary_Load(dict_, path, &errors_);
   }
   std::string Messages() const {
      char* text = MsgList_ToString(errors_);
      std::string s = text != nullptr ? text : "";
      free(text);
      return s;
   }
   std::string Text(const char* name) {
      const char* none = nullptr;
      const char* v = *static_cast<char* const*>(Dictionary_Get(dict_, &none, DICT_STRING, name));
      return v != nullptr ? v : "(none)";
   }
   std::string In(const std::string& rest) const { return "File \"" + path_ + "\" " + rest; }

   KelTest::ScratchDirectory dir_;
   Dictionary* dict_ = nullptr;
   MsgList* errors_ = nullptr;
   std::string path_;
};

struct LineCase {
   const char* file;
   const char* value; // null: a syntax error on line 1
};

const LineCase kLineCases[] = {
    {"a = 1 2\n", nullptr},    {"a = \"1 2\"\n", "1 2"},
    {"a=1#x\n", "1"},          {"a = \n", ""},
    {"=1\n", nullptr},         {"a\n", nullptr},
    {"a = \"open\n", nullptr}, {"   \n\t# note\n#\na = \"|22quoted|22\"", "\"quoted\""},
    {"a = |zz", "|zz"},
};

TEST_F(DictionaryTest, LineGrammar) {
   for (const LineCase& c : kLineCases) {
      SCOPED_TRACE(c.file);
      bool ok = Load(c.file);
      if (c.value == nullptr) {
         EXPECT_FALSE(ok);
         EXPECT_EQ(Messages(), In("line 1: Syntax error.\n"));
         EXPECT_FALSE(Dictionary_IsDefined(dict_, "a"));
      } else {
         EXPECT_TRUE(ok) << Messages();
         EXPECT_EQ(Text("a"), c.value);
      }
   }
}

TEST_F(DictionaryTest, HardErrorEndsTheLoadKeepingWhatCameBefore) {
   KelTest::BaseLogCapture log;
   EXPECT_FALSE(Load("a = 1\nb = 2 3\nc = 4\n"));
   EXPECT_EQ(Messages(), In("line 2: Syntax error.\n"));
   EXPECT_TRUE(KelTest::AnyContains(
       log.Take(), "DictionaryParseReadLine: syntax error with line, \"b = 2 3\"."));
   EXPECT_EQ(Text("a"), "1");
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "c"));

   EXPECT_FALSE(Load("ok = 1\nn\xc3\xa9 = 2\nlater = 3\n"));
   EXPECT_EQ(Messages(), In("line 2: Variable \"n\\xC3\\xA9\" is not valid ASCII.\n"));
   EXPECT_TRUE(Dictionary_IsDefined(dict_, "ok"));
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "later"));
}

TEST_F(DictionaryTest, RepeatedNameKeepsTheFirstAndFailsTheLoad) {
   EXPECT_FALSE(Load("Key = 1\nkey = 2\nother = 3\n"));
   EXPECT_EQ(Messages(), In("line 2: Variable \"key\" is already defined.\n"));
   EXPECT_EQ(Text("KEY"), "1");
   EXPECT_EQ(Text("other"), "3");
}

TEST_F(DictionaryTest, TooManyRepeatsEndTheLoad) {
   std::string file = "a = 0\n";
   for (int i = 0; i < 105; i++) {
      file += "a = 1\n";
   }
   file += "last = 1\n";
   KelTest::BaseLogCapture log;
   EXPECT_FALSE(Load(file));
   EXPECT_TRUE(KelTest::AnyContains(log.Take(), "\"" + path_ +
                                                    "\" line 102: too many duplicate entries in "
                                                    "dictionary, quitting."));
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "last"));
}

TEST_F(DictionaryTest, MetavariablesAreDropped) {
   KelTest::BaseLogCapture log;
   EXPECT_TRUE(Load(".unknown = 1\na = 2\n"));
   EXPECT_TRUE(KelTest::AnyContains(log.Take(), "line 1: unrecognized metavariable \".unknown\""));
   EXPECT_FALSE(Dictionary_IsDefined(dict_, ".unknown"));
   EXPECT_EQ(Text("a"), "2");
}

TEST_F(DictionaryTest, ByteOrderMarkMeansUtf8) {
   EXPECT_TRUE(Load("\xEF\xBB\xBF"
                    "a = \xC3\xA9\n"))
       << Messages();
   EXPECT_EQ(Text("a"), "\xC3\xA9");
}

TEST_F(DictionaryTest, EncodingLineConvertsEveryValue) {
   EXPECT_TRUE(Load("before = \xE9\nconfig.encoding = \"windows-1252\"\nafter = \x80\n"))
       << Messages();
   EXPECT_EQ(Text("before"), "\xC3\xA9");
   EXPECT_EQ(Text("after"), "\xE2\x82\xAC");
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "config.encoding"));
}

TEST_F(DictionaryTest, ConflictingOrUnknownEncodingIsASoftError) {
   EXPECT_FALSE(Load(".encoding = \"windows-1252\"\nPreferences.Encoding = \"ISO-8859-2\"\n"
                     "config.encoding = \"windows-1252\"\na = \xE9\n"));
   EXPECT_EQ(Messages(), In("(line 2) already has encoding \"windows-1252\".\n"));
   EXPECT_EQ(Text("a"), "\xC3\xA9");

   EXPECT_FALSE(Load("vmlist.encoding = \"no-such-set\"\na = 1\n"));
   EXPECT_EQ(Messages(),
             In("(line 1) specifies a character encoding (no-such-set) that is not supported.\n"));
   EXPECT_EQ(Text("a"), "1");
}

TEST_F(DictionaryTest, ValueInvalidInTheEncodingFails) {
   EXPECT_FALSE(Load("snapshot.encoding = \"US-ASCII\"\na = \xE9\n"));
   EXPECT_EQ(
       Messages(),
       In("line 2: Value \"\\xE9\" for variable \"a\" is not valid in encoding \"ASCII\".\n"));

   // Without an encoding line the values are checked at the end, in the default encoding.
   EXPECT_FALSE(Load("a = \xE9\n"));
   EXPECT_EQ(Messages(), "File \"" + path_ +
                             "\": Value \"\\xE9\" for variable \"a\" is not valid in encoding "
                             "\"UTF-8\".\nAn error occurred while decoding file \"" +
                             path_ + "\" using the default character encoding.\n");
}

// Values are byte strings ending at one NUL: under a 16- or 32-bit encoding they are measured
// in bytes, never scanned for a wider terminator past their end.
TEST_F(DictionaryTest, WideEncodingsMeasureValuesInBytes) {
   const struct {
      const char* file;
      const char* message; // null: loads
      const char* a;
   } kCases[] = {
       {"config.encoding = \"UTF-16\"\na = b\n",
        "line 2: Value \"b\" for variable \"a\" is not valid in encoding \"UTF-16\".\n", nullptr},
       {"a = b\nconfig.encoding = \"UTF-32\"\n",
        "line 2: Value \"b\" for variable \"a\" is not valid in encoding \"UTF-32\".\n", nullptr},
       {"config.encoding = \"UTF-16LE\"\na = Ab\n", nullptr, "\xE6\x89\x81"},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.file);
      bool ok = Load(c.file);
      if (c.message != nullptr) {
         EXPECT_FALSE(ok);
         EXPECT_EQ(Messages().find(In(c.message)), 0u) << Messages();
      } else {
         EXPECT_TRUE(ok) << Messages();
         EXPECT_EQ(Text("a"), c.a);
      }
   }
}

// A set of the name table that the converter cannot open is refused like an unknown name,
// even before an empty value that would otherwise need converting.
TEST_F(DictionaryTest, EncodingTheConverterLacksIsUnsupported) {
   EXPECT_FALSE(Load("config.encoding = \"IBM00858\"\nd =\n"));
   EXPECT_EQ(Messages().find(In("(line 1) specifies a character encoding (IBM00858) that is not "
                                "supported.\n")),
             0u)
       << Messages();
}

TEST_F(DictionaryTest, FileProblems) {
   std::string missing = dir_.Path() + "/missing.cfg";
   KelTest::BaseLogCapture log;
   EXPECT_FALSE(LoadPath(missing.c_str()));
   EXPECT_EQ(Messages(), "Cannot open file \"" + missing + "\": No such file or directory.\n");
   EXPECT_TRUE(
       KelTest::AnyContains(log.Take(), "DictionaryLoad: Cannot open file \"" + missing + "\""));

   EXPECT_FALSE(LoadPath(dir_.Path().c_str()));
   EXPECT_EQ(Messages(), "\"" + dir_.Path() + "\" is a directory.\n");

   ASSERT_TRUE(Load("a = 1\n"));
   EXPECT_TRUE(LoadPath(nullptr));
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "a"));
   EXPECT_EQ(Messages(), "");
}

TEST_F(DictionaryTest, StandardInputIsNamedInMessages) {
   std::string file = dir_.Write("stdin.cfg", "a = 1\nbroken line\n");
   EXPECT_EXIT(
       {
          if (freopen(file.c_str(), "r", stdin) == nullptr) {
             _exit(2);
          }
          MsgList* errors = nullptr;
          bool ok = Dictionary_Load(dict_, "-", &errors);
          char* text = MsgList_ToString(errors);
          fprintf(stderr, "%s", text);
          _exit(!ok && Dictionary_IsDefined(dict_, "a") ? 0 : 1);
       },
       ::testing::ExitedWithCode(0), "File \"<stdin>\" line 2: Syntax error");
}

TEST_F(DictionaryTest, TypedReadsConvertOnce) {
   ASSERT_TRUE(Load("flag =\nmaybe = maybe\nhex = 0x1F\noct = 010\nbig = 4294967295\n"
                    "bad = 12abc\nhuge = 4294967296\ntri = AUTO\nneg = -5\nreal = 1.5\n"
                    "word = text\n"))
       << Messages();
   bool falseDefault = false;
   int32_t seven = 7;
   int32_t noTri = 0;
   int64_t default64 = 3;
   double defaultReal = 0.25;

   EXPECT_TRUE(*static_cast<const bool*>(Dictionary_Get(dict_, &falseDefault, DICT_BOOL, "flag")));
   EXPECT_FALSE(
       *static_cast<const bool*>(Dictionary_Get(dict_, &falseDefault, DICT_BOOL, "maybe")));
   EXPECT_EQ(*static_cast<const int32_t*>(Dictionary_Get(dict_, &seven, DICT_LONG, "hex")), 31);
   EXPECT_EQ(*static_cast<const int32_t*>(Dictionary_Get(dict_, &seven, DICT_LONG, "oct")), 8);
   EXPECT_EQ(*static_cast<const int32_t*>(Dictionary_Get(dict_, &seven, DICT_LONG, "big")), -1);
   EXPECT_EQ(*static_cast<const int32_t*>(Dictionary_Get(dict_, &seven, DICT_LONG, "bad")), 7);
   EXPECT_EQ(*static_cast<const int32_t*>(Dictionary_Get(dict_, &seven, DICT_LONG, "huge")), 7);
   EXPECT_EQ(*static_cast<const int32_t*>(Dictionary_Get(dict_, &noTri, DICT_TRISTATE, "tri")), -1);
   EXPECT_EQ(*static_cast<const int64_t*>(Dictionary_Get(dict_, &default64, DICT_INT64, "neg")),
             -5);
   EXPECT_EQ(*static_cast<const double*>(Dictionary_Get(dict_, &defaultReal, DICT_DOUBLE, "real")),
             1.5);

   // The first read fixed the type; the stored value is kept.
   int32_t other = 99;
   const void* slot = Dictionary_Get(dict_, &other, DICT_LONG, "hex");
   EXPECT_EQ(*static_cast<const int32_t*>(slot), 31);
   EXPECT_EQ(Dictionary_Get(dict_, &other, DICT_LONG, "hex"), slot);
}

TEST_F(DictionaryTest, ReadAsAnotherTypeGivesTheDefault) {
   ASSERT_TRUE(Load("n = 5\n"));
   int32_t zero = 0;
   EXPECT_EQ(*static_cast<const int32_t*>(Dictionary_Get(dict_, &zero, DICT_LONG, "n")), 5);
   const char* fallback = "fallback";
   const void* v = Dictionary_Get(dict_, &fallback, DICT_STRING, "n");
   EXPECT_STREQ(*static_cast<char* const*>(v), "fallback");
   EXPECT_EQ(Text("n"), "(none)");
}

TEST_F(DictionaryTest, MissingNameWithADefault) {
   const char* none = nullptr;
   EXPECT_EQ(*static_cast<char* const*>(Dictionary_Get(dict_, &none, DICT_STRING, "s")), nullptr);
   bool yes = true;
   EXPECT_TRUE(*static_cast<const bool*>(Dictionary_Get(dict_, &yes, DICT_BOOL, "b")));
   int32_t minusOne = -1;
   EXPECT_EQ(*static_cast<const int32_t*>(Dictionary_Get(dict_, &minusOne, DICT_LONG, "l")), -1);
   EXPECT_EQ(*static_cast<const int32_t*>(Dictionary_Get(dict_, nullptr, DICT_LONG, "l")), 0);
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "s"));
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "b"));
   EXPECT_FALSE(Dictionary_IsDefined(dict_, "l"));

   // Defaults that need storage become entries that later reads find.
   const char* text = "first";
   EXPECT_STREQ(*static_cast<char* const*>(Dictionary_Get(dict_, &text, DICT_STRING, "s")),
                "first");
   EXPECT_TRUE(Dictionary_IsDefined(dict_, "S"));
   text = "second";
   EXPECT_STREQ(*static_cast<char* const*>(Dictionary_Get(dict_, &text, DICT_STRING, "s")),
                "first");
   int32_t five = 5;
   Dictionary_Get(dict_, &five, DICT_LONG, "five");
   EXPECT_TRUE(Dictionary_IsDefined(dict_, "five"));
   double nan = NAN;
   Dictionary_Get(dict_, &nan, DICT_DOUBLE, "nan");
   EXPECT_TRUE(Dictionary_IsDefined(dict_, "nan"));

   EXPECT_DEATH(Dictionary_Get(dict_, nullptr, static_cast<DictionaryType>(7), "missing"),
                "NOT_REACHED zindle/lib/user/dictionary_core:1440");
}

struct ConvertCase {
   DictionaryType type;
   const char* text;
   const char* message; // with a default of 7 (true for booleans)
};

const ConvertCase kConvertCases[] = {
    {DICT_BOOL, "maybe",
     "Value \"maybe\" for variable \"v\" is not a valid boolean value. Using value \"TRUE\".\n"},
    {DICT_TRISTATE, "sometimes",
     "Value \"sometimes\" for variable \"v\" is not a valid tristate value. Using value "
     "\"default\".\n"},
    {DICT_LONG, "12abc",
     "Value \"12abc\" for variable \"v\" is not a valid integer value. Using value \"7\".\n"},
    {DICT_LONG, "-4294967296",
     "Value \"-4294967296\" for variable \"v\" is too large. Using value \"7\".\n"},
    {DICT_INT64, "99999999999999999999",
     "Value \"99999999999999999999\" for variable \"v\" is too large. Using value \"7\".\n"},
    {DICT_INT64, "1x",
     "Value \"1x\" for variable \"v\" is not a valid integer value. Using value \"7\".\n"},
    {DICT_DOUBLE, "1.5.2",
     "Value \"1.5.2\" for variable \"v\" is not a valid floating point value. Using value "
     "\"7.000000\".\n"},
    {DICT_BOOL, "Off", ""},
    {DICT_LONG, "", ""},
};

TEST(DictionaryConvertValue, BadTextGivesTheDefaultAndSaysSo) {
   for (const ConvertCase& c : kConvertCases) {
      SCOPED_TRACE(c.text);
      bool yes = true;
      int32_t seven = 7;
      int32_t tri = 5;
      int64_t seven64 = 7;
      double sevenReal = 7.0;
      const void* pDefault = c.type == DICT_BOOL       ? static_cast<const void*>(&yes)
                             : c.type == DICT_LONG     ? &seven
                             : c.type == DICT_TRISTATE ? &tri
                             : c.type == DICT_INT64    ? static_cast<const void*>(&seven64)
                                                       : &sevenReal;
      DictionaryValue out;
      MsgList* errors = nullptr;
      DictionaryConvertValue("v", c.text, c.type, pDefault, &out, &errors);
      char* text = MsgList_ToString(errors);
      EXPECT_STREQ(text != nullptr ? text : "", c.message);
      free(text);
      MsgList_Free(errors);
   }
}

TEST(DictionaryConvertValue, LongAcceptsTheUnsignedRangeAsItsPattern) {
   const struct {
      const char* text;
      int32_t want;
   } cases[] = {{"2147483647", 2147483647}, {"2147483648", INT32_MIN},   {"4294967295", -1},
                {"-2147483648", INT32_MIN}, {"-2147483649", 2147483647}, {"-0x10", -16}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      DictionaryValue out;
      MsgList* errors = nullptr;
      DictionaryConvertValue("v", c.text, DICT_LONG, nullptr, &out, &errors);
      EXPECT_EQ(out.number, c.want);
      EXPECT_EQ(errors, nullptr);
   }
}

} // namespace
