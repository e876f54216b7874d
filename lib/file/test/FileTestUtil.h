// Helpers of the file-library tests: a scratch directory and forked children.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// A new directory under /tmp, removed with everything in it at the end of the test.
class ScratchDirTest : public testing::Test {
protected:
   void SetUp() override {
      char pattern[] = "/tmp/kel-file-test-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir_ = pattern;
   }
   void TearDown() override {
      std::error_code ignored;
      std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
      std::filesystem::remove_all(dir_, ignored);
   }

   std::string Path(const std::string& name) const { return dir_ + "/" + name; }

   static void WriteFile(const std::string& path, const std::string& contents) {
      std::ofstream(path, std::ios::binary) << contents;
   }
   static std::string ReadFile(const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
   }

   std::string dir_;
};

// Runs body in a forked child and returns its exit status (-1 when it did not exit).
inline int RunInChild(const std::function<int()>& body) {
   pid_t pid = fork();
   if (pid == 0) {
      _exit(body());
   }
   int status = 0;
   if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      return -1;
   }
   return WEXITSTATUS(status);
}

// Drops root for the rest of a forked child's life.
inline bool BecomeNobody() {
   return setgid(65534) == 0 && setuid(65534) == 0;
}
