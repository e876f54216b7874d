// The host managers that answer calls of their own: firmware sync, the FT secondary's start,
// distributed-port loads and the VM-file accessibility check.
#pragma once

#include "gen/tovan/dvs/HostDvsManager.h"
#include "gen/tovan/host/DatastoreSystem.h"
#include "gen/tovan/host/FaultToleranceManager.h"
#include "gen/tovan/host/FirmwareSystem.h"
#include "tools/kovd-standin/ServedObject.h"
#include "tools/kovd-standin/Tasks.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace KovdStandin {

class FirmwareSystemImpl : public Tovan::Host::FirmwareSystem, public ServedObject {
public:
   FirmwareSystemImpl() : ServedObject("firmwareSystem") {}
   // The call itself is the record: the control socket's `calls` lists it.
   void SyncConfiguration() override {}
};

class FaultToleranceManagerImpl : public Tovan::Host::FaultToleranceManager, public ServedObject {
public:
   explicit FaultToleranceManagerImpl(Tasks* tasks) : ServedObject("ha-ftmanager"), tasks(tasks) {}
   // A task that succeeds.
   void StartSecondaryOnRemoteHost(Ostra::MoRef* primary, const std::string& secondaryCfgPath,
                                   Ostra::MoRef* host, const int& port,
                                   const Pelion::Optional<std::string>& sslThumbprint,
                                   Pelion::Ref<Ostra::MoRef>& returned) override;

private:
   Tasks* const tasks;
};

class HostDvsManagerImpl : public Tovan::Dvs::HostDvsManager, public ServedObject {
public:
   HostDvsManagerImpl() : ServedObject("ha-hostdvsmanager") {}
   // tovan.fault.AlreadyExists for a port loaded before.
   void LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                   const std::string& filePath) override;

private:
   std::mutex lock;
   std::set<std::pair<std::string, std::string>> loaded;
};

class DatastoreSystemImpl : public Tovan::Host::DatastoreSystem, public ServedObject {
public:
   // Whether a VM (by id or configuration path) is known, and then whether its configuration's
   // datastore is accessible.
   using Accessibility = std::function<bool(const std::string& vmId, bool& accessible)>;

   explicit DatastoreSystemImpl(Accessibility accessibility)
       : ServedObject("ha-datastoresystem"), accessibility(std::move(accessibility)) {}
   // An unknown VM is inaccessible with tovan.fault.NotFound.
   void CheckVmFileAccessibility(
       Ostra::Array<std::string>* vmIds,
       Pelion::Ref<Ostra::DataArray<Tovan::Host::DatastoreSystem::VmFileAccessibilityResult>>&
           returned) override;

private:
   const Accessibility accessibility;
};

} // namespace KovdStandin
