// A private directory for one test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <sys/types.h>

namespace KelTest {

// Made under TMPDIR (else /tmp) as "kel-test-XXXXXX"; throws std::runtime_error when it cannot
// be made. Only the process that made it removes it, so forked children may leave freely.
// Folders inside that a test made unreadable are opened up again to be removed.
class ScratchDirectory {
public:
   ScratchDirectory();
   // Made under `base` instead.
   explicit ScratchDirectory(const std::string& base);
   ~ScratchDirectory();
   ScratchDirectory(const ScratchDirectory&) = delete;
   ScratchDirectory& operator=(const ScratchDirectory&) = delete;

   const std::string& Path() const { return path; }
   std::string operator/(const std::string& relative) const { return path + "/" + relative; }

   // Creates (or replaces) a file under the directory, with the folders it needs; returns its
   // path.
   std::string Write(const std::string& relative, const std::string& contents = "x") const;

private:
   std::string path;
   pid_t owner;
};

// The whole of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Creates or replaces a file with the contents.
void WriteFile(const std::string& path, const std::string& contents);

} // namespace KelTest
