// A byte writer that keeps every write, for tests to put behind loggers.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Writer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KelTest {

// Keeps every Write as one piece. The hook runs after the piece is kept, outside the
// recorder's lock, so it may log or throw. Thread safe.
class RecordingWriter : public Pelion::Writer, public Pelion::ObjectImpl {
public:
   void Write(const void* data, int32_t length) override;
   void Close() override;

   std::vector<std::string> Pieces() const;
   std::string Text() const;
   // The pieces that contain `text`, in order.
   std::vector<std::string> Find(const std::string& text) const;
   int CloseCount() const;
   void Clear();
   // True when a piece that contains `text` is (or gets) written before the time runs out.
   bool WaitFor(const std::string& text, std::chrono::milliseconds timeout);

   std::function<void(const std::string&)> onWrite;

private:
   mutable std::mutex lock;
   std::condition_variable changed;
   std::vector<std::string> pieces;
   int closeCount = 0;
};

} // namespace KelTest
