// The index-to-name tables of a VM metadata's dictionary.
#pragma once

#include "gen/csi/HostVmDictionary.h"
#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace VmMetadataUtils {

// Built once from a dictionary, then only read. A repeated index or name takes the value of
// its last entry; an absent array counts as empty.
class QuickDictionary : public Pelion::ObjectImpl {
public:
   explicit QuickDictionary(const Csi::HostVmDictionary& dictionary);

   std::unordered_map<int32_t, std::string> hostNames{10};
   std::unordered_map<int32_t, std::string> vmNames{10};
   std::unordered_map<std::string, int32_t> vmIndexes{10};
};

} // namespace VmMetadataUtils
