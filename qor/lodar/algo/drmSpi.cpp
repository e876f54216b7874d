// The invocation context.
#include "qor/lodar/algo/drmSpi.h"

#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmDomainStats.h"
#include "qor/lodar/algo/drmModule.h"

namespace Lodar {

// Binds the module, domain configuration and statistics of one run together by counted reference,
// clears the domain at the end of the run, and writes the run's counters as one tab-separated
// line.
DrmSpi::DrmSpi(DrmModule* module, DrmDomainConfig* domain, DrmDomainStats* statsCache)
    : _domain(domain), _module(module), _statsCache(statsCache) {}

DrmSpi::~DrmSpi() {
   // The constructor accepts a null domain, so only a bound one is cleared.
   if (_domain) {
      _domain->Clear();
   }
   _statsCache = nullptr;
   _module = nullptr;
   _domain = nullptr;
}

void DrmSpi::Dump(FILE* file) const {
   std::fprintf(file, "DrmSpi\t%d\t%llu\t%llu\t%llu\t%d\n", _intervalSecs,
                static_cast<unsigned long long>(_stamp), static_cast<unsigned long long>(_counterA),
                static_cast<unsigned long long>(_counterB), _flag ? 1 : 0);
}

} // namespace Lodar
