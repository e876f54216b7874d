// What the master tells a host to run: restart VMs there, or start an FT secondary from
// there; their text forms travel in message 12.
#pragma once

#include "ostra/MethodFault.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/execution/CommandAction.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Csi::Execution {

using ActionList = std::vector<Pelion::Ref<CommandAction>>;

class ExecutionCommand : public Pelion::ObjectImpl {
public:
   explicit ExecutionCommand(const std::string& id) : id(id) {}

   // "<host id>:<counter>:<random hex>" for the master's `counter`-th command.
   static std::string MakeId(const std::string& masterHostId, uint32_t counter);
   // Reads a whole command text; false (logged) at the first bad field, `command` untouched.
   static bool Deserialize(const std::string& text, Pelion::Ref<ExecutionCommand>& command);

   virtual void Write(std::string& out) const = 0;
   // Reads the kind's part after the type.
   virtual bool ReadFromStream(std::istream& stream) = 0;
   // Runs the command on this host through the process's execution manager.
   virtual void Execute();
   // The actions to run on this host, made on the first call.
   virtual void GetActions(ActionList& actions) = 0;
   virtual void GetVms(std::vector<std::string>& vms) const = 0;
   virtual int32_t GetType() const = 0;
   // The fault of every action made so far.
   virtual void SetFault(const Pelion::Ref<Ostra::MethodFault>& fault) = 0;

   const std::string id;

protected:
   ~ExecutionCommand() override = default;
};

// Restarts VMs on the receiving host.
class VmFailoverCommand : public ExecutionCommand {
public:
   explicit VmFailoverCommand(const std::string& id) : ExecutionCommand(id) {}

   void Write(std::string& out) const override;
   bool ReadFromStream(std::istream& stream) override;
   // One failover action per VM, opIds "<id>-<index>"; all aborted with reason 5 when the
   // shares per resource cannot be computed.
   void GetActions(ActionList& actions) override;
   void GetVms(std::vector<std::string>& out) const override { out = vms; }
   int32_t GetType() const override { return 0; }
   void SetFault(const Pelion::Ref<Ostra::MethodFault>& fault) override;

   std::vector<std::string> vms;

protected:
   ~VmFailoverCommand() override = default;

private:
   ActionList actions;
};

// Starts, from the primary's host, the FT secondary of the primary on the target host.
class VmStartSecondaryCommand : public ExecutionCommand {
public:
   explicit VmStartSecondaryCommand(const std::string& id) : ExecutionCommand(id) {}

   void Write(std::string& out) const override;
   bool ReadFromStream(std::istream& stream) override;
   // One start-secondary action with the command id as opId; none for a port below 1.
   void GetActions(ActionList& actions) override;
   void GetVms(std::vector<std::string>& out) const override { out.push_back(primaryCfgPath); }
   int32_t GetType() const override { return 1; }
   void SetFault(const Pelion::Ref<Ostra::MethodFault>& fault) override;

   std::string primaryCfgPath;
   std::string targetHostId;
   int32_t targetKovdPort = 0;

protected:
   ~VmStartSecondaryCommand() override = default;

private:
   Pelion::Ref<CommandAction> action;
};

} // namespace Csi::Execution
