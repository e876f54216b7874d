// The ORFS functions of the hypervisor kernel's user library, as the agent calls them once it
// has looked them up by name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Csi::Cluster {

// 0 for success; anything else converts to a text and an errno through the library.
using ObluserStatus = int32_t;

constexpr const char* kObluserLibraryPath = "/lib/libobluser.so";
// The only mode of the lock verification.
constexpr int kObluserVerifyLockMode = 1;
constexpr size_t kObluserStatusTextSize = 100;
constexpr size_t kOrfsHostUuidSize = 16;
constexpr size_t kOrfsMacAddressSize = 6;

// (descriptor of an open file, mode, out milliseconds until the next verification is due,
// negative when none is given): 0 while the host holds the file's on-disk lock.
using ObluserOrfsVerifyLock = ObluserStatus (*)(int descriptor, int mode, int64_t* delayMs);
using ObluserOrfsGetHostUUID = ObluserStatus (*)(uint8_t* uuid);
// Fails for the UUIDs of hosts of older formats.
using ObluserOrfsGetMacAddr = ObluserStatus (*)(const uint8_t* uuid, uint8_t* mac);
// Looked up with the others, never called.
using ObluserOrfsGetHostInfo = ObluserStatus (*)(void* info);
using ObluserOrfsActiveHostIterBegin = ObluserStatus (*)(const char* volumePath, void** iterator);
// A live heartbeat slot of the volume (the on-disk slot layout) per call, until a status that
// converts to ENOENT; the slot stays valid until the next call.
using ObluserOrfsActiveHostIterNext = ObluserStatus (*)(void* iterator, const uint8_t** slot);
using ObluserOrfsActiveHostIterEnd = void (*)(void* iterator);
// The status as text into a buffer of kObluserStatusTextSize bytes.
using ObluserStatusCodeToString = void (*)(ObluserStatus status, char* text, size_t size);
// The errno of a status, 0 when it has none.
using ObluserStatusCodeToErrno = int (*)(ObluserStatus status);

} // namespace Csi::Cluster
