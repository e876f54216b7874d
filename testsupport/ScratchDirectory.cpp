// A private directory for one test, removed with everything in it afterwards.
#include "testsupport/ScratchDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace KelTest {
namespace {

namespace fs = std::filesystem;

// Gives the owner every right on the folder and the folders below it, links not followed.
void OpenUp(const fs::path& folder) {
   std::error_code ignored;
   // The rights come before the listing: a folder without read and execute permission cannot be
   // listed or entered, so its subfolders would never be reached.
   fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
   for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end;
        it.increment(ignored)) {
      if (fs::is_directory(it->symlink_status(ignored))) {
         OpenUp(it->path());
      }
   }
}

// TMPDIR, else /tmp.
std::string TemporaryFolder() {
   std::error_code noTemp;
   fs::path base = fs::temp_directory_path(noTemp);
   return noTemp ? "/tmp" : base.string();
}

} // namespace

ScratchDirectory::ScratchDirectory() : ScratchDirectory(TemporaryFolder()) {}

ScratchDirectory::ScratchDirectory(const std::string& base) : owner(getpid()) {
   // mkdtemp replaces the six X's in place, so the pattern has to be a writable string; after
   // success it holds the real name.
   std::string pattern = (fs::path(base) / "kel-test-XXXXXX").string();
   if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a scratch directory from " + pattern);
   }
   path = pattern;
}

ScratchDirectory::~ScratchDirectory() {
   if (getpid() != owner) {
      return;
   }
   std::error_code ignored;
   // The error_code overloads keep the destructor from throwing. A failed removal returns the
   // largest uintmax_t, and only then, or when the folder is still there, are the rights opened up
   // for a second try.
   if (fs::remove_all(path, ignored) == static_cast<std::uintmax_t>(-1) ||
       fs::exists(path, ignored)) {
      OpenUp(path);
      fs::remove_all(path, ignored);
   }
}

std::string ScratchDirectory::Write(const std::string& relative,
                                    const std::string& contents) const {
   fs::path file = fs::path(path) / relative;
   std::error_code ignored;
   fs::create_directories(file.parent_path(), ignored);
   WriteFile(file.string(), contents);
   return file.string();
}

std::string ReadFile(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& contents) {
   // The stream is a temporary that closes at the end of the statement, so the contents have left
   // its buffer before a caller reads the file or starts a program on it.
   std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

} // namespace KelTest
