// Virtual disks of a VM record; they only pass through the drmdump format.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmUtil.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace Lodar {

// One backing of a disk; `_parent` is the next backing of the chain.
class DrmDiskBacking : public Pelion::ObjectImpl {
public:
   std::string _textA;
   std::string _textB;
   int32_t _kind = 0;
   // Backings behind this one.
   int32_t _chainLength = 0;
   Pelion::Ref<DrmDiskBacking> _parent;
};

class DrmDisk : public Pelion::ObjectImpl {
public:
   virtual void Dump(FILE* file) const;
   virtual void Load(FILE* file);

   int32_t _intA = 0;
   uint64_t _idA = kDrmNoId, _idB = kDrmNoId, _idC = kDrmNoId, _idD = kDrmNoId;
   int32_t _intB = 0, _intC = 0, _intD = 0;
   int32_t _intE = 0, _intF = 0;
   int32_t _intG = 8;
   std::string _text;
   int32_t _intH = 0, _intI = 0;
   DrmIdSet _affineDisks;
   DrmIdSet _incompatibleDisks;
   std::set<int32_t> _requiredFeatures;
   uint64_t _idE = kDrmNoId;
   // Head of the backing chain.
   Pelion::Ref<DrmDiskBacking> _backing;
   int32_t _moveOption = 6;
   std::string _repxDiskId;
   std::string _profileId;
   bool _isRepxDisk = false;
   bool _flagA = true, _flagB = true;
   bool _isProfileChange = false;
};

} // namespace Lodar
