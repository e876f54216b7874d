// Runs the stand-in's calls: finds the target, refuses callers that have not logged in, and
// invokes the method with the request's activation current.
#pragma once

#include "ostra/AdapterServer.h"
#include "ostra/Any.h"
#include "pelion/core/ObjectImpl.h"
#include "tools/kovd-standin/UnappliableUpdate.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KovdStandin {

class StandinAdapterServer : public Ostra::AdapterServer, public Pelion::ObjectImpl {
public:
   void DispatchPlainTaskCall(Ostra::Activation* activation) override { Dispatch(activation); }
   // nalva.fault.ManagedObjectNotFound for an unknown target; nalva.fault.SecurityError before
   // login for every method but those that log in.
   void Dispatch(Ostra::Activation* activation) override;
   bool Validate(Ostra::Activation*) override { return true; }
   void ProcessResult(Ostra::Activation*, Ostra::Any* value,
                      Pelion::Ref<Ostra::Any>& out) override {
      out = value;
   }
   void AddValidator(Ostra::ActivationValidator*) override {}
   void AddResultProcessor(Ostra::ResultProcessor*) override {}
   void FindObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) override;
   void RegisterObject(Ostra::ManagedObject* object) override;
   void UnregisterObject(Ostra::ManagedObject* object) override;
   // Lets go of every object.
   void Clear();

   // The `count` calls of `method` (its name, as "login") that follow the first `skip` calls
   // of it on their object, which are answered as usual, answer a new fault of the registered
   // type `faultType`; false when that is no fault type. Counted by object, so that the second
   // read of a VM is faulted whichever other VMs were read meanwhile.
   bool SetFault(const std::string& method, const std::string& faultType, int32_t count,
                 int32_t skip);
   // The calls of `method` answered again; false when no fault was set for it, or its faults
   // were all answered.
   bool ClearFault(const std::string& method);
   // The next `count` calls of `method` are answered `milliseconds` late (their fault too, when
   // one is set).
   void SetDelay(const std::string& method, int32_t milliseconds, int32_t count);
   // While set, calls wait unanswered until it is cleared.
   void SetHanging(bool hanging);
   // A waitForUpdatesEx whose options name no maxWaitSeconds waits at most `seconds`, as
   // the host agent caps such a wait (the collector's own cap, 900 s, until this is set).
   void SetWaitLimit(int32_t seconds);
   // Each call so far, one line: method, target, user ("-" before login), and the arguments
   // as single-line text with secrets hidden.
   std::vector<std::string> Calls();
   // The filters made and not destroyed: id, spec as single-line text, `partialUpdates`.
   std::vector<std::string> Filters();
   // The next update of `moid` sent to a filter also assigns nothing at `path` below one of
   // its properties: a change by path that no mirror of the object can apply.
   void ArmUnappliableUpdate(const std::string& moid, const std::string& path);
   // The faults and delays set and the filters forgotten; the record of calls stays.
   void ForgetFaults();
   // The served object of an id; null when none.
   Pelion::Ref<Ostra::ManagedObject> FindById(const std::string& id);

private:
   void Record(Ostra::Activation* activation);
   void AnswerSetFault(const std::string& method, const std::string& target);
   void WaitSetDelay(const std::string& method);
   void NoteFilter(Ostra::Activation* activation, Ostra::Any* result);
   void ApplyWaitLimit(Ostra::Activation* activation);

   std::mutex callLock;
   std::condition_variable resumed;
   bool hanging = false;
   // Seconds; 0 leaves the collector's own cap.
   int32_t waitLimitSeconds = 0;
   std::vector<std::string> calls;
   struct Fault {
      std::string type;
      int32_t count;
      // Calls of each object to answer as usual before its first fault.
      int32_t skip;
      std::map<std::string, int32_t> answered;
   };
   std::map<std::string, Fault> faults;
   struct Delay {
      int32_t milliseconds;
      int32_t count;
   };
   std::map<std::string, Delay> delays;
   // By filter id.
   std::map<std::string, std::string> filters;

   UnappliableUpdate unappliable;

   std::mutex tableLock;
   std::map<std::string, Pelion::Ref<Ostra::ManagedObject>> objects;
};

} // namespace KovdStandin
