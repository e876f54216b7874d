// The process-wide log state and the records shared by the log's source files.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lib/log/log.h"

struct MXUserRecLock;

constexpr uint32_t LOG_MAX_OUTPUTS = 10;
constexpr size_t LOG_SPARE_BUFFER_SIZE = 32768;
constexpr size_t LOG_LINE_BUFFER_SIZE = 32768;
constexpr size_t LOG_LOCAL_BUFFER_SIZE = 320;
constexpr size_t LOG_PREFIX_SIZE = 82;

constexpr int LOG_LEVEL_AUDIT = 100;
constexpr int LOG_LEVEL_WARNING = 115;
constexpr int LOG_LEVEL_INFO = 125;
constexpr int LOG_LEVEL_MIN = 100;
constexpr int LOG_LEVEL_MAX = 150;

// Kind codes; only the custom kind is ever created, the others still govern attaching.
enum : uint32_t {
   LOG_KIND_RESERVED1 = 0x12345,
   LOG_KIND_RESERVED2 = 0x23456, // admits no second of its kind
   LOG_KIND_RESERVED3 = 0x34567,
   LOG_KIND_CUSTOM = 0x45678,
};

// Goes with every line: date, milliseconds, zone, thread name, first-line mark, level.
struct LogLinePrefix {
   char bytes[LOG_PREFIX_SIZE];
};
// Offsets of the prefix's fields.
constexpr size_t LOG_PREFIX_DATE = 0;
constexpr size_t LOG_PREFIX_MSEC = 32;
constexpr size_t LOG_PREFIX_ZONE = 40;
constexpr size_t LOG_PREFIX_THREAD = 48;
constexpr size_t LOG_PREFIX_FIRST = 80;
constexpr size_t LOG_PREFIX_LEVEL = 81;

inline int LogPrefixLevel(const LogLinePrefix& prefix) {
   return static_cast<unsigned char>(prefix.bytes[LOG_PREFIX_LEVEL]);
}

struct LogState;

struct LogOutput {
   uint32_t signature;
   uint32_t kind;
   char* name;
   LogState* owner;
   int32_t maxLevel;
   int32_t stderrLevel;
   // `text` is writable and has one byte past `length` that may be borrowed.
   void (*write)(LogOutput* output, const LogLinePrefix* prefix, bool needsPrefix, char* text,
                 size_t length);
   bool (*check)(LogOutput* output);
   void (*free)(LogOutput* output);
   LogCustomMsgFunc callBack;
};

// Lines kept while no output can take them.
struct LogLineBuffer {
   uint32_t readPos;
   uint32_t writePos;
   uint32_t used;
   uint32_t size;
   char* data;
};

// One per process (gLogState); the functions below take it so that a test can use its own.
struct LogState {
   uint32_t lockRank = 0xFF000002;
   std::atomic<int32_t> outputLevel{LOG_LEVEL_INFO};
   std::atomic<int32_t> stderrLevel{-1};
   uint32_t outputCount = 0;
   LogOutput* outputs[LOG_MAX_OUTPUTS] = {};
   MXUserRecLock* lock = nullptr;
   int32_t lockDepth = 0;
   LogLineBuffer* lineBuffer = nullptr;
   std::atomic<char*> flushBuffer{nullptr};
   std::atomic<char*> formatBuffer{nullptr};
   bool partialLine = false;
};

extern LogState gLogState;

// The path of every Log and Warning; never reports errors.
void LogV(LogState* state, int level, const char* format, va_list args);

// Log_AddOutput on the given state.
bool LogAddOutput(LogState* state, LogOutput* output);

// The log lock; taking it creates it on first use. lockDepth counts the nesting.
void LogLock(LogState* state);
void LogUnlock(LogState* state);

// Fills the prefix of a message: local time, zone, the calling thread's name, level.
void LogMakePrefix(int level, LogLinePrefix* prefix);

// Gives a lent spare buffer back (or frees it when a new one has taken its place).
void LogReturnSpare(std::atomic<char*>& spare, char* buffer);

// Hands one piece to every attached output that takes its level. Called with the lock held.
void LogWriteToOutputs(LogState* state, const LogLinePrefix* prefix, bool needsPrefix, char* text,
                       size_t length);

// Appends one line: the prefix, the text and a newline when `addNewline`; the oldest lines
// make room, and a line too long for the ring is cut. Called with the lock held.
void LogLineBufferWrite(LogState* state, const LogLinePrefix* prefix, const char* text,
                        size_t length, bool addNewline);

// Delivers the kept lines, oldest first, to the attached outputs. Called with the lock held.
void LogLineBufferFlush(LogState* state);
