// A VM's configuration, process and run-time state.
#include "tools/kovd-standin/VirtualMachineImpl.h"

#include "gen/tovan/ElementDescription.h"
#include "gen/tovan/ManagedEntity/Status.h"
#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/SharesInfo.h"
#include "gen/tovan/SharesInfo/Level.h"
#include "gen/tovan/VirtualMachine/Capability.h"
#include "gen/tovan/VirtualMachine/ConnectionState.h"
#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/fault/FileLocked.h"
#include "gen/tovan/fault/InvalidPowerState.h"
#include "gen/tovan/fault/TaskInProgress.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/ConfigInfo/DatastoreUrl.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "gen/tovan/vm/ConfigSpec.h"
#include "gen/tovan/vm/FaultToleranceConfigInfo.h"
#include "gen/tovan/vm/GuestInfo.h"
#include "gen/tovan/vm/GuestInfo/ToolsStatus.h"
#include "gen/tovan/vm/Message.h"
#include "gen/tovan/vm/QuestionInfo.h"
#include "gen/tovan/vm/QuestionInfo/Choice.h"
#include "gen/tovan/vm/RuntimeInfo.h"
#include "gen/tovan/vm/StorageInfo.h"
#include "gen/tovan/vm/StorageInfo/UsageOnDatastore.h"
#include "gen/tovan/vm/Summary.h"
#include "gen/tovan/vm/Summary/Config.h"
#include "gen/tovan/vm/VirtualHardware.h"
#include "gen/tovan/vm/device/VirtualDevice/FileBackingInfo.h"
#include "gen/tovan/vm/device/VirtualDisk.h"
#include "gen/tovan/vm/device/VirtualEthernetCard.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/DistributedVirtualPortBackingInfo.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/DistributedVirtualPortBackingInfo/Port.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/OpaqueNetworkBackingInfo.h"
#include "gen/tovan/vm/device/VirtualEthernetCard/ResourceAllocation.h"
#include "ostra/EnumType.h"
#include "ostra/FaultThrow.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/fault/SystemError.h"
#include "pelion/core/Log.h"
#include "pelion/core/Logger.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

namespace KovdStandin {

namespace {

using Card = Tovan::Vm::Device::VirtualEthernetCard;

// How long a power-on waits for the answer to its question: long enough for a client that
// follows the VM's updates, short enough that a task whose question nobody answers still ends.
constexpr std::chrono::seconds kAnswerWait(60);

Tovan::VirtualMachine::PowerState PowerState(bool on) {
   return on ? Tovan::VirtualMachine::PowerState::poweredOn
             : Tovan::VirtualMachine::PowerState::poweredOff;
}

// Takes both states as "is on": (true, false) reads as a VM that runs and was asked to be off.
Pelion::Ref<Tovan::Fault::InvalidPowerState> InvalidPowerState(bool existing, bool requested) {
   Pelion::Ref<Tovan::Fault::InvalidPowerState> fault(new Tovan::Fault::InvalidPowerState());
   fault->SetExistingState(PowerState(existing));
   fault->SetRequestedState(PowerState(requested));
   return fault;
}

// -1 for a name that is not a value of T.
template <typename T> int32_t Ordinal(const std::string& name) {
   // Also -1 when T's registered type is no enum type. The constructor uses this to reject unknown
   // names, which lets GetGuest cast the ordinal without a check of its own.
   auto* type = dynamic_cast<Ostra::EnumType*>(Ostra::GetType<T>());
   return type != nullptr && type->HasName(name) ? type->GetOrdinal(name) : -1;
}

// Fields without a value in the entry stay unset in the answer instead of becoming 0. Shares are
// given as a plain number, so their level is `custom`.
Pelion::Ref<Tovan::ResourceAllocationInfo> Allocation(const AllocationEntry& entry) {
   Pelion::Ref<Tovan::ResourceAllocationInfo> out(new Tovan::ResourceAllocationInfo());
   if (entry.reservation) {
      out->SetReservation(*entry.reservation);
   }
   if (entry.limit) {
      out->SetLimit(*entry.limit);
   }
   if (entry.shares) {
      Pelion::Ref<Tovan::SharesInfo> shares(new Tovan::SharesInfo());
      shares->SetShares(*entry.shares);
      shares->SetLevel(Tovan::SharesInfo::Level::custom);
      out->SetShares(shares.Get());
   }
   return out;
}

// What a spec's allocation changes; the fields it leaves unset stay.
void TakeAllocation(const Tovan::ResourceAllocationInfo* given, AllocationEntry& entry) {
   // A spec without this allocation changes nothing. With an entry of reservation 100 and limit
   // 500, a spec that sets only reservation 200 leaves 200 and 500.
   if (given == nullptr) {
      return;
   }
   if (given->GetReservation().IsSet()) {
      entry.reservation = given->GetReservation().GetValue();
   }
   if (given->GetLimit().IsSet()) {
      entry.limit = given->GetLimit().GetValue();
   }
   if (given->GetShares() != nullptr) {
      entry.shares = given->GetShares()->GetShares();
   }
}

// The datastore name of "[name] path".
std::string DatastoreOf(const std::string& path) {
   // For "[store1] web/web.cfg" the bracket closes at index 7, so the 6 characters from index 1
   // are taken: "store1". A path without a leading "[" or without any "]" gives an empty name.
   const size_t close = path.find(']');
   return path.size() > 1 && path[0] == '[' && close != std::string::npos
              ? path.substr(1, close - 1)
              : "";
}

// The time between a guest shutdown request and the moment the VM goes off; ShutdownGuest looks at
// the VM again when it has passed.
constexpr std::chrono::seconds kGuestShutdownTime(1);

} // namespace

// The lock file's path is worked out once, here. It stays empty when the host has no locks or no
// way to name the file, and an empty path turns TakeLock and ReleaseLock into no-ops.
VirtualMachineImpl::VirtualMachineImpl(const std::string& id, const VmEntry& entry,
                                       const VmHost& vmHost)
    : Entity(id, entry.name), cfgPath(entry.cfgPath), vmHost(vmHost),
      lockFile(vmHost.locks != nullptr && vmHost.lockFileOf ? vmHost.lockFileOf(entry.cfgPath)
                                                            : std::string()),
      entry(entry), poweredOn(entry.poweredOn), bootTime(std::chrono::steady_clock::now()) {
   // Status names are checked before any lock is taken or process started, so a bad description
   // throws with nothing to undo. The tools status must be given; the application heartbeat status
   // may be empty.
   if (Ordinal<Tovan::Vm::GuestInfo::ToolsStatus>(entry.toolsStatus) < 0) {
      throw std::invalid_argument("VM " + entry.name + ": no tools status " + entry.toolsStatus);
   }
   if (!entry.appHeartbeatStatus.empty() &&
       Ordinal<Tovan::VirtualMachine::AppHeartbeatStatusType>(entry.appHeartbeatStatus) < 0) {
      throw std::invalid_argument("VM " + entry.name + ": no application heartbeat status " +
                                  entry.appHeartbeatStatus);
   }
   // Only a VM that is off has a clean or unclean last stop to report; for a running one the value
   // stays unset, as SetPowerState leaves it after a power-on.
   if (!poweredOn) {
      cleanPowerOff = entry.cleanPowerOff;
   } else {
      // The description is this host's word: the VM runs, and says so when another host
      // holds it.
      const Pelion::Ref<Ostra::MethodFault> locked = TakeLock();
      if (locked) {
         Pelion::Service::Log(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogError,
                              "VM %1 runs though its lock is refused: %2", cfgPath,
                              locked->GetDataType()->GetName());
      }
      StartProcess("powerOn");
   }
}

// Null means the VM may run: the lock was taken, or none is in use. Otherwise the caller gets the
// fault to end its operation with; nothing is thrown here for a refused lock.
Pelion::Ref<Ostra::MethodFault> VirtualMachineImpl::TakeLock() {
   if (lockFile.empty()) {
      return nullptr;
   }
   std::string holder;
   switch (vmHost.locks->Take(lockFile, holder)) {
   case VmLocks::Taken::kTaken:
      return nullptr;
   case VmLocks::Taken::kHeldByOther: {
      Pelion::Service::Log(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogInfo,
                           "power-on of %1 refused: host %2 runs it", cfgPath, holder);
      Pelion::Ref<Tovan::Fault::FileLocked> fault(new Tovan::Fault::FileLocked());
      // The client is told the VM's configuration file, not the lock file; the holder's name goes
      // to the log only.
      fault->SetFile(cfgPath);
      return fault;
   }
   case VmLocks::Taken::kFailed:
      break;
   }
   // What Take left in `holder` is added to the message here, after the lock file's path.
   return Ostra::CreateSystemError("cannot lock " + lockFile + ": " + holder);
}

void VirtualMachineImpl::ReleaseLock() {
   if (!lockFile.empty()) {
      vmHost.locks->Release(lockFile);
   }
}

// Writes "ok" for a null fault and otherwise the name of the fault's type. A host without an
// operations record skips it.
void VirtualMachineImpl::Record(const std::string& operation, const Ostra::MethodFault* fault) {
   if (vmHost.operations != nullptr) {
      vmHost.operations->Record(operation, cfgPath,
                                fault != nullptr ? fault->GetDataType()->GetName() : "ok");
   }
}

// Recorded first, because Throw leaves the function. Callers rely on not coming back from here:
// their next lines assume the operation is allowed.
void VirtualMachineImpl::RefuseOperation(const std::string& operation, Ostra::MethodFault* fault) {
   Record(operation, fault);
   fault->Throw();
}

// The record is written from the callback handed to Start, not here, so callers must not record a
// successful start again. The boot time is set anew, so uptime counts from zero after a reset as
// well as after a power-on.
void VirtualMachineImpl::StartProcess(const std::string& operation) {
   vmHost.processes->Start(GetId(), cfgPath, [this, operation] { Record(operation, nullptr); });
   bootTime = std::chrono::steady_clock::now();
}

// Builds the whole configuration anew on each call under the read lock, so a Reconfigure that runs
// meanwhile shows either in full or not at all.
void VirtualMachineImpl::GetConfig(Pelion::Ref<Tovan::Vm::ConfigInfo>& out) {
   ReadLocked([&] {
      out = new Tovan::Vm::ConfigInfo();
      out->SetName(name);
      out->SetUuid("uuid-" + GetId());
      Pelion::Ref<Tovan::Vm::ConfigInfo::Files> files(new Tovan::Vm::ConfigInfo::Files());
      files->SetVmPathName(cfgPath);
      out->SetFiles(files.Get());
      // Lists each datastore once, the one of the configuration file first. With that file on "a"
      // and disks on "a", "b" and "a", the list is "a", "b". A name the host does not know is left
      // out.
      std::set<std::string> named;
      std::vector<std::string> stores = {DatastoreOf(cfgPath)};
      stores.insert(stores.end(), entry.disks.begin(), entry.disks.end());
      for (const std::string& store : stores) {
         Pelion::Ref<Ostra::MoRef> reference;
         std::string url;
         if (named.insert(store).second && vmHost.findDatastore(store, reference, url)) {
            Pelion::Ref<Tovan::Vm::ConfigInfo::DatastoreUrl> pair(
                new Tovan::Vm::ConfigInfo::DatastoreUrl());
            pair->SetName(store);
            pair->SetUrl(url);
            out->GetDatastoreUrl()->Append(pair.Get());
         }
      }
      Pelion::Ref<Tovan::Vm::VirtualHardware> hardware(new Tovan::Vm::VirtualHardware());
      hardware->SetNumCPU(entry.numCpu);
      hardware->SetMemoryMB(entry.memoryMb);
      // Disks get keys from 2000 in the order of the entry, and the key is part of the file name.
      // For a VM "web", the second disk, on store "b", has key 2001 and file "[b]
      // web/web-2001.disk".
      int32_t key = 2000;
      for (const std::string& store : entry.disks) {
         Pelion::Ref<Tovan::Vm::Device::VirtualDevice::FileBackingInfo> backing(
             new Tovan::Vm::Device::VirtualDevice::FileBackingInfo());
         backing->SetFileName("[" + store + "] " + name + "/" + name + "-" + std::to_string(key) +
                              ".disk");
         Pelion::Ref<Ostra::MoRef> reference;
         std::string url;
         // A disk on an unknown datastore is still listed; it only lacks the reference.
         if (vmHost.findDatastore(store, reference, url)) {
            backing->SetDatastore(reference.Get());
         }
         Pelion::Ref<Tovan::Vm::Device::VirtualDisk> disk(new Tovan::Vm::Device::VirtualDisk());
         disk->SetKey(key++);
         disk->SetBacking(backing.Get());
         hardware->GetDevice()->Append(disk.Get());
      }
      for (const NicEntry& nic : entry.nics) {
         Pelion::Ref<Card> card(new Card());
         card->SetKey(nic.key);
         // The allocation object is set even without a reservation, so a reader finds an
         // allocation with the field unset rather than no allocation.
         Pelion::Ref<Card::ResourceAllocation> allocation(new Card::ResourceAllocation());
         if (nic.reservation) {
            allocation->SetReservation(*nic.reservation);
         }
         card->SetResourceAllocation(allocation.Get());
         // The opaque network wins when the entry names both kinds. With neither, the card is
         // listed without a backing.
         if (!nic.opaqueNetworkId.empty()) {
            Pelion::Ref<Card::OpaqueNetworkBackingInfo> backing(
                new Card::OpaqueNetworkBackingInfo());
            backing->SetOpaqueNetworkId(nic.opaqueNetworkId);
            backing->SetOpaqueNetworkType(nic.opaqueNetworkType);
            card->SetBacking(backing.Get());
         } else if (!nic.switchUuid.empty()) {
            Pelion::Ref<Card::DistributedVirtualPortBackingInfo::Port> port(
                new Card::DistributedVirtualPortBackingInfo::Port());
            port->SetSwitchUuid(nic.switchUuid);
            if (!nic.portgroupKey.empty()) {
               port->SetPortgroupKey(nic.portgroupKey);
            }
            Pelion::Ref<Card::DistributedVirtualPortBackingInfo> backing(
                new Card::DistributedVirtualPortBackingInfo());
            backing->SetPort(port.Get());
            card->SetBacking(backing.Get());
         }
         hardware->GetDevice()->Append(card.Get());
      }
      out->SetHardware(hardware.Get());
      out->SetCpuAllocation(Allocation(entry.cpu).Get());
      out->SetMemoryAllocation(Allocation(entry.memory).Get());
      // Fault tolerance information appears only for a VM whose entry has a role; configuration
      // paths given without a role are not shown.
      if (entry.ftRole) {
         Pelion::Ref<Tovan::Vm::FaultToleranceConfigInfo> ft(
             new Tovan::Vm::FaultToleranceConfigInfo());
         ft->SetRole(*entry.ftRole);
         for (const std::string& path : entry.ftConfigPaths) {
            ft->GetConfigPaths()->GetElements().push_back(path);
         }
         out->SetFtInfo(ft.Get());
      }
   });
}

// Reads power state, last stop and question under one read lock, so the three match each other. A
// VM's connection state is `connected` whatever its power state.
void VirtualMachineImpl::GetRuntime(Pelion::Ref<Tovan::Vm::RuntimeInfo>& out) {
   ReadLocked([&] {
      out = new Tovan::Vm::RuntimeInfo();
      out->SetHost(vmHost.host.Get());
      out->SetConnectionState(Tovan::VirtualMachine::ConnectionState::connected);
      out->SetPowerState(PowerState(poweredOn));
      if (cleanPowerOff.IsSet()) {
         out->SetCleanPowerOff(*cleanPowerOff);
      }
      // Set from Ask until Answer or Unask, so a missing question in the answer means none is
      // pending. Each choice uses its key as label and summary too.
      if (questionId) {
         Pelion::Ref<Tovan::Vm::QuestionInfo::Choice> choice(new Tovan::Vm::QuestionInfo::Choice());
         for (const std::string& key : questionChoices) {
            Pelion::Ref<Tovan::ElementDescription> option(new Tovan::ElementDescription());
            option->SetKey(key);
            option->SetLabel(key);
            option->SetSummary(key);
            choice->GetChoiceInfo()->Append(option.Get());
         }
         Pelion::Ref<Tovan::Vm::QuestionInfo> question(new Tovan::Vm::QuestionInfo());
         question->SetId(*questionId);
         question->SetText("question " + *questionId);
         question->SetChoice(choice.Get());
         // The message is optional: an empty id leaves the question with its text and choices
         // only.
         if (!questionMessage.empty()) {
            Pelion::Ref<Tovan::Vm::Message> message(new Tovan::Vm::Message());
            message->SetId(questionMessage);
            question->GetMessage()->Append(message.Get());
         }
         out->SetQuestion(question.Get());
      }
   });
}

void VirtualMachineImpl::GetCapability(Pelion::Ref<Tovan::VirtualMachine::Capability>& out) {
   out = new Tovan::VirtualMachine::Capability();
}

// Gray comes first: a VM that is off has no heartbeat to judge, whatever `heartbeats` says. Red
// therefore means a running VM whose heartbeats have stopped.
void VirtualMachineImpl::GetGuestHeartbeatStatus(Tovan::ManagedEntity::Status& out) {
   ReadLocked([&] {
      out = !poweredOn   ? Tovan::ManagedEntity::Status::gray
            : heartbeats ? Tovan::ManagedEntity::Status::green
                         : Tovan::ManagedEntity::Status::red;
   });
}

void VirtualMachineImpl::GetStorage(Pelion::Ref<Tovan::Vm::StorageInfo>& out) {
   out = new Tovan::Vm::StorageInfo();
   std::set<std::string> named;
   std::vector<std::string> stores = {DatastoreOf(cfgPath)};
   // Only the copy of the disks' datastores needs the read lock; the lookups through the host run
   // after it is released. Duplicates and unknown names are dropped as in GetConfig.
   ReadLocked([&] { stores.insert(stores.end(), entry.disks.begin(), entry.disks.end()); });
   for (const std::string& store : stores) {
      Pelion::Ref<Ostra::MoRef> reference;
      std::string url;
      if (named.insert(store).second && vmHost.findDatastore(store, reference, url)) {
         Pelion::Ref<Tovan::Vm::StorageInfo::UsageOnDatastore> usage(
             new Tovan::Vm::StorageInfo::UsageOnDatastore());
         usage->SetDatastore(reference.Get());
         out->GetPerDatastoreUsage()->Append(usage.Get());
      }
   }
}

void VirtualMachineImpl::GetSummary(Pelion::Ref<Tovan::Vm::Summary>& out) {
   Pelion::Ref<Tovan::Vm::Summary::Config> config(new Tovan::Vm::Summary::Config());
   ReadLocked([&] { config->SetName(name); });
   config->SetVmPathName(cfgPath);
   out = new Tovan::Vm::Summary();
   out->SetVm(GetMoRef());
   out->SetConfig(config.Get());
}

// The described tools status holds only while the VM runs; when off, it is toolsNotRunning. The
// application and crash fields come from the entry in either state and stay unset when it has
// none.
void VirtualMachineImpl::GetGuest(Pelion::Ref<Tovan::Vm::GuestInfo>& out) {
   ReadLocked([&] {
      out = new Tovan::Vm::GuestInfo();
      out->SetToolsStatus(poweredOn
                              ? static_cast<Tovan::Vm::GuestInfo::ToolsStatus>(
                                    Ordinal<Tovan::Vm::GuestInfo::ToolsStatus>(entry.toolsStatus))
                              : Tovan::Vm::GuestInfo::ToolsStatus::toolsNotRunning);
      if (!entry.appHeartbeatStatus.empty()) {
         out->SetAppHeartbeatStatus(entry.appHeartbeatStatus);
      }
      if (!entry.appState.empty()) {
         out->SetAppState(entry.appState);
      }
      if (entry.guestKernelCrashed) {
         out->SetGuestKernelCrashed(*entry.guestKernelCrashed);
      }
   });
}

bool VirtualMachineImpl::IsPoweredOn() {
   bool on = false;
   ReadLocked([&] { on = poweredOn; });
   return on;
}

int64_t VirtualMachineImpl::GetOverhead() {
   int64_t overhead = 0;
   ReadLocked([&] { overhead = entry.overhead; });
   return overhead;
}

// Whole seconds, rounded down: 1.9 s after the start gives 1. Measured on the steady clock, so a
// change of the system time does not move it; 0 while the VM is off.
int64_t VirtualMachineImpl::UptimeSeconds() {
   int64_t seconds = 0;
   ReadLocked([&] {
      seconds = poweredOn ? std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now() - bootTime)
                                .count()
                          : 0;
   });
   return seconds;
}

// The common path of power changes: process, lock, published state, then the host's own record.
// `clean` matters only when `on` is false. Terminate calls this with operationLock held, so
// nothing here may take that mutex. A power-on must have taken the VM's lock already.
void VirtualMachineImpl::SetPowerState(bool on, bool clean, const std::string& operation) {
   if (on) {
      StartProcess(operation);
   } else {
      // Unlike a start, a stop is recorded here. The lock goes last, after the process was told to
      // stop, so that no other host can take the VM before that.
      Record(operation, nullptr);
      vmHost.processes->Stop(GetId());
      ReleaseLock();
   }
   VmEntry recorded;
   WriteLocked(
       [&] {
          poweredOn = on;
          cleanPowerOff = on ? Pelion::Optional<bool>() : Pelion::Optional<bool>(clean);
          // Copied under the write lock so that recordPower can run after it is released and still
          // get a consistent entry.
          recorded = entry;
       },
       {"runtime.powerState", "runtime.cleanPowerOff", "guestHeartbeatStatus"});
   if (vmHost.recordPower) {
      // Only the copy is adjusted: `entry` keeps the power state it was created with, and
      // `poweredOn` is the current one. After "terminate" the copy says on, after "powerOff" it
      // says off.
      recorded.cfgPath = cfgPath;
      // An unclean stop leaves the file marked running, as a failed host does: the host that
      // registers the VM next must see it was not powered off cleanly.
      recorded.poweredOn = on || !clean;
      vmHost.recordPower(recorded);
   }
}

// On a VM that is off, the attempt is recorded with its fault and answered false instead of
// throwing.
bool VirtualMachineImpl::Kill() {
   if (!IsPoweredOn()) {
      Record("kill", InvalidPowerState(false, false).Get());
      return false;
   }
   SetPowerState(false, false, "kill");
   return true;
}

// A process that ended by itself counts as killed: an unclean stop under the same operation name
// as Kill. A VM already marked off is left alone, so its last stop keeps its clean flag.
void VirtualMachineImpl::ProcessDied() {
   if (IsPoweredOn()) {
      SetPowerState(false, false, "kill");
   }
}

void VirtualMachineImpl::SetHeartbeats(bool running) {
   {
      std::lock_guard<std::mutex> hold(operationLock);
      heartbeats = running;
   }
   // An empty write: it changes no field but names the heartbeat status as changed, since
   // GetGuestHeartbeatStatus derives it from `heartbeats`.
   WriteLocked([] {}, {"guestHeartbeatStatus"});
}

bool VirtualMachineImpl::HeartbeatsRunning() {
   std::lock_guard<std::mutex> hold(operationLock);
   return heartbeats;
}

// Replaces a question still pending, together with its choices and message; one VM has at most one
// at a time.
void VirtualMachineImpl::Ask(const std::string& id, const std::vector<std::string>& choices,
                             const std::string& message) {
   WriteLocked(
       [&] {
          questionId = id;
          questionChoices = choices;
          questionMessage = message;
       },
       {"runtime.question"});
}

// Withdraws the question without raising `answers`, so a power-on that compares that count does
// not take this for an answer.
void VirtualMachineImpl::Unask() {
   WriteLocked(
       [&] {
          questionId.reset();
          questionChoices.clear();
          questionMessage.clear();
       },
       {"runtime.question"});
}

void VirtualMachineImpl::Answer(const std::string& id, const std::string& choice) {
   bool matched = false;
   WriteLocked(
       [&] {
          // Id and choice must both match. A wrong answer leaves the question pending, so the
          // client can try again.
          matched = questionId == id && std::find(questionChoices.begin(), questionChoices.end(),
                                                  choice) != questionChoices.end();
          if (matched) {
             questionId.reset();
             questionChoices.clear();
             questionMessage.clear();
          }
       },
       {"runtime.question"});
   if (!matched) {
      // The question is still there after a mismatch, so its id tells which argument was wrong:
      // the right id with an unknown choice names answerChoice. With no question pending, no id
      // matches and questionId is named.
      Ostra::ThrowInvalidArgument(questionId == id ? "answerChoice" : "questionId");
   }
   // Raised only for an accepted answer. PowerOn waits for this count to move, because a cleared
   // question alone could also mean Unask.
   ++answers;
}

// `busy` keeps the last task after it ended, so a finished one counts as idle. Call it with
// operationLock held, as `busy` is replaced under that lock.
Pelion::Ref<Ostra::MethodFault> VirtualMachineImpl::BusyFault() {
   if (!busy || busy->IsDone()) {
      return nullptr;
   }
   Pelion::Ref<Tovan::Fault::TaskInProgress> fault(new Tovan::Fault::TaskInProgress());
   fault->SetTask(busy->GetMoRef());
   return fault;
}

// For operations that leave no record of a refusal; the power operations pass the same fault to
// RefuseOperation instead.
void VirtualMachineImpl::CheckIdle() {
   if (Pelion::Ref<Ostra::MethodFault> fault = BusyFault()) {
      fault->Throw();
   }
}

// Refuses in two ways. A VM busy with another task throws at once and no task is made. A wrong
// power state shows only when the work runs, so the caller gets a task that ends in the fault:
// powerOn (`from` false, `requested` true) on a running VM ends with existing and requested state
// both poweredOn.
Pelion::Ref<Ostra::MoRef> VirtualMachineImpl::RunPowerTask(const std::string& operation, bool from,
                                                           bool requested, Change change,
                                                           Tasks::Ready ready) {
   // Held from the busy check until `busy` is set, so that two callers cannot both find the VM
   // idle and start a task.
   std::lock_guard<std::mutex> hold(operationLock);
   if (Pelion::Ref<Ostra::MethodFault> fault = BusyFault()) {
      RefuseOperation(operation, fault.Get());
   }
   // The work runs later on the task thread; this reference keeps the VM alive until then, which
   // also covers the bare `this` captured by the callers' `change`.
   Pelion::Ref<VirtualMachineImpl> self(this);
   std::string entityName;
   GetName(entityName);
   busy = vmHost.tasks->Run(
       GetMoRef(), entityName, "VirtualMachine." + operation,
       [self, operation, from, requested,
        change](Pelion::Ref<Ostra::Any>&) -> Pelion::Ref<Ostra::MethodFault> {
          Pelion::Ref<Ostra::MethodFault> fault;
          // The task ends in the fault either way; the record needs its name.
          try {
             const bool on = self->IsPoweredOn();
             fault = on != from ? Pelion::Ref<Ostra::MethodFault>(InvalidPowerState(on, requested))
                                : change();
          } catch (const Ostra::MethodFault::Exception& e) {
             fault = e.GetFault();
          } catch (const std::exception& e) {
             fault = Ostra::CreateSystemError(e.what());
          }
          // Only failures are recorded here. SetPowerState and StartProcess see to the record of a
          // success, which would otherwise appear twice.
          if (fault) {
             self->Record(operation, fault.Get());
          }
          return fault;
       },
       std::move(ready));
   return busy->GetMoRef();
}

// Runs in up to three stages: a question, when one is armed for this VM's name, then the lock,
// then the start. The wait for the answer sits in `ready`, so the task shows as running meanwhile
// and the task thread stays free for others.
void VirtualMachineImpl::PowerOn(Ostra::MoRef*, Pelion::Ref<Ostra::MoRef>& returned) {
   // An armed question is asked once the task runs; the power-on goes on once it is answered.
   struct Asked {
      VmQuestion question;
      uint64_t before = 0;
      std::chrono::steady_clock::time_point deadline;
      bool asked = false;
   };
   // Shared because `ready` and the work both use it: the first notes the count and deadline, the
   // second reads them to tell an answer from a timeout. It stays null without a question.
   std::shared_ptr<Asked> asked;
   std::string vmName;
   GetName(vmName);
   if (vmHost.powerOnQuestions != nullptr) {
      if (std::optional<VmQuestion> question = vmHost.powerOnQuestions->Take(vmName)) {
         asked = std::make_shared<Asked>();
         asked->question = std::move(*question);
      }
   }
   Tasks::Ready ready;
   if (asked) {
      Pelion::Ref<VirtualMachineImpl> self(this);
      ready = [self, asked] {
         if (!asked->asked) {
            // The count is noted before the question is published; an answer that came right after
            // Ask would otherwise be counted in and never noticed.
            asked->before = self->answers;
            asked->deadline = std::chrono::steady_clock::now() + kAnswerWait;
            asked->asked = true;
            self->Ask(asked->question.id, asked->question.choices, asked->question.message);
         }
         // True for an answer or for the passed deadline; the work tells them apart. With `before`
         // at 3, an accepted answer makes `answers` 4 and the next asking lets the work start.
         return self->answers != asked->before ||
                std::chrono::steady_clock::now() >= asked->deadline;
      };
   }
   returned = RunPowerTask(
       "powerOn", false, true,
       [this, asked]() -> Pelion::Ref<Ostra::MethodFault> {
          // An unchanged count means that the deadline ended the wait. The question is withdrawn
          // so that it does not outlive its task, and neither lock nor process has been touched
          // yet.
          if (asked && answers == asked->before) {
             Unask();
             return Ostra::CreateSystemError("question " + asked->question.id +
                                             " was not answered");
          }
          // Taken after the answer, so the VM's lock is not held during a wait of up to a minute,
          // and before the start, so that a refused VM never gets a process.
          if (Pelion::Ref<Ostra::MethodFault> refused = TakeLock()) {
             return refused;
          }
          try {
             SetPowerState(true, false, "powerOn");
          } catch (...) {
             // A failed start gives the lock back, or the VM would stay off and yet be closed to
             // other hosts. RunPowerTask turns the rethrown exception into the task's fault.
             ReleaseLock();
             throw;
          }
          return nullptr;
       },
       std::move(ready));
}

// A clean stop, so cleanPowerOff becomes true and the host's record says off. The work takes
// effect only if the VM still runs when its step is due.
void VirtualMachineImpl::PowerOff(Pelion::Ref<Ostra::MoRef>& returned) {
   returned = RunPowerTask("powerOff", true, false, [this]() -> Pelion::Ref<Ostra::MethodFault> {
      SetPowerState(false, true, "powerOff");
      return nullptr;
   });
}

void VirtualMachineImpl::Reset(Pelion::Ref<Ostra::MoRef>& returned) {
   // Needs a running VM and leaves it running: `from` and `requested` are both true. It goes past
   // SetPowerState, so the lock stays held and power state and last stop do not change; only the
   // process and the boot time are new.
   returned = RunPowerTask("reset", true, true, [this]() -> Pelion::Ref<Ostra::MethodFault> {
      StartProcess("reset");
      WriteLocked([] {}, {"guestHeartbeatStatus"});
      return nullptr;
   });
}

void VirtualMachineImpl::CreateScreenshot(Pelion::Ref<Ostra::MoRef>& returned) {
   // Guards `busy` and the screenshot counter, so two requests cannot get the same file name.
   std::lock_guard<std::mutex> hold(operationLock);
   CheckIdle();
   Pelion::Ref<VirtualMachineImpl> self(this);
   // Numbered after the idle check, so a refused call uses up no number. A VM with id "7" writes
   // "7-1.png", then "7-2.png"; a screenshot that fails later still keeps its number.
   const std::string path =
       vmHost.screenshotDir + "/" + GetId() + "-" + std::to_string(++screenshots) + ".png";
   busy = vmHost.tasks->Run(
       GetMoRef(), name, "VirtualMachine.createScreenshot",
       [self, path](Pelion::Ref<Ostra::Any>& result) -> Pelion::Ref<Ostra::MethodFault> {
          Pelion::Ref<Ostra::MethodFault> fault = self->TakeScreenshot(path);
          // Logged once taken, so that a reset logged later surely came after it.
          self->Record("createScreenshot", fault.Get());
          if (!fault) {
             result = Ostra::Primitive<std::string>::Create(path);
          }
          return fault;
       });
   returned = busy->GetMoRef();
}

// Runs in the task, so a VM that went off after the request ends the task in a fault that names
// poweredOn as the state required. The file holds one line of text with the VM's id.
Pelion::Ref<Ostra::MethodFault> VirtualMachineImpl::TakeScreenshot(const std::string& path) {
   if (!IsPoweredOn()) {
      return InvalidPowerState(false, true);
   }
   std::ofstream file(path, std::ios::binary | std::ios::trunc);
   file << "screenshot of " << GetId() << "\n";
   // The flush brings a failed write to light here, and a file that could not be opened fails this
   // test too.
   if (!file.flush()) {
      Pelion::Ref<Ostra::Fault::SystemError> fault(new Ostra::Fault::SystemError());
      fault->SetReason("cannot write " + path);
      return fault;
   }
   return nullptr;
}

// Applies just the CPU and memory allocations of the spec, whether the VM is on or off; other
// fields of the spec have no effect here.
void VirtualMachineImpl::Reconfigure(Tovan::Vm::ConfigSpec* spec,
                                     Pelion::Ref<Ostra::MoRef>& returned) {
   std::lock_guard<std::mutex> hold(operationLock);
   CheckIdle();
   Pelion::Ref<VirtualMachineImpl> self(this);
   // Keeps the spec alive until the task runs, after this call has returned.
   Pelion::Ref<Tovan::Vm::ConfigSpec> taken(spec);
   busy = vmHost.tasks->Run(
       GetMoRef(), name, "VirtualMachine.reconfigure",
       [self, taken](Pelion::Ref<Ostra::Any>&) -> Pelion::Ref<Ostra::MethodFault> {
          // Both allocations change in one write, so GetConfig never shows half of a spec. Both
          // paths are named even when the spec sets only one of them.
          self->WriteLocked(
              [&] {
                 TakeAllocation(taken->GetCpuAllocation(), self->entry.cpu);
                 TakeAllocation(taken->GetMemoryAllocation(), self->entry.memory);
              },
              {"config.cpuAllocation", "config.memoryAllocation"});
          return nullptr;
       });
   returned = busy->GetMoRef();
}

// Gives the caller no task. A busy or stopped VM is refused at once; otherwise the call returns
// and the outcome shows only in the power state, about a second later.
void VirtualMachineImpl::ShutdownGuest() {
   std::lock_guard<std::mutex> hold(operationLock);
   if (Pelion::Ref<Ostra::MethodFault> fault = BusyFault()) {
      RefuseOperation("shutdown", fault.Get());
   }
   if (!IsPoweredOn()) {
      RefuseOperation("shutdown", InvalidPowerState(false, false).Get());
   }
   Pelion::Ref<VirtualMachineImpl> self(this);
   vmHost.tasks->After(kGuestShutdownTime, [self] {
      // Decided anew after the delay, because heartbeats may have stopped or a task may have begun
      // meanwhile. In either case the request lapses silently: no record and no second try.
      bool shutsDown = false;
      {
         // Held for the decision only and released before SetPowerState runs.
         std::lock_guard<std::mutex> hold(self->operationLock);
         shutsDown = self->heartbeats && !(self->busy && !self->busy->IsDone());
      }
      // Recorded when the guest is down: a guest that ignores the request keeps running.
      if (shutsDown && self->IsPoweredOn()) {
         self->SetPowerState(false, true, "shutdown");
      }
   });
}

// Done within the call, without a task: the VM is off when it returns. operationLock is held
// throughout, so no power task can be started between the checks and the stop, and a refusal's
// throw releases it.
void VirtualMachineImpl::Terminate() {
   std::lock_guard<std::mutex> hold(operationLock);
   if (Pelion::Ref<Ostra::MethodFault> fault = BusyFault()) {
      RefuseOperation("terminate", fault.Get());
   }
   if (!IsPoweredOn()) {
      RefuseOperation("terminate", InvalidPowerState(false, false).Get());
   }
   // Unclean, unlike PowerOff and ShutdownGuest: cleanPowerOff becomes false.
   SetPowerState(false, false, "terminate");
}

} // namespace KovdStandin
