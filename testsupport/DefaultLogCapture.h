// Collects what reaches the default logger's output while it lives.
#pragma once

#include "testsupport/RecordingWriter.h"
#include "testsupport/Waits.h"

#include "pelion/core/LogWriter.h"
#include "pelion/core/Ref.h"

#include <string>
#include <vector>

namespace KelTest {

// Every entry written to the default logger's output (every logger below it included), at
// trivia and above, while the capture lives; each entry is one piece, or several for a long
// one. Safe while pool threads still log: a test may poll it for a line.
class DefaultLogCapture {
public:
   DefaultLogCapture();
   ~DefaultLogCapture();
   DefaultLogCapture(const DefaultLogCapture&) = delete;
   DefaultLogCapture& operator=(const DefaultLogCapture&) = delete;

   std::string Text() const { return recorder->Text(); }
   bool Contains(const std::string& part) const;
   std::vector<std::string> Pieces() const { return recorder->Pieces(); }
   // The entries that contain `text`, in order, and how many there are.
   std::vector<std::string> Find(const std::string& text) const { return recorder->Find(text); }
   int Count(const std::string& text) const { return static_cast<int>(Find(text).size()); }
   void Clear() { recorder->Clear(); }
   // True when an entry that contains `text` is (or gets) written before the time runs out.
   bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = kMustHappen) {
      return recorder->WaitFor(text, timeout);
   }

private:
   const std::string name;
   Pelion::Ref<RecordingWriter> recorder;
   Pelion::Ref<Pelion::Service::LogWriter> writer;
};

} // namespace KelTest
