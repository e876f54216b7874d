// The client end of the runtime's SOAP transport: stub calls carried to one server over HTTP.
#pragma once

#include "ostra/StubAdapter.h"
#include "pelion/core/Config.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Pelion::Http {
class UserAgent;
}

namespace Ostra {

class ResultFilter;
class Version;

// A synchronous call on a pool thread is a blocking region of that pool (BlockingRegion): one
// the pool refuses throws BlockingCallRefusedException before anything is sent.
class SoapStubAdapter : public StubAdapterWithServerGuid {
public:
   // Null after Close.
   virtual void GetHttpClient(Pelion::Ref<Pelion::Http::UserAgent>& out) = 0;
};

// The three durations in microseconds; each unset one comes from the configuration. -1 is no
// limit (for the ping interval: no pings), 0 is taken as it is.
struct SoapStubAdapterDurations {
   Pelion::Optional<int64_t> blockingTimeoutUs;
   Pelion::Optional<int64_t> pingIntervalUs;
   Pelion::Optional<int64_t> pingTimeoutUs;
};

// Calls go to `path` on the client's server in `version` (InvalidArgumentException when null);
// the result filter is optional. A given duration below -1 throws InvalidArgumentException.
void CreateSoapStubAdapter(Pelion::Http::UserAgent* client, const std::string& path,
                           const Version* version, Pelion::Service::Logger* parentLogger,
                           ResultFilter* resultFilter, const SoapStubAdapterDurations& durations,
                           Pelion::Ref<SoapStubAdapter>& out);

// One duration: the given one, else "ostra/soapStubAdapter/<name>Seconds" of `view` (null:
// none) in seconds; a missing key gives the default, a value below -1 is logged and replaced
// by the default.
int64_t ResolveSoapStubDuration(const Pelion::Optional<int64_t>& given, const std::string& name,
                                int64_t defaultSeconds, const Pelion::Service::Config::View* view,
                                Pelion::Service::Logger* logger);

} // namespace Ostra
