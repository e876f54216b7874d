// A private directory under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace Pelion::System::TestSupport {

class ScratchDirectory {
public:
   ScratchDirectory() {
      char name[] = "/tmp/pelion-sysfiles-XXXXXX";
      path = mkdtemp(name) != nullptr ? name : "";
   }
   ~ScratchDirectory() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
   }
   ScratchDirectory(const ScratchDirectory&) = delete;
   ScratchDirectory& operator=(const ScratchDirectory&) = delete;

   const std::string& Path() const { return path; }
   std::string operator/(const std::string& relative) const { return path + "/" + relative; }

   // Creates (or replaces) a file under the directory with the given contents.
   std::string Write(const std::string& relative, const std::string& contents = "x") const {
      std::string full = *this / relative;
      std::ofstream(full, std::ios::binary | std::ios::trunc) << contents;
      return full;
   }

private:
   std::string path;
};

inline std::string ReadAll(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace Pelion::System::TestSupport
