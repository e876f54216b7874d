// A fresh folder under the system's temporary folder, removed with its content.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

TempDir::TempDir() {
   std::string pattern = (std::filesystem::temp_directory_path() / "userTestXXXXXX").string();
   EXPECT_NE(mkdtemp(pattern.data()), nullptr);
   path_ = pattern;
}

TempDir::~TempDir() {
   std::error_code ignored;
   std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& relative, const std::string& bytes) const {
   std::filesystem::path file = std::filesystem::path(path_) / relative;
   std::filesystem::create_directories(file.parent_path());
   std::ofstream(file, std::ios::binary) << bytes;
   return file.string();
}
