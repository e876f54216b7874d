// A second process that holds a datastore file open, for the tests of the exclusive open.
#pragma once

#include <string>
#include <sys/types.h>

namespace KelClusterTest {

// Forks a child that opens `path` through its own file layer with `flags` and holds it until
// Release; the destructor releases and reaps it. Every wait is bounded.
class FileHolderChild {
public:
   FileHolderChild(const std::string& path, int flags, mode_t mode = 0666);
   ~FileHolderChild();
   FileHolderChild(const FileHolderChild&) = delete;
   FileHolderChild& operator=(const FileHolderChild&) = delete;

   // The child's open result (an errno, 0 when it holds the file); -1 when it never answered.
   int OpenResult() const { return openResult; }
   // Closes the file in the child and waits until it is closed; true when it was.
   bool Release();

private:
   pid_t pid = -1;
   int toChild = -1;
   int fromChild = -1;
   int openResult = -1;
   bool released = false;
};

} // namespace KelClusterTest
