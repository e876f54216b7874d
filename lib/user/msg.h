// Catalogue texts, message lists and the calling thread's pending messages.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// "@&!*@*@(" id ")" English printf-style format, e.g.
// "@&!*@*@(msg.File.Copy.open.failure)Unable to open the '%s' file for read access: %s.\n\n".
// A text without an id stands for "@&!*@*@(msg.literal)%s" with the text as its argument.
typedef const char* MsgLocalisedText;

// Argument kinds of a message format; 4 and 7 belong to the numbering but nothing produces them.
enum MsgFmtArgType {
   MSGFMT_ARG_INVALID = 0,
   MSGFMT_ARG_INT32 = 1,
   MSGFMT_ARG_INT64 = 2,
   MSGFMT_ARG_PTR = 3,
   MSGFMT_ARG_FLOAT64 = 5,
   MSGFMT_ARG_STRING8 = 6,  // owned copy
   MSGFMT_ARG_STRING32 = 8, // owned copy of 32-bit units
   MSGFMT_ARG_ERRNO = 9,    // owned copy of an error text, with its error number
};

// One argument, read from the caller's argument list so that it outlives the call.
struct MsgFmt_Arg {
   int32_t type;        // MsgFmtArgType
   int32_t errorNumber; // MSGFMT_ARG_ERRNO only
   union {
      int32_t signed32;
      int64_t signed64;
      void* ptr;
      double float64;
      char* string8;     // MSGFMT_ARG_STRING8 and MSGFMT_ARG_ERRNO; may be null
      wchar_t* string32; // may be null
   } v;
};

// One message of a chain. Whoever holds the chain frees it with MsgList_Free.
struct MsgList {
   MsgList* next;
   char* id;
   char* format;
   MsgFmt_Arg* args;
   int numArgs;
};

// True when the text starts with "@&!*@*@(" and a ")" follows.
bool MsgHasMsgId(const char* text);

// Appends a message to the calling thread's pending list (no lock: each thread owns its list).
void Msg_Append(MsgLocalisedText format, ...);
// Frees the calling thread's pending messages; logs them first when asked.
void Msg_Reset(bool log);
// A new copy of the text after the id (a text without an id is returned whole). Caller frees.
char* Msg_Localize(MsgLocalisedText text);

// Puts a new message at *link (its next becomes what *link held); a null link does nothing.
// Stops the process when the format's arguments cannot be read: formats are program text.
void MsgList_VAppend(MsgList** link, MsgLocalisedText format, va_list args);
void MsgList_Append(MsgList** link, MsgLocalisedText format, ...);
// A new list of one message.
MsgList* MsgList_VCreate(MsgLocalisedText format, va_list args);
void MsgList_Free(MsgList* list);
// All messages formatted, in order, each ending with a line feed; null for a null list.
// Caller frees.
char* MsgList_ToString(const MsgList* list);
// Logs each message as "[id] text".
void MsgList_Log(const MsgList* list);

// Reads the arguments that a format names, in position order. On failure *args is null and
// *error a new text (caller frees). Free the arguments with MsgFmt_FreeArgs.
bool MsgFmt_GetArgs(const char* format, va_list va, MsgFmt_Arg** args, int* numArgs, char** error);
void MsgFmt_FreeArgs(MsgFmt_Arg* args, int numArgs);
// Formats with arguments already read; null on a bad format or argument. Caller frees.
char* MsgFmt_Asprintf(size_t* length, const char* format, const MsgFmt_Arg* args, int numArgs);
