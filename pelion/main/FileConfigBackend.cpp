// The file backend: readers and writers from the system factory or over gzip, atomic replace.
#include "pelion/main/FileConfigBackend.h"

#include "lib/file/file.h"
#include "pelion/core/BufferedWriter.h"
#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/main/XmlConfig.h"
#include "pelion/system/File.h"
#include "pelion/system/GzippedFileReader.h"
#include "pelion/system/GzippedFileWriter.h"

#include <cerrno>

namespace Pelion::Service {

namespace {
constexpr int32_t kDefaultBufferSize = 32768;
const char kGzipSuffix[] = ".gz";
} // namespace

FileConfigBackend::FileConfigBackend(const std::string& name, int32_t size, uint32_t backendFlags)
    : flags(backendFlags), bufferSize(size < 0 ? kDefaultBufferSize : size) {
   Ref<System::File> file;
   System::GetSystemFactory()->CreateFile(name, file);
   filePath = file->GetPath();
   if (IsCompressed()) {
      if (name.find(kGzipSuffix) != std::string::npos) {
         throw InvalidArgumentException("fileName (" + name + ") contains .gz extension");
      }
      fileName = filePath + kGzipSuffix;
   } else {
      fileName = filePath;
   }
}

bool FileConfigBackend::IsCompressed() const {
   return (flags & kXmlConfigCompressed) != 0;
}

void FileConfigBackend::OpenRead(Ref<Reader>& out) {
   if (reader || writer) {
      throw InProgressException();
   }
   if (!IsCompressed()) {
      System::GetSystemFactory()->CreateFileReader(filePath, reader);
   } else if (File_Exists(fileName.c_str())) {
      reader = new GzippedFileReader(fileName);
      removePlainFile = false;
   } else if (File_Exists(filePath.c_str())) {
      // zlib reads uncompressed data unchanged; the next save moves it to the ".gz" name.
      reader = new GzippedFileReader(filePath);
      removePlainFile = true;
   } else {
      throw SystemException(errno, "Failed to open read file " + filePath);
   }
   out = reader;
}

void FileConfigBackend::OpenWrite(Ref<Writer>& out) {
   if (reader || writer) {
      throw InProgressException();
   }
   tempName = fileName + ".tmp";
   Ref<Writer> file;
   if (IsCompressed()) {
      file = new GzippedFileWriter(tempName);
   } else {
      System::GetSystemFactory()->CreateFileWriter(tempName, false, file);
   }
   Ref<BufferedWriter> buffered;
   NewBufferedWriter(bufferSize, file, buffered);
   writer = buffered;
   out = writer;
}

void FileConfigBackend::Commit() {
   if (!writer) {
      throw InvalidStateException("Commit without OpenWrite");
   }
   // Completes the temporary file (and its gzip stream) before it may replace the old one.
   writer->Close();
   writer = nullptr;
   if (!File_Replace(fileName.c_str(), tempName.c_str())) {
      throw SystemException(errno, "Failed to replace " + fileName + " with " + tempName);
   }
   if (IsCompressed() && removePlainFile) {
      File_Unlink(filePath.c_str());
      removePlainFile = false;
   }
}

void FileConfigBackend::Close() {
   if (reader) {
      reader = nullptr;
   } else {
      writer = nullptr;
   }
}

} // namespace Pelion::Service
