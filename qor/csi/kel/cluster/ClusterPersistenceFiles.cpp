// The files of the cluster objects: written whole to a temporary name, synced, then renamed
// over the old one, so that a failed write never damages the previous file.
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ClusterPersistence.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"

#include "pelion/core/SystemError.h"

#include <cerrno>
#include <fcntl.h>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::System::GetErrorText;

constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC;
static_assert(kWriteFlags == 0x241);
// Owner read and write plus the sticky bit, as the state-file reader expects.
constexpr mode_t kWriteMode = 01600;
static_assert(kWriteMode == 0x380);

} // namespace

int ClusterPersistence::DoWriteDataToFile(const StoreInfo& store) {
   static const char* const kTag = "[ClusterPersistence::DoWriteDataToFile]";
   ClusterFileIO& fileIO = *GetClusterFileIO();
   const std::string path = owner.GetConfigFilePath(store.fileName);
   const std::string temporaryPath = path + "_";

   Pelion::Ref<ClusterFileIO::File> file;
   int error = fileIO.OpenFile(temporaryPath, kWriteFlags, kWriteMode, file);
   if (error != 0) {
      return error;
   }
   const KELData& data = *store.data;
   if (data.IsCompressed()) {
      uint8_t length[4];
      StoreLE32(length, data.GetUncompressedLength());
      error = fileIO.Write(*file, length, sizeof length);
   }
   if (error == 0) {
      error = fileIO.Write(*file, data.GetData(), data.GetLength());
   }
   if (error != 0) {
      LogAt(kLogError, "%1 Write to %2 failed: %3", kTag, temporaryPath, GetErrorText(error));
   } else {
      error = fileIO.Fsync(*file);
      if (error != 0) {
         LogAt(kLogError, "%1 fsync of %2 failed: %3", kTag, temporaryPath, GetErrorText(error));
      }
   }
   const int closeError = file->Close();
   if (error == 0) {
      error = closeError;
   }
   if (error != 0) {
      LogAt(kLogError, "%1 Error writing data", kTag);
      return error;
   }
   error = fileIO.Rename(temporaryPath, path);
   if (error != 0) {
      LogAt(kLogInfo, "%1 Rename %2 to %3 failed\n", kTag, temporaryPath, path);
   }
   return error;
}

void ClusterPersistence::FetchDataSync(const std::string& fileName, bool compressed, bool& found,
                                       uint32_t& error, Pelion::Ref<KELData>& out) {
   DoFetchDataSync(owner.GetConfigFilePath(fileName), compressed, found, error, out);
   Record(int(error));
}

void ClusterPersistence::DoFetchDataSync(const std::string& path, bool compressed, bool& found,
                                         uint32_t& error, Pelion::Ref<KELData>& out) {
   static const char* const kTag = "[ClusterPersistence::DoFetchDataSync]";
   ClusterFileIO& fileIO = *GetClusterFileIO();
   found = false;
   error = 0;

   Pelion::Ref<ClusterFileIO::File> file;
   int result = fileIO.OpenFile(path, O_RDONLY, 0, file);
   if (result != 0) {
      LogAt(kLogError, "%1 Open of file %2 failed: %3", kTag, path, GetErrorText(result));
      // No file, or another holds it: nothing stored yet as far as this reader can tell.
      error = (result == ENOENT || result == EBUSY) ? 0 : uint32_t(result);
      return;
   }
   struct stat status {};
   result = fileIO.Fstat(*file, status);
   if (result != 0) {
      LogAt(kLogError, "%1 Stat of file %2 failed: %3", kTag, path, GetErrorText(result));
      error = uint32_t(result);
      return;
   }
   if (status.st_size == 0) {
      LogAt(kLogInfo, "%1 Empty persistent store file %2", kTag, path);
      return;
   }
   uint64_t dataLength = uint64_t(status.st_size);
   uint32_t uncompressedLength = 0;
   size_t got = 0;
   if (compressed) {
      uint8_t length[4];
      result = fileIO.Read(*file, length, sizeof length, got);
      if (result != 0) {
         LogAt(kLogError, "%1 Read of file %2 failed: %3", kTag, path, GetErrorText(result));
         error = uint32_t(result);
         return;
      }
      if (got != sizeof length) {
         LogAt(kLogError, "%1 Short Read of file %2", kTag, path);
         return;
      }
      uncompressedLength = LoadLE32(length);
      dataLength -= sizeof length;
   }
   if (dataLength > UINT32_MAX) {
      LogAt(kLogError, "%1 Short Read of file %2", kTag, path);
      return;
   }
   out = new KELData(nullptr, uint32_t(dataLength), compressed, uncompressedLength);
   result = fileIO.Read(*file, out->GetData(), dataLength, got);
   if (result != 0) {
      LogAt(kLogError, "%1 Read of file %2 failed: %3", kTag, path, GetErrorText(result));
      error = uint32_t(result);
      return;
   }
   if (got != dataLength) {
      LogAt(kLogError, "%1 Short Read of file %2", kTag, path);
      return;
   }
   found = true;
}

} // namespace Csi::Cluster
