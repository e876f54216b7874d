// Catalogue texts, argument reading and formatting, message lists and pending messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/log/err.h"
#include "lib/user/msg.h"
#include "testsupport/BaseLogCapture.h"

namespace {

// Arguments read from a call's argument list, freed with the holder.
struct ReadArgs {
   bool ok = false;
   MsgFmt_Arg* args = nullptr;
   int count = 0;
   std::string error;
   ReadArgs() = default;
   ReadArgs(const ReadArgs&) = delete;
   ~ReadArgs() { MsgFmt_FreeArgs(args, count); }
};

void Read(ReadArgs* out, const char* format, ...) {
   va_list va;
   va_start(va, format);
   char* error = nullptr;
   out->ok = MsgFmt_GetArgs(format, va, &out->args, &out->count, &error);
   va_end(va);
   if (error != nullptr) {
      out->error = error;
      free(error);
   }
   EXPECT_EQ(out->ok, error == nullptr);
}

// What the message list shows for a format and its arguments.
std::string Shown(const char* format, ...) {
   va_list va;
   va_start(va, format);
   MsgList* m = MsgList_VCreate(format, va);
   va_end(va);
   char* text = MsgList_ToString(m);
   std::string s = text != nullptr ? text : "(none)";
   free(text);
   MsgList_Free(m);
   return s;
}

TEST(MsgHasMsgId, NeedsTheMarkAnOpeningAndAClosingParenthesis) {
   EXPECT_TRUE(MsgHasMsgId("@&!*@*@(a.b)text"));
   EXPECT_TRUE(MsgHasMsgId("@&!*@*@()"));
   EXPECT_FALSE(MsgHasMsgId("@&!*@*@a.b)text"));
   EXPECT_FALSE(MsgHasMsgId("@&!*@*@(a.b text"));
   EXPECT_FALSE(MsgHasMsgId("@&!*@*(a.b)text"));
   EXPECT_FALSE(MsgHasMsgId("plain"));
   EXPECT_FALSE(MsgHasMsgId(""));
}

TEST(MsgList, TextWithoutIdIsALiteral) {
   MsgList* m = nullptr;
   MsgList_Append(&m, "100% done");
   ASSERT_NE(m, nullptr);
   EXPECT_STREQ(m->id, "msg.literal");
   EXPECT_STREQ(m->format, "%s");
   ASSERT_EQ(m->numArgs, 1);
   EXPECT_EQ(m->args[0].type, MSGFMT_ARG_STRING8);
   EXPECT_STREQ(m->args[0].v.string8, "100% done");
   char* text = MsgList_ToString(m);
   EXPECT_STREQ(text, "100% done\n");
   free(text);
   MsgList_Free(m);
}

TEST(MsgList, KeepsIdFormatAndArgumentsBeyondTheCall) {
   MsgList* m = nullptr;
   std::string name = "disk.img";
   MsgList_Append(&m, "@&!*@*@(msg.x.open)Cannot open '%s': %d.\n", name.c_str(), 5);
   name.assign(name.size(), '?');
   EXPECT_STREQ(m->id, "msg.x.open");
   EXPECT_STREQ(m->format, "Cannot open '%s': %d.\n");
   char* text = MsgList_ToString(m);
   EXPECT_STREQ(text, "Cannot open 'disk.img': 5.\n");
   free(text);
   MsgList_Free(m);
}

TEST(MsgList, AppendGoesAtTheLinkAndToStringJoinsInOrder) {
   EXPECT_EQ(MsgList_ToString(nullptr), nullptr);
   MsgList_Append(nullptr, "@&!*@*@(x)ignored");

   MsgList* list = nullptr;
   MsgList** link = &list;
   MsgList_Append(link, "@&!*@*@(m.a)a");
   link = &(*link)->next;
   MsgList_Append(link, "@&!*@*@(m.b)b\n");
   char* text = MsgList_ToString(list);
   EXPECT_STREQ(text, "a\nb\n");
   free(text);

   // At the head link, the new message comes first.
   MsgList_Append(&list, "@&!*@*@(m.c)c");
   text = MsgList_ToString(list);
   EXPECT_STREQ(text, "c\na\nb\n");
   free(text);
   MsgList_Free(list);
}

TEST(MsgList, UnreadableFormatStopsTheProcess) {
   MsgList* m = nullptr;
   EXPECT_DEATH(MsgList_Append(&m, "@&!*@*@(m.bad)%n", &m), "PANIC .*msgList");
}

struct ErrorCase {
   const char* format;
   const char* error;
};

const ErrorCase kErrors[] = {
    {"%2$s", "MsgFmt_GetArgs: gap in arguments at position 1"},
    {"%1$d %3$d", "MsgFmt_GetArgs: gap in arguments at position 2"},
    {"%1$d %1$s", "MsgFmtGetArg1: incompatible specifiers for argument 1, old type 1, new type 6, "
                  "pos \"1\", type \"s\""},
    {"%1$d %s", "MsgFmt_GetArgs: error in format string"},
    {"%d %2$s", "MsgFmt_GetArgs: error in format string"},
    {"%0$d", "MsgFmt_GetArgs: error in format string"},
    {"%*d", "MsgFmt_GetArgs: error in format string"},
    {"%.*s", "MsgFmt_GetArgs: error in format string"},
    {"ends in %", "MsgFmt_GetArgs: error in format string"},
    {"%Lf", "MsgFmtGetArg1: %Lf not supported, pos \"\", type \"Lf\""},
    {"%1$jg", "MsgFmtGetArg1: %jg not supported, pos \"1\", type \"jg\""},
    {"%-5n", "MsgFmtGetArg1: %n not supported, pos \"\", type \"-5n\""},
    {"%k", "MsgFmtGetArg1: %k not understood, pos \"\", type \"k\""},
};

TEST(MsgFmtGetArgs, RefusesFormatsItCannotRead) {
   for (const ErrorCase& c : kErrors) {
      SCOPED_TRACE(c.format);
      ReadArgs r;
      Read(&r, c.format, 1, 2, 3);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.args, nullptr);
      EXPECT_EQ(r.error, c.error);
   }
}

TEST(MsgFmtGetArgs, ReadsEachPositionByItsType) {
   int anchor = 0;
   ReadArgs r;
   Read(&r, "%d %lld %p %.1f %s %ls %c %zu %hhx %%", -7, -(1LL << 40), &anchor, 2.5, "str", L"wide",
        'x', static_cast<size_t>(1) << 33, 300);
   ASSERT_TRUE(r.ok) << r.error;
   ASSERT_EQ(r.count, 9);
   EXPECT_EQ(r.args[0].type, MSGFMT_ARG_INT32);
   EXPECT_EQ(r.args[0].v.signed32, -7);
   EXPECT_EQ(r.args[1].type, MSGFMT_ARG_INT64);
   EXPECT_EQ(r.args[1].v.signed64, -(1LL << 40));
   EXPECT_EQ(r.args[2].type, MSGFMT_ARG_PTR);
   EXPECT_EQ(r.args[2].v.ptr, &anchor);
   EXPECT_EQ(r.args[3].type, MSGFMT_ARG_FLOAT64);
   EXPECT_EQ(r.args[3].v.float64, 2.5);
   EXPECT_EQ(r.args[4].type, MSGFMT_ARG_STRING8);
   EXPECT_STREQ(r.args[4].v.string8, "str");
   EXPECT_EQ(r.args[5].type, MSGFMT_ARG_STRING32);
   EXPECT_STREQ(r.args[5].v.string32, L"wide");
   EXPECT_EQ(r.args[6].type, MSGFMT_ARG_INT32);
   EXPECT_EQ(r.args[7].type, MSGFMT_ARG_INT64); // size_t is 64-bit here
   EXPECT_EQ(r.args[7].v.signed64, 1LL << 33);
   EXPECT_EQ(r.args[8].type, MSGFMT_ARG_INT32);
}

TEST(MsgFmtGetArgs, PositionsReadInOrderAndStringsAreCopiedToThePrecision) {
   ReadArgs r;
   Read(&r, "%3$.2s %1$d %2$S %1$i %3$.4s", 42, L"w", "abcdef");
   ASSERT_TRUE(r.ok) << r.error;
   ASSERT_EQ(r.count, 3);
   EXPECT_EQ(r.args[0].v.signed32, 42);
   EXPECT_STREQ(r.args[1].v.string32, L"w");
   EXPECT_STREQ(r.args[2].v.string8, "abcd");

   ReadArgs whole;
   Read(&whole, "%1$.2s %1$s", "abcdef");
   ASSERT_TRUE(whole.ok);
   EXPECT_STREQ(whole.args[0].v.string8, "abcdef");

   ReadArgs null;
   Read(&null, "%s %ls", static_cast<char*>(nullptr), static_cast<wchar_t*>(nullptr));
   ASSERT_TRUE(null.ok);
   EXPECT_EQ(null.args[0].v.string8, nullptr);
   EXPECT_EQ(null.args[1].v.string32, nullptr);
}

TEST(MsgFmtGetArgs, KnownErrorTextKeepsItsNumber) {
   const char* known = Err_Errno2String(ENOENT);
   std::string copy = known;
   ReadArgs r;
   Read(&r, "%s %s", known, copy.c_str());
   ASSERT_TRUE(r.ok);
   EXPECT_EQ(r.args[0].type, MSGFMT_ARG_ERRNO);
   EXPECT_EQ(r.args[0].errorNumber, ENOENT);
   EXPECT_STREQ(r.args[0].v.string8, known);
   EXPECT_NE(r.args[0].v.string8, known);
   EXPECT_EQ(r.args[1].type, MSGFMT_ARG_STRING8);
   EXPECT_EQ(Shown("@&!*@*@(m.e)Failed: %s", known), "Failed: " + copy + "\n");
}

TEST(MsgFmtAsprintf, FormatsFromTheArgumentArray) {
   EXPECT_EQ(Shown("@&!*@*@(m)%2$s %1$s", "a", "b"), "b a\n");
   EXPECT_EQ(Shown("@&!*@*@(m)[%5s|%-5s|%.2s]", "ab", "cd", "xyz"), "[   ab|cd   |xy]\n");
   EXPECT_EQ(Shown("@&!*@*@(m)%s", static_cast<char*>(nullptr)), "(null)\n");
   EXPECT_EQ(Shown("@&!*@*@(m)%d %05.1f %x %lld 100%%", -3, 2.5, 255, 1LL << 40),
             "-3 002.5 ff 1099511627776 100%\n");
   EXPECT_EQ(Shown("@&!*@*@(m)%ls|%c", L"\u00e9t\u00e9", 'q'), "\xc3\xa9t\xc3\xa9|q\n");
   EXPECT_EQ(Shown("@&!*@*@(m)%f %F %e", INFINITY, INFINITY, -INFINITY), "inf INF -inf\n");
   EXPECT_EQ(Shown("@&!*@*@(m)%p", reinterpret_cast<void*>(0x1234abcd)), "1234ABCD\n");
}

TEST(MsgFmtAsprintf, CatalogueTextArgumentShowsOnlyItsText) {
   EXPECT_EQ(Shown("@&!*@*@(m.outer)Outer: %s", "@&!*@*@(m.inner)inner text"),
             "Outer: inner text\n");
}

TEST(MsgFmtAsprintf, RefusesArgumentsThatDoNotMatch) {
   MsgFmt_Arg one{};
   one.type = MSGFMT_ARG_INT32;
   one.v.signed32 = 1;
   size_t length = 99;
   char* text = MsgFmt_Asprintf(&length, "<%d>", &one, 1);
   EXPECT_STREQ(text, "<1>");
   EXPECT_EQ(length, 3u);
   free(text);
   EXPECT_EQ(MsgFmt_Asprintf(nullptr, "%s", &one, 1), nullptr);
   EXPECT_EQ(MsgFmt_Asprintf(nullptr, "%d %d", &one, 1), nullptr);
}

TEST(MsgList, LogWritesIdAndText) {
   KelTest::BaseLogCapture log;
   MsgList* m = nullptr;
   MsgList_Append(&m, "@&!*@*@(m.log)no newline %d", 1);
   MsgList_Log(m);
   MsgList_Free(m);
   std::vector<std::string> lines = log.Take();
   ASSERT_EQ(lines.size(), 1u);
   EXPECT_EQ(lines[0], "[m.log] no newline 1\n");
}

TEST(MsgPending, ResetLogsThisThreadsMessagesInOrderThenForgetsThem) {
   Msg_Reset(false);
   Msg_Append("@&!*@*@(m.first)first %d\n", 1);
   Msg_Append("second");
   std::thread other([] {
      Msg_Append("@&!*@*@(m.other)other thread");
      Msg_Reset(false);
   });
   other.join();

   KelTest::BaseLogCapture log;
   Msg_Reset(true);
   std::vector<std::string> lines = log.Take();
   ASSERT_EQ(lines.size(), 4u);
   EXPECT_EQ(lines[0], "Msg_Reset:\n");
   EXPECT_EQ(lines[1], "[m.first] first 1\n");
   EXPECT_EQ(lines[2], "[msg.literal] second\n");
   EXPECT_EQ(lines[3], "----------------------------------------\n");

   Msg_Reset(true);
   EXPECT_TRUE(log.Take().empty());
}

TEST(MsgLocalize, GivesTheTextAfterTheId) {
   char* text = Msg_Localize("@&!*@*@(msg.a.b)Hello %s");
   EXPECT_STREQ(text, "Hello %s");
   free(text);
   text = Msg_Localize("no id");
   EXPECT_STREQ(text, "no id");
   free(text);

   std::string longId = "@&!*@*@(" + std::string(128, 'i') + ")text";
   EXPECT_DEATH(Msg_Localize(longId.c_str()), "VERIFY .*msg\\.cpp");
}

} // namespace
