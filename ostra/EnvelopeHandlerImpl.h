// The server-side body handler of one API version.
#pragma once

#include "ostra/AdapterServer.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/soap/BodyHandler.h"

#include <string>

namespace Ostra {

class Version;

class EnvelopeHandlerImpl : public Pelion::Soap::BodyHandler, public Pelion::ObjectImpl {
public:
   // InvalidArgumentException for a null version.
   EnvelopeHandlerImpl(AdapterServer* adapterServer, Pelion::Service::Logger* logger,
                       const Version* version, const std::string& serverGuid, bool disabled);

   // "urn:" + the namespace (or the fallback when empty); true without version id, else the
   // version's namespace-default flag.
   bool GetNamespace(std::string& out) const override;
   // "urn:<namespace>/<version id>"; false without version id.
   bool GetVersionUri(std::string& out) const override;
   bool IsDisabled() const override { return disabled; }

   AdapterServer* GetAdapterServer() const { return adapterServer.Get(); }
   Pelion::Service::Logger* GetLogger() const { return logger.Get(); }
   const Version* GetVersion() const { return version; }
   const std::string& GetServerGuid() const { return serverGuid; }

private:
   const Pelion::Ref<AdapterServer> adapterServer;
   const Pelion::Ref<Pelion::Service::Logger> logger;
   const Version* const version;
   const std::string serverGuid;
   const bool disabled;
};

// A handler with its own child logger "SOAP-<n>" of `parentLogger`, n counting from 1.
void CreateEnvelopeHandler(Pelion::Service::Logger* parentLogger, AdapterServer* adapterServer,
                           const Version* version, const std::string& serverGuid, bool disabled,
                           Pelion::Ref<Pelion::Soap::BodyHandler>& out);
void CreateEnvelopeHandler(Pelion::Service::Logger* parentLogger, AdapterServer* adapterServer,
                           const Version* version, const std::string& serverGuid,
                           Pelion::Ref<Pelion::Soap::BodyHandler>& out);

} // namespace Ostra
