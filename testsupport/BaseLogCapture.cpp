// Captures the lines that the base library's log writes, for tests of its messages.
#include "testsupport/BaseLogCapture.h"

#include "lib/log/log.h"

#include <cstdio>
#include <mutex>

namespace KelTest {
namespace {

std::mutex& Lock() {
   static std::mutex* const lock = new std::mutex();
   return *lock;
}

// Never freed: the output may still be called while the process exits.
std::vector<std::string>& Lines() {
   static std::vector<std::string>* const lines = new std::vector<std::string>();
   return *lines;
}

void Collect(int, char* text) {
   std::lock_guard<std::mutex> hold(Lock());
   Lines().emplace_back(text);
}

void CopyToStderr(int, char* text) {
   fputs(text, stderr);
}

} // namespace

BaseLogCapture::BaseLogCapture() {
   // The first output attached receives the lines kept so far, so the store exists first.
   Lines();
   static const bool attached = Log_AddOutput(Log_NewCustomOutput("kelTestCapture", Collect, 150));
   (void)attached;
   Clear();
}

std::vector<std::string> BaseLogCapture::Take() {
   std::lock_guard<std::mutex> hold(Lock());
   std::vector<std::string> taken;
   taken.swap(Lines());
   return taken;
}

std::vector<std::string> BaseLogCapture::Take(const std::string& text) {
   std::lock_guard<std::mutex> hold(Lock());
   std::vector<std::string> taken;
   std::vector<std::string> kept;
   for (std::string& line : Lines()) {
      (line.find(text) != std::string::npos ? taken : kept).push_back(std::move(line));
   }
   Lines().swap(kept);
   return taken;
}

std::string BaseLogCapture::TakeText() {
   std::string text;
   for (const std::string& line : Take()) {
      text += line;
   }
   return text;
}

bool BaseLogCapture::Contains(const std::string& text) const {
   std::lock_guard<std::mutex> hold(Lock());
   return AnyContains(Lines(), text);
}

size_t BaseLogCapture::Count() const {
   std::lock_guard<std::mutex> hold(Lock());
   return Lines().size();
}

void BaseLogCapture::Clear() {
   std::lock_guard<std::mutex> hold(Lock());
   Lines().clear();
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& text) {
   for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) {
         return true;
      }
   }
   return false;
}

void CopyBaseLogToStderr() {
   static const bool attached =
       Log_AddOutput(Log_NewCustomOutput("kelTestStderr", CopyToStderr, 150));
   (void)attached;
}

} // namespace KelTest
