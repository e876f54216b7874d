// posix_spawn does the child's part itself, before the program runs.
#include "testsupport/SpawnedProgram.h"

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <unistd.h>

extern char** environ;

namespace KelTest {

pid_t SpawnProgram(const std::vector<std::string>& args, const std::string& outputFile,
                   WrittenStreams streams, const std::string& directory) {
   std::vector<char*> argv;
   for (const std::string& arg : args) {
      // The pointers borrow the strings in args, which must stay unchanged until posix_spawn
      // returns.
      argv.push_back(const_cast<char*>(arg.c_str()));
   }
   argv.push_back(nullptr);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   if (!directory.empty()) {
      // File actions run in the order added, so a relative outputFile is opened inside
      // `directory`.
      posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
   }
   posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, outputFile.c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC, 0600);
   if (streams == WrittenStreams::kOutputAndError) {
      // Duplicating the descriptor, instead of opening the file twice, gives both streams one file
      // offset, so neither overwrites the other.
      posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
   }
   pid_t pid = -1;
   const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
   posix_spawn_file_actions_destroy(&actions);
   // posix_spawn returns the error number itself, so strerror gets that and not errno.
   if (failed != 0) {
      throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
   }
   return pid;
}

} // namespace KelTest
