// Captures the lines that the base library's log writes, for tests of its messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KelTest {

// A view of the process's one capture: its output is attached on first use and stays (the
// base library's outputs stay attached for the life of the process). Making one starts a fresh
// collection. Thread safe.
class BaseLogCapture {
public:
   BaseLogCapture();

   // Every line collected, removed from the capture.
   std::vector<std::string> Take();
   // The lines that contain `text`, removed from the capture; the others stay.
   std::vector<std::string> Take(const std::string& text);
   // Every line collected, as one text, removed from the capture.
   std::string TakeText();
   bool Contains(const std::string& text) const;
   size_t Count() const;
   void Clear();
};

// True when one of the lines contains the text.
bool AnyContains(const std::vector<std::string>& lines, const std::string& text);

// Makes the base library's log lines visible on standard error from now on (in a death test's
// child, where the parent matches them).
void CopyBaseLogToStderr();

} // namespace KelTest
