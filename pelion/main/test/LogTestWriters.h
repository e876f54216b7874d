// Byte writers that tests put behind loggers, and the pattern of a log line.
#pragma once

#include "pelion/main/ObjectImpl.h"
#include "pelion/main/Writer.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace LogTest {

// Keeps every Write as one piece. The hook runs after the piece is kept, outside the
// recorder's lock, so it may log or throw.
class RecordingWriter : public Pelion::Writer, public Pelion::ObjectImpl {
public:
   void Write(const void* data, int32_t length) override {
      {
         std::lock_guard<std::mutex> hold(lock);
         pieces.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
      }
      if (onWrite) {
         onWrite(std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
      }
   }
   void Close() override {
      std::lock_guard<std::mutex> hold(lock);
      ++closeCount;
   }

   std::vector<std::string> Pieces() const {
      std::lock_guard<std::mutex> hold(lock);
      return pieces;
   }
   std::string Text() const {
      std::lock_guard<std::mutex> hold(lock);
      std::string text;
      for (const std::string& piece : pieces) {
         text += piece;
      }
      return text;
   }
   int CloseCount() const {
      std::lock_guard<std::mutex> hold(lock);
      return closeCount;
   }
   void Clear() {
      std::lock_guard<std::mutex> hold(lock);
      pieces.clear();
   }

   std::function<void(const std::string&)> onWrite;

private:
   mutable std::mutex lock;
   std::vector<std::string> pieces;
   int closeCount = 0;
};

// A new-form line up to its message: date, time, zone, level, component, thread, logger
// name and context. Groups: 1 date, 2 time, 3 zone, 4 level, 5 component, 6 thread,
// 7 logger, 8 context, 9 message.
inline const char* const kLinePattern =
    R"(^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2}\.\d{3})(Z|[+-]\d{2}:\d{2}) )"
    R"((\w+) (\S+)\[([0-9A-F]{8})\] \[Originator@7351 sub=([^\]]*?)((?: [^=\] ]+=[^\] ]*)*)\] )"
    R"(([\s\S]*)\n$)";

} // namespace LogTest
