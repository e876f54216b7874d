// Catalogue-text ids and chains of messages with their arguments.
#include <cstdlib>
#include <cstring>

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/dynbuf.h"
#include "lib/misc/util.h"
#include "lib/user/msg.h"

namespace {

const char kIdMark[] = "@&!*@*@"; // followed by "(" id ")"

bool EndsWithLineFeed(const char* s) {
   size_t n = strlen(s);
   return n > 0 && s[n - 1] == '\n';
}

} // namespace

bool MsgHasMsgId(const char* text) {
   const size_t markLength = sizeof kIdMark - 1;
   return strncmp(text, kIdMark, markLength) == 0 && text[markLength] == '(' &&
          strchr(text + markLength + 1, ')') != nullptr;
}

void MsgList_VAppend(MsgList** link, MsgLocalisedText format, va_list args) {
   if (link == nullptr) {
      return;
   }
   if (!MsgHasMsgId(format)) {
      MsgList_Append(link, "@&!*@*@(msg.literal)%s", format);
      return;
   }
   const char* idStart = format + sizeof kIdMark;
   const char* idEnd = strchr(idStart, ')');
   const char* text = idEnd + 1;

   MsgList* m = static_cast<MsgList*>(Util_SafeCalloc(1, sizeof *m));
   char* error = nullptr;
   if (!MsgFmt_GetArgs(text, args, &m->args, &m->numArgs, &error)) {
      Log("%s error: %s\nformat <%s>\n", "MsgList_VAppend", error, format);
      PANIC();
   }
   m->id = Util_SafeStrndup(idStart, idEnd - idStart);
   m->format = Util_SafeStrdup(text);
   m->next = *link;
   *link = m;
}

void MsgList_Append(MsgList** link, MsgLocalisedText format, ...) {
   va_list args;
   va_start(args, format);
   MsgList_VAppend(link, format, args);
   va_end(args);
}

MsgList* MsgList_VCreate(MsgLocalisedText format, va_list args) {
   MsgList* list = nullptr;
   MsgList_VAppend(&list, format, args);
   return list;
}

void MsgList_Free(MsgList* list) {
   while (list != nullptr) {
      MsgList* next = list->next;
      free(list->id);
      free(list->format);
      MsgFmt_FreeArgs(list->args, list->numArgs);
      free(list);
      list = next;
   }
}

char* MsgList_ToString(const MsgList* list) {
   if (list == nullptr) {
      return nullptr;
   }
   DynBuf out;
   DynBuf_Init(&out);
   bool ok = true;
   for (const MsgList* m = list; m != nullptr && ok; m = m->next) {
      size_t length = 0;
      char* text = MsgFmt_Asprintf(&length, m->format, m->args, m->numArgs);
      if (text != nullptr) {
         ok = DynBuf_Append(&out, text, length);
      }
      if (ok && (text == nullptr || !EndsWithLineFeed(text))) {
         ok = DynBuf_Append(&out, "\n", 1);
      }
      free(text);
   }
   if (!ok || !DynBuf_Append(&out, "", 1)) {
      DynBuf_Destroy(&out);
      return nullptr;
   }
   return static_cast<char*>(DynBuf_Detach(&out));
}

void MsgList_Log(const MsgList* list) {
   for (const MsgList* m = list; m != nullptr; m = m->next) {
      char* text = MsgFmt_Asprintf(nullptr, m->format, m->args, m->numArgs);
      const char* shown = text != nullptr ? text : "";
      Log("[%s] %s%s", m->id, shown, EndsWithLineFeed(shown) ? "" : "\n");
      free(text);
   }
}
