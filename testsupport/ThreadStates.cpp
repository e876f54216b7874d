/*
 * Lists a process's threads from its /proc task folder, taking each state letter from the thread's
 * stat file, and reads a single thread's wait channel from wchan. Nothing is kept between calls,
 * so a result is a snapshot.
 */
#include "testsupport/ThreadStates.h"

#include "testsupport/ScratchDirectory.h"

#include <filesystem>

namespace KelTest {
namespace {

std::filesystem::path TasksOf(pid_t pid) {
   return "/proc/" + std::to_string(pid) + "/task";
}

// The state follows the command name, which is in parentheses and may hold any character.
char StateIn(const std::string& stat) {
   const size_t end = stat.rfind(')');
   // In "7 (a) b) S 1" the last ')' is at 7, so the state is at 9. A thread gone since the listing
   // gives empty text and '?'.
   return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

} // namespace

std::vector<ThreadState> ThreadStates(pid_t pid) {
   std::vector<ThreadState> states;
   std::error_code error;
   for (const auto& task : std::filesystem::directory_iterator(TasksOf(pid), error)) {
      states.push_back(
          {task.path().filename().string(), StateIn(ReadFile((task.path() / "stat").string()))});
   }
   if (error) {
      states.clear();
   }
   return states;
}

std::string ThreadWaitChannel(pid_t pid, const std::string& threadId) {
   return ReadFile((TasksOf(pid) / threadId / "wchan").string());
}

} // namespace KelTest
