// The agent's service object as the rest of the agent sees it: the API of the management
// server, its start, the notifications that keep it current and the state dump.
#pragma once

#include "gen/csi/KelService.h"
#include "gen/tovan/event/Event.h"
#include "pelion/core/Ref.h"
#include "pelion/main/Session.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <cstdint>

namespace Csi::Service::DumpKelState {

// Why a state dump is written; any other value is written as User.
enum DumpRequestReason : int32_t {
   User = 0,
   FailoverStart = 1,
   FailoverEnd = 2,
   Isolation = 3,
   Partition = 4,
};

} // namespace Csi::Service::DumpKelState

class KelService : public virtual Csi::KelService {
public:
   // Makes the object reachable by API calls and starts the dump-request poll. True.
   virtual bool Start() = 0;

   // Each returns true.
   virtual bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>>&
           notification) = 0;
   virtual bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::HostStateChange>>&
              notification) = 0;
   virtual bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::VmStateChange>>&
              notification) = 0;
   virtual bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DsStateChange>>&
              notification) = 0;
   virtual bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>>&
              notification) = 0;
   virtual bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Tovan::Event::Event>>& notification) = 0;
   virtual bool Handle(const Pelion::Ref<Csi::Notifications::Notification<
                           Csi::Notifications::InitialProtectedList>>& notification) = 0;
   virtual bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>>&
           notification) = 0;

   // An asynchronous dump into the dump logger; returns at once. Failover, isolation and
   // partition dumps come at most once an hour. Any thread.
   virtual void RequestDump(int32_t reason) = 0;
   // (Re)makes the dump logger from the configuration.
   virtual void CreateDumpWriter() = 0;

protected:
   ~KelService() override = default;
};

namespace Csi {

// The start step: makes the process's service object "kelService" with its task manager,
// releasing an earlier one. True.
bool CreateKelService();
// Starts it (see KelService::Start); true, also when there is none.
bool StartKelService();
// The process's service object; null before CreateKelService.
Pelion::Ref<::KelService> GetKelService();

} // namespace Csi

// The debug browser's login hooks, on the current activation's session: the service object's
// login with the host-agent port of the last successful login, and its logout (the session
// argument is not used). Failures are logged; the login then answers false, as it does while
// there is no service object or no login has succeeded yet (the port is 0 until then).
bool Kel_MobLogin(const std::string& username, const std::string& password);
void Kel_MobLogout(Pelion::Session* session);
