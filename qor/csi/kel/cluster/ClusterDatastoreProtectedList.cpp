// The datastore record's protected-VM list file: creation, header and slot writes, the reader.
#include "qor/csi/kel/cluster/AddProtectedListEntry.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ProtectedValueText.h"

#include <fcntl.h>
#include <unistd.h>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using Pelion::System::GetErrorText;

// The read and write access lets the creator put the header in through the handle it opened.
// O_TRUNC empties a temporary that an earlier attempt left under the same name, so no old slot
// blocks follow the new header.
constexpr int kCreateFlags = kExclusiveOpenFlag | O_CREAT | O_TRUNC | O_RDWR;

// The reader's messages are errors unless they say otherwise.
template <typename... Args> void LogReadError(const char* format, const Args&... args) {
   // The tag always fills %1, so a caller's own arguments start at %2 in its format.
   LogAt(kLogError, format, "[ClusterDatastore::ReadProtectedListFile]", args...);
}

// Block 0 of the file is the header, so slot 0 starts one block in and slot 3 starts at four times
// kProtectedListBlockSize.
uint32_t SlotOffset(uint32_t slot) {
   return (slot + 1) * static_cast<uint32_t>(kProtectedListBlockSize);
}

} // namespace

// Builds the list under the name with "_" appended and renames it only once the header is written
// and the file closed, so a half-made list never stands under filePath. Returns 0 or the error of
// the step that failed; the results of the clean-up calls are dropped so that they can't hide it.
int ClusterDatastore::CreateProtectedListFile(const std::string& filePath) {
   ClusterFileIO& fileIO = *GetClusterFileIO();
   const std::string temporary = filePath + "_";
   LogAt(kLogVerbose, "Creating protected list file %1", filePath);
   Pelion::Ref<ClusterFileIO::File> file;
   int error = fileIO.OpenFile(temporary, kCreateFlags, 0666, file);
   if (error != 0) {
      LogAt(kLogError, "Creation of protected list file %1 failed: %2", temporary,
            GetErrorText(error));
      return error;
   }
   // A new list starts at version 0 with no slots, so the header is its entire content.
   error = WriteProtectedListHeader(*file, 0, 0);
   if (error != 0) {
      // A list without its header would read as invalid once in place: nothing is renamed.
      LogAt(kLogError, "Error writing header to file: %1", GetErrorText(error));
      file->Close();
      fileIO.Unlink(temporary);
      return error;
   }
   // Close can fail too, and a file whose close failed is removed rather than renamed into place.
   error = file->Close();
   if (error != 0) {
      fileIO.Unlink(temporary);
      return error;
   }
   error = fileIO.Rename(temporary, filePath);
   if (error != 0) {
      LogAt(kLogError, "Rename of file %1 to %2 failed: %3", temporary, filePath,
            GetErrorText(error));
      fileIO.Unlink(temporary);
   }
   return error;
}

// Seeks to the start first because slot writes leave the file's offset elsewhere. The block is
// written whole, so version and slot count always change together.
int ClusterDatastore::WriteProtectedListHeader(ClusterFileIO::File& file, int64_t listVersion,
                                               uint32_t slotCount) {
   ClusterFileIO& fileIO = *GetClusterFileIO();
   const ProtectedListBlock block = EncodeProtectedListHeader(listVersion, slotCount);
   const int error = fileIO.Seek(file, 0, SEEK_SET);
   return error != 0 ? error : fileIO.Write(file, block.data(), block.size());
}

// Brings the header up to the given version and the current size of the slot table. The reader
// loads just the slots that the header counts, so a slot appended to the table isn't part of the
// list on disk until this has run. The write happens outside datastoreLock, which is why the
// method must be called without it.
int ClusterDatastore::UpdateOnDiskVersion(int64_t listVersion) {
   Pelion::Ref<ProtectedListInfo> image;
   uint32_t slotCount = 0;
   {
      QorLocker hold(*datastoreLock);
      // The local reference keeps the image and its file alive through the unlocked write, even if
      // the record lets go of them meanwhile.
      image = _protectedListInfo;
      slotCount = static_cast<uint32_t>(image->slots.size());
      // The header is skipped only if neither part needs it. With version 7 and 4 slots on disk, a
      // batch of version 7 that grows the table to 5 slots still rewrites it.
      if (listVersion == image->onDiskVersion && slotCount <= image->onDiskSlotCount) {
         return 0;
      }
      image->onDiskVersion = listVersion;
   }
   const int error = WriteProtectedListHeader(*image->file, listVersion, slotCount);
   QorLocker hold(*datastoreLock);
   if (error != 0) {
      releasePending = true;
      LogAt(kLogWarning, "%1 Failed to write header for datastore %2 - releasing datastore",
            "[ClusterDatastore::UpdateOnDiskVersion]", path);
      return error;
   }
   // Set only after the write succeeded, so a larger count that didn't reach the disk isn't taken
   // as recorded.
   image->onDiskSlotCount = slotCount;
   return 0;
}

// Seek and write are two calls on the file's one offset, so nothing else may use the same file
// between them. Logs its own failures; callers only need to pass the error on.
int ClusterDatastore::WriteProtectedListBlock(ClusterFileIO::File& file, uint32_t slot,
                                              const uint8_t* block, uint32_t length) {
   ClusterFileIO& fileIO = *GetClusterFileIO();
   const uint32_t offset = SlotOffset(slot);
   int error = fileIO.Seek(file, offset, SEEK_SET);
   if (error != 0) {
      LogAt(kLogError, "Failed to seek to %1 on protectedList file @ %2: %3", offset, path,
            GetErrorText(error));
      return error;
   }
   error = fileIO.Write(file, block, length);
   if (error != 0) {
      LogAt(kLogError, "Failed to write protectedList file for datastore %1: %2", path,
            GetErrorText(error));
   }
   return error;
}

// Writes the slot on disk and nothing else: the slot table and path map in memory are brought in
// line by FinishProtect, after the header is written and the file synced.
int ClusterDatastore::WriteProtect(const std::string& cfgPath, const VmProtectionState& state,
                                   uint32_t slot) {
   const ProtectedListBlock block = EncodeProtectedListSlot(
       ProtectedListEntry{state.memReservation, state.cpuReservation, state.staticMemOverhead,
                          state.GlintCacheReservation, cfgPath});
   const Pelion::Ref<ProtectedListInfo> image = GetProtectedListInfo();
   const int error = WriteProtectedListBlock(*image->file, slot, block.data(),
                                             static_cast<uint32_t>(block.size()));
   if (error == 0) {
      LogAt(kLogVerbose, "%1 VM %2 protected; index %3 mem=%4 cpu=%5 overhead=%6 GlintCache=%7",
            "[ClusterDatastore::WriteProtect]", cfgPath, slot, ValueOrUnset(state.memReservation),
            ValueOrUnset(state.cpuReservation), ValueOrUnset(state.staticMemOverhead),
            ValueOrUnset(state.GlintCacheReservation));
   }
   return error;
}

// Overwrites the slot with a free record instead of closing the gap, so the other VMs keep their
// slot indexes.
int ClusterDatastore::ClearProtectedListSlot(ClusterFileIO::File& file, uint32_t slot) {
   const ProtectedListBlock block = EncodeFreeProtectedListSlot();
   return WriteProtectedListBlock(file, slot, block.data(), static_cast<uint32_t>(block.size()));
}

// Loads the file into image and reports through two values. The result is 0 for a loaded list, 1
// for damaged content, 2 for another format version and 3 when reading failed or came up short.
// The error is nonzero only if an I/O call failed, so a short read gives result 3 with error 0.
// Reading starts at the file's current offset, which must be the beginning.
void ClusterDatastore::ReadProtectedListFile(ProtectedListInfo& image, int& result, int& error) {
   ClusterFileIO& fileIO = *GetClusterFileIO();
   ClusterFileIO::File& file = *image.file;
   // Preset to the I/O failure result, so the early returns for failed and short reads need not
   // set it.
   result = 3;
   error = 0;
   struct stat status;
   const int statError = fileIO.Fstat(file, status);
   if (statError != 0) {
      error = statError;
      LogReadError("%1 protected list file %2 stat failed with %3", image.path,
                   GetErrorText(statError));
      return;
   }
   ProtectedListBlock block;
   size_t got = 0;
   const int headerError = fileIO.Read(file, block.data(), block.size(), got);
   if (headerError != 0) {
      error = headerError;
      LogReadError("%1 Error reading header from protected list file %2", image.path);
      return;
   }
   if (got < block.size()) {
      LogReadError("%1 Short read of header from protected list file %2", image.path);
      return;
   }
   const ProtectedListHeader header = DecodeProtectedListHeader(block);
   // The checksum comes first: until it matches, the magic, version and slot count can't be relied
   // on.
   if (!header.checksumMatches) {
      LogReadError("%1 Check sum mismatch for protected list file header for file %2", image.path);
      result = 1;
      return;
   }
   if (header.magic != kProtectedListMagic) {
      LogReadError("%1 Bad magic number in protected list file %2", image.path);
      result = 1;
      return;
   }
   if (header.formatVersion != kProtectedListFormatVersion) {
      LogReadError("%1 Bad version number (%2 != %3) in protected list file %4",
                   header.formatVersion, kProtectedListFormatVersion, image.path);
      result = 2;
      return;
   }
   // The slot table is allocated from the count: a count no slave could send its master is
   // another writer's damage, whatever the (perhaps sparse) file's size.
   if (header.slotCount > kAcquireDatastoreReplyMaxEntries) {
      LogReadError("%1 protected list file %2 has %3 slots, more than the %4 a list may have",
                   image.path, header.slotCount, kAcquireDatastoreReplyMaxEntries);
      result = 1;
      return;
   }
   // One block more than the slots, for the header. With 2 slots the file needs at least 3 blocks;
   // 5 blocks pass as well, since extra whole blocks are allowed, but a trailing part of a block
   // is not.
   const uint64_t expected = (uint64_t(header.slotCount) + 1) * kProtectedListBlockSize;
   const uint64_t size = static_cast<uint64_t>(status.st_size);
   if (size < expected || size % kProtectedListBlockSize != 0) {
      LogReadError("%1 protected list file has wrong size: actual=%2, expected=%3)", size,
                   expected);
      result = 1;
      return;
   }
   LogAt(kLogVerbose, "%1 Read list format from %2 version %3, brl version %4",
         "[ClusterDatastore::ReadProtectedListFile]", image.path, kProtectedListFormatVersion,
         header.listVersion);
   image.onDiskVersion = header.listVersion;
   image.onDiskSlotCount = header.slotCount;
   // Slots start out empty and only valid entries are filled in below, so free and bad slots stay
   // available to AllocateSlot.
   image.slots.resize(header.slotCount);
   for (uint32_t i = 0; i < header.slotCount; ++i) {
      const int readError = fileIO.Read(file, block.data(), block.size(), got);
      if (readError != 0) {
         error = readError;
         LogReadError("%1 Error reading entry %2 for protected list file %3: %4", i, image.path,
                      GetErrorText(readError));
         return;
      }
      if (got < block.size()) {
         LogReadError("%1 Short read from protected list file %2", image.path);
         return;
      }
      const ProtectedListSlot slot = DecodeProtectedListSlot(block);
      // An entry counts as bad until a branch clears it. The order matters: magic, size and
      // checksum are checked before recordValid and the path length are believed. A free slot with
      // a good checksum isn't bad and is left as it is.
      bool bad = true;
      if (slot.magic != kProtectedListMagic) {
         LogReadError("%1 Bad magic number in protected list entry %2", i);
      } else if (slot.entrySize != kProtectedListEntrySize) {
         LogReadError("%1 protected list entry %2 is of wrong size (%3 != %4)", i, slot.entrySize,
                      kProtectedListEntrySize);
      } else if (!slot.checksumMatches) {
         LogReadError("%1 Corrupted protected list entry %2 - checksum mismatch", i);
      } else if (!slot.recordValid) {
         bad = false;
      } else if (slot.pathLength > kProtectedListMaxPathLength) {
         LogReadError("%1 Invalid path length in protected list record");
      } else {
         bad = false;
         AddProtectedListEntry(image, i, slot.entry);
      }
      if (!slot.recordValid) {
         LogReadError("%1 recordValid false for index %2", i);
      }
      if (bad) {
         LogReadError("%1 badEntry true for index %2", i);
         // One bad entry costs only its own slot: it is freed on disk and the loop goes on. Reads
         // here never seek, so they depend on the clear leaving the offset just behind slot i,
         // where slot i + 1 begins.
         const int clearError = ClearProtectedListSlot(file, i);
         if (clearError != 0) {
            error = clearError;
            return;
         }
      }
   }
   result = 0;
}

} // namespace Csi::Cluster
