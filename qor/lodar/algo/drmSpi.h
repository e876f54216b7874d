// The invocation context: what one run of the algorithm works with.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <cstdio>

namespace Lodar {

class DrmDomainConfig;
class DrmDomainStats;
class DrmModule;

class DrmSpi : public Pelion::ObjectImpl {
public:
   // Any argument may be null.
   DrmSpi(DrmModule* module, DrmDomainConfig* domain, DrmDomainStats* statsCache);
   // Empties the domain configuration first, also while others still hold it.
   ~DrmSpi() override;

   virtual uint64_t GetStamp() const { return _stamp; }
   // "DrmSpi\t<interval>\t<stamp>\t<counter>\t<counter>\t<flag>"
   void Dump(FILE* file) const;

   Pelion::Ref<DrmDomainConfig> _domain;
   Pelion::Ref<DrmModule> _module;
   uint64_t _counterA = 0;
   uint64_t _counterB = 0;
   // Seconds until the algorithm runs again.
   int32_t _intervalSecs = 300;
   bool _flag = false;
   uint64_t _stamp = 0;
   Pelion::Ref<DrmDomainStats> _statsCache;
};

} // namespace Lodar
