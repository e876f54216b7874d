// The server-side body handler of one API version.
#include "ostra/EnvelopeHandlerImpl.h"

#include "ostra/LogAt.h"
#include "ostra/Version.h"
#include "pelion/core/Exception.h"

#include <atomic>

namespace Ostra {

EnvelopeHandlerImpl::EnvelopeHandlerImpl(AdapterServer* adapterServer,
                                         Pelion::Service::Logger* logger, const Version* version,
                                         const std::string& serverGuid, bool disabled)
    : adapterServer(adapterServer), logger(logger), version(version), serverGuid(serverGuid),
      disabled(disabled) {
   if (version == nullptr) {
      throw Pelion::InvalidArgumentException("EnvelopeHandlerImpl: _version == null");
   }
}

bool EnvelopeHandlerImpl::GetNamespace(std::string& out) const {
   out = "urn:" + GetVersionNamespace(version);
   return version->GetVersionId().empty() || version->IsNamespaceDefault();
}

bool EnvelopeHandlerImpl::GetVersionUri(std::string& out) const {
   if (version->GetVersionId().empty()) {
      return false;
   }
   GetNamespace(out);
   out += "/" + version->GetVersionId();
   return true;
}

void CreateEnvelopeHandler(Pelion::Service::Logger* parentLogger, AdapterServer* adapterServer,
                           const Version* version, const std::string& serverGuid, bool disabled,
                           Pelion::Ref<Pelion::Soap::BodyHandler>& out) {
   static std::atomic<int32_t> serial{0};
   const int32_t number = ++serial;
   Pelion::Ref<Pelion::Service::Logger> logger;
   Pelion::Service::CreateLogger(parentLogger, ("SOAP-" + std::to_string(number)).c_str(), logger);
   out = new EnvelopeHandlerImpl(adapterServer, logger.Get(), version, serverGuid, disabled);
   LogAt(logger.Get(), Pelion::Service::kLogInfo, "Created SOAP body handler for %1 (%2/%3)",
         version->GetName(), version->GetNamespace(), version->GetVersionId());
}

void CreateEnvelopeHandler(Pelion::Service::Logger* parentLogger, AdapterServer* adapterServer,
                           const Version* version, const std::string& serverGuid,
                           Pelion::Ref<Pelion::Soap::BodyHandler>& out) {
   CreateEnvelopeHandler(parentLogger, adapterServer, version, serverGuid, false, out);
}

} // namespace Ostra
