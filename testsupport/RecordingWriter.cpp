// A byte writer that keeps every write, for tests to put behind loggers.
#include "testsupport/RecordingWriter.h"

#include <algorithm>

namespace KelTest {

// Stores each write as a piece of its own under one mutex that the reading methods take too, so
// they return copies that later writes don't change. Write wakes the threads in WaitFor, and
// pieces stay in order of arrival until Clear drops them. The hook gets the local copy, so it may
// call back into the recorder without a deadlock.
void RecordingWriter::Write(const void* data, int32_t length) {
   std::string piece(static_cast<const char*>(data), static_cast<size_t>(length));
   {
      std::lock_guard<std::mutex> hold(lock);
      pieces.push_back(piece);
      changed.notify_all();
   }
   if (onWrite) {
      onWrite(piece);
   }
}

void RecordingWriter::Close() {
   std::lock_guard<std::mutex> hold(lock);
   ++closeCount;
}

std::vector<std::string> RecordingWriter::Pieces() const {
   std::lock_guard<std::mutex> hold(lock);
   return pieces;
}

std::string RecordingWriter::Text() const {
   std::lock_guard<std::mutex> hold(lock);
   std::string text;
   for (const std::string& piece : pieces) {
      text += piece;
   }
   return text;
}

std::vector<std::string> RecordingWriter::Find(const std::string& text) const {
   std::lock_guard<std::mutex> hold(lock);
   std::vector<std::string> found;
   for (const std::string& piece : pieces) {
      // Looks inside single pieces: after writes of "ab" and "cd", "bc" isn't found here, though
      // Text() contains it.
      if (piece.find(text) != std::string::npos) {
         found.push_back(piece);
      }
   }
   return found;
}

int RecordingWriter::CloseCount() const {
   std::lock_guard<std::mutex> hold(lock);
   return closeCount;
}

void RecordingWriter::Clear() {
   std::lock_guard<std::mutex> hold(lock);
   pieces.clear();
}

bool RecordingWriter::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
   std::unique_lock<std::mutex> hold(lock);
   // The pieces are checked before the first wait, so one kept earlier returns true at once.
   return changed.wait_for(hold, timeout, [&] {
      return std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
         return piece.find(text) != std::string::npos;
      });
   });
}

} // namespace KelTest
