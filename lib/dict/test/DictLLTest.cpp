// Splitting, reading and writing dictionary lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/dict/dictll.h"
#include "lib/misc/dynbuf.h"

namespace {

struct Split {
   bool hasLine;
   bool entry;
   std::string line, name, value;
};

Split Unmarshal(const std::string& buf, const char** next = nullptr) {
   char *line, *name, *value;
   const char* after = DictLL_UnmarshalLine(buf.data(), buf.size(), &line, &name, &value);
   if (next != nullptr) {
      *next = after;
   }
   Split s{line != nullptr, name != nullptr, line ? line : "", name ? name : "",
           value ? value : ""};
   EXPECT_EQ(name == nullptr, value == nullptr);
   free(line);
   free(name);
   free(value);
   return s;
}

struct LineCase {
   const char* text;
   const char* name; // null: not an entry
   const char* value;
};

const LineCase kLines[] = {
    {"a = 1", "a", "1"},
    {"  a\t=\t1  ", "a", "1"},
    {"a = 1 2", nullptr, nullptr},
    {"a = \"1 2\"", "a", "1 2"},
    {"a = \"1 # 2\" # note", "a", "1 # 2"},
    {"a = \"open", nullptr, nullptr},
    {"a = \"x\" y", nullptr, nullptr},
    {"a=1#x", "a", "1"},
    {"a = ", "a", ""},
    {"a =", "a", ""},
    {"a = # note", "a", ""},
    {"a = b=c", "a", "b=c"},
    {"=1", nullptr, nullptr},
    {"a", nullptr, nullptr},
    {"a b = 1", nullptr, nullptr},
    {"", nullptr, nullptr},
    {" \t ", nullptr, nullptr},
    {"  # comment = 1", nullptr, nullptr},
    {"a = |22quoted|22", "a", "\"quoted\""},
    {"a = \"|7c|7C\"", "a", "||"},
    {"a = |zz", "a", "|zz"},
    {"a = |4", "a", "|4"},
};

TEST(DictLLUnmarshalLine, SplitsEntriesAndRefusesEverythingElse) {
   for (const LineCase& c : kLines) {
      SCOPED_TRACE(c.text);
      Split s = Unmarshal(c.text);
      if (*c.text == '\0') {
         EXPECT_FALSE(s.hasLine);
         continue;
      }
      EXPECT_EQ(s.line, c.text);
      ASSERT_EQ(s.entry, c.name != nullptr);
      if (c.name != nullptr) {
         EXPECT_EQ(s.name, c.name);
         EXPECT_EQ(s.value, c.value);
      }
   }
}

TEST(DictLLUnmarshalLine, TakesTheFirstLineAndStopsAtNul) {
   const char* next = nullptr;
   std::string two("a = 1\nb = 2", 11);
   Split s = Unmarshal(two, &next);
   EXPECT_EQ(s.value, "1");
   EXPECT_STREQ(next, "b = 2");

   std::string nul("a = 1\0 junk", 11);
   s = Unmarshal(nul, &next);
   EXPECT_TRUE(s.entry);
   EXPECT_EQ(s.line, "a = 1");
   EXPECT_EQ(s.value, "1");
   EXPECT_EQ(next, nul.data() + nul.size());
}

std::string Marshal(const char* name, const char* value) {
   DynBuf b;
   DynBuf_Init(&b);
   EXPECT_TRUE(DictLL_MarshalLine(&b, name, value));
   std::string out(b.data != nullptr ? b.data : "", b.size);
   DynBuf_Destroy(&b);
   return out;
}

TEST(DictLLMarshalLine, EscapesWhatTheLineFormatCannotHold) {
   EXPECT_EQ(Marshal("k", "two\nlines"), "k = \"two|0Alines\"\n");
   EXPECT_EQ(Marshal("k", "say \"hi\" | \x7f"), "k = \"say |22hi|22 |7C |7F\"\n");
   EXPECT_EQ(Marshal("k", "tab\there \xc3\xa9"), "k = \"tab\there \xc3\xa9\"\n");
   EXPECT_EQ(Marshal(nullptr, "# a comment"), "# a comment\n");
   EXPECT_EQ(Marshal(nullptr, ""), "\n");
}

TEST(DictLLMarshalLine, EveryByteSurvivesARoundTrip) {
   std::string all;
   for (int c = 1; c < 256; c++) {
      all += static_cast<char>(c);
   }
   std::string line = Marshal("k", all.c_str());
   ASSERT_EQ(line.back(), '\n');
   line.pop_back();
   EXPECT_EQ(line.find('\n'), std::string::npos);
   Split s = Unmarshal(line);
   ASSERT_TRUE(s.entry);
   EXPECT_EQ(s.value, all);
}

FILE* StreamOf(const std::string& bytes) {
   FILE* f = tmpfile();
   fwrite(bytes.data(), 1, bytes.size(), f);
   rewind(f);
   return f;
}

TEST(DictLLReadLine, ReadsEveryTerminatorThenEnd) {
   FILE* f = StreamOf("a = 1\r\n\nb = 2\rc = \"3\"");
   const char* wantLines[] = {"a = 1", "", "b = 2", "c = \"3\""};
   const char* wantValues[] = {"1", nullptr, "2", "3"};
   for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      char *line, *name, *value;
      ASSERT_EQ(DictLL_ReadLine(f, &line, &name, &value), 2);
      EXPECT_STREQ(line, wantLines[i]);
      if (wantValues[i] == nullptr) {
         EXPECT_EQ(name, nullptr);
         EXPECT_EQ(value, nullptr);
      } else {
         EXPECT_STREQ(value, wantValues[i]);
      }
      free(line);
      free(name);
      free(value);
   }
   char *line, *name, *value;
   EXPECT_EQ(DictLL_ReadLine(f, &line, &name, &value), 1);
   EXPECT_EQ(line, nullptr);
   fclose(f);
}

TEST(DictLLReadUTF8BOM, ConsumesOnlyAMark) {
   FILE* f = StreamOf("\xEF\xBB\xBF"
                      "a = 1");
   EXPECT_TRUE(DictLL_ReadUTF8BOM(f));
   EXPECT_EQ(fgetc(f), 'a');
   fclose(f);

   f = StreamOf("\xEF\xBB"
                "a = 1");
   EXPECT_FALSE(DictLL_ReadUTF8BOM(f));
   EXPECT_EQ(fgetc(f), 0xEF);
   fclose(f);

   f = StreamOf("a");
   EXPECT_FALSE(DictLL_ReadUTF8BOM(f));
   EXPECT_EQ(fgetc(f), 'a');
   fclose(f);

   EXPECT_FALSE(DictLL_ReadUTF8BOM(stdin));
}

} // namespace
