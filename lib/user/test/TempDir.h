// A fresh folder under the system's temporary folder, removed with its content.
#pragma once

#include <filesystem>
#include <string>

class TempDir {
public:
   TempDir();
   ~TempDir();
   TempDir(const TempDir&) = delete;
   TempDir& operator=(const TempDir&) = delete;

   const std::string& Path() const { return path_; }
   // Writes the bytes to a file under the folder (making its folders) and returns its path.
   std::string Write(const std::string& relative, const std::string& bytes) const;

private:
   std::string path_;
};
