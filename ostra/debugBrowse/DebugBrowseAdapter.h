// The debug object browser: an HTTP service of its own that shows a process's managed objects
// as HTML pages and invokes their methods from forms.
#pragma once

#include "ostra/MoRef.h"
#include "ostra/debugBrowse/DebugBrowseRenderer.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/main/Session.h"
#include "pelion/net/ServerSocket.h"

#include <functional>
#include <string>
#include <vector>

namespace Ostra {

class AdapterServer;
class Version;

// Checks Basic credentials and logs the user in on the current activation's session.
using DebugBrowseLogin = std::function<bool(const std::string& user, const std::string& password)>;
using DebugBrowseLogout = std::function<void(Pelion::Session* session)>;
// Whether the session may use the browser without logging in again.
using DebugBrowseAccessCheck = std::function<bool(Pelion::Session* session)>;
using DebugBrowseRoots = std::vector<Pelion::Ref<MoRef>>;

// Init before Start; requests arrive on the HTTP service's threads after Start.
class DebugBrowseAdapter : public virtual Pelion::Object {
public:
   // Reads "ostra/mob/displayObjectName" (true when absent) and
   // "ostra/mob/maxPostRequestSizeKB" (1024 when absent) from the application's settings.
   virtual void Init(const DebugBrowseRoots& roots, const DebugBrowseLogin& login,
                     const DebugBrowseLogout& logout, const DebugBrowseResolver& resolver,
                     const DebugBrowseAccessCheck& accessCheck) = 0;
   // The access check asks the authorization manager for "System.View" on the root entity.
   virtual void Init(const DebugBrowseRoots& roots, const DebugBrowseLogin& login,
                     const DebugBrowseLogout& logout, const DebugBrowseResolver& resolver) = 0;
   // Takes every request of the service and starts accepting.
   virtual void Start() = 0;
   virtual void Stop() = 0;
};

// A browser on `serverSocket` (bound by the caller) whose links start with `homePath`.
void CreateDebugBrowseAdapter(Pelion::Service::Logger* logger, AdapterServer* adapterServer,
                              Pelion::System::ServerSocket* serverSocket, const Version* version,
                              const std::string& homePath, Pelion::Ref<DebugBrowseAdapter>& out);

} // namespace Ostra
