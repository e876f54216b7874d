// The stand-in's dispatch.
#include "tools/kovd-standin/StandinAdapterServer.h"

#include "gen/nalva/query/PropertyCollector/WaitOptions.h"
#include "gen/tovan/Task.h"
#include "gen/tovan/fault/TaskInProgress.h"
#include "ostra/Activation.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataField.h"
#include "ostra/DataObjectType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/TextDump.h"
#include "ostra/TypeMap.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "ostra/nalva/fault/SecurityError.h"
#include "ostra/property/CurrentActivation.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "tools/kovd-standin/Sessions.h"

#include <chrono>
#include <set>
#include <thread>

namespace KovdStandin {
namespace {

// What a caller may call before it has logged in.
bool OpenBeforeLogin(const std::string& method) {
   // The match is by method name alone, whatever type the method belongs to. Any name not listed
   // here makes Dispatch ask for a session first.
   static const std::set<std::string> kOpen = {"retrieveServiceContent", "acquireLocalTicket",
                                               "login"};
   return kOpen.count(method) != 0;
}

// An argument as single-line text with secrets hidden.
std::string ArgumentText(Ostra::Any* argument) {
   if (argument == nullptr) {
      return "unset";
   }
   Pelion::Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   // The text must stay on one line because Record and NoteFilter build entries of one line each.
   // The secrets flag covers fields inside a data object; Record itself hides a parameter that is
   // secret as a whole.
   Ostra::DumpText(writer.Get(), argument,
                   Ostra::DumpFlag::kSingleLine | Ostra::DumpFlag::kHideSecrets);
   return writer->GetString();
}

} // namespace

// The order of the steps is part of the behaviour: a call is recorded before anything can refuse
// it, then it waits out a set delay, then it gets a set fault. So a call with both a delay and a
// fault is slow and then fails, and a set fault is answered even to a caller without a session.
void StandinAdapterServer::Dispatch(Ostra::Activation* activation) {
   Ostra::ActivationScope scope(activation, Ostra::GetCurrentActivation());
   Record(activation);
   WaitSetDelay(activation->GetMethod()->GetName());
   AnswerSetFault(activation->GetMethod()->GetName(),
                  activation->GetTarget() ? activation->GetTarget()->GetId() : std::string());
   Pelion::Ref<SessionUser> user;
   if (!OpenBeforeLogin(activation->GetMethod()->GetName()) && !CallingUser(user)) {
      Pelion::Ref<Ostra::Fault::SecurityError> fault(new Ostra::Fault::SecurityError());
      fault->Throw();
   }
   Pelion::Ref<Ostra::ManagedObject> target;
   try {
      FindObject(activation->GetTarget(), target);
   } catch (const Pelion::NotFoundException&) {
      Pelion::Ref<Ostra::Fault::ManagedObjectNotFound> fault(
          new Ostra::Fault::ManagedObjectNotFound());
      fault->SetObj(activation->GetTarget());
      fault->Throw();
   }
   // Comes after Record, so the recorded line shows the wait options as the caller sent them,
   // without the limit filled in here.
   ApplyWaitLimit(activation);
   // For every method but waitForUpdatesEx, run is the activation itself. The method runs under
   // run and its result is set there, while a fault goes straight to the activation's own
   // response.
   Pelion::Ref<Ostra::Activation> run(activation);
   if (activation->GetMethod()->GetName() == "waitForUpdatesEx") {
      unappliable.Wrap(activation, run);
   }
   Pelion::Ref<Ostra::Any> result;
   try {
      Ostra::ActivationScope running(run.Get(), activation);
      activation->GetMethod()->Invoke(target.Get(), activation->GetArguments(), result);
   } catch (const Ostra::MethodFault::Exception& e) {
      // Only a fault thrown by the method itself ends up here. The faults raised earlier in this
      // function leave it as exceptions. Returning now also keeps NoteFilter from noting a filter
      // whose creation or destruction failed.
      activation->GetResponse()->SetFault(e.GetFault());
      return;
   }
   NoteFilter(activation, result.Get());
   if (run->IsAnsweredLater()) {
      // No result is set in this case; the mark is passed on to the caller's activation, which may
      // be a different object from run.
      activation->MarkAnsweredLater();
   } else {
      run->GetResponse()->SetResult(result.Get());
   }
}

void StandinAdapterServer::ArmUnappliableUpdate(const std::string& moid, const std::string& path) {
   unappliable.Arm(moid, path);
}

// Keeps the filter list in step with the calls that succeeded. The declaring type is compared as
// well as the name, since a name such as destroy alone does not tell a filter from other objects.
void StandinAdapterServer::NoteFilter(Ostra::Activation* activation, Ostra::Any* result) {
   const Ostra::ManagedMethod* method = activation->GetMethod();
   const std::string& name = method->GetName();
   const std::string owner = method->GetDeclaringType()->GetName();
   std::lock_guard<std::mutex> hold(callLock);
   if (name == "createFilter" && owner == "nalva.query.PropertyCollector") {
      // The cast gives null for a missing result or one that isn't a reference, and then nothing
      // is noted.
      auto* filter = dynamic_cast<Ostra::MoRef*>(result);
      const std::vector<Pelion::Ref<Ostra::Any>>& arguments = activation->GetArguments();
      if (filter != nullptr && arguments.size() == 2) {
         filters[filter->GetId()] = "spec=" + ArgumentText(arguments[0].Get()) +
                                    " partialUpdates=" + ArgumentText(arguments[1].Get());
      }
   } else if (name == "destroy" && owner == "nalva.query.PropertyCollector.Filter") {
      filters.erase(activation->GetTarget()->GetId());
   }
}

void StandinAdapterServer::ApplyWaitLimit(Ostra::Activation* activation) {
   int32_t limit = 0;
   {
      std::lock_guard<std::mutex> hold(callLock);
      limit = waitLimitSeconds;
   }
   const std::vector<Pelion::Ref<Ostra::Any>>& arguments = activation->GetArguments();
   if (limit == 0 || activation->GetMethod()->GetName() != "waitForUpdatesEx" ||
       arguments.size() != 2) {
      return;
   }
   auto* options = dynamic_cast<Ostra::Core::PropertyCollector::WaitOptions*>(arguments[1].Get());
   // A maximum the caller chose is kept, even one above the limit. A limit of 0 means that none is
   // set.
   if (options != nullptr && !options->GetMaxWaitSeconds().IsSet()) {
      options->SetMaxWaitSeconds(limit);
   }
}

void StandinAdapterServer::Record(Ostra::Activation* activation) {
   Pelion::Ref<SessionUser> user;
   std::string line = activation->GetMethod()->GetName() + " " + activation->GetTarget()->GetId() +
                      " " + (CallingUser(user) ? user->name : "-");
   const std::vector<const Ostra::DataField*>& parameters =
       activation->GetMethod()->GetParameters();
   const std::vector<Pelion::Ref<Ostra::Any>>& arguments = activation->GetArguments();
   for (size_t i = 0; i < arguments.size(); ++i) {
      // Arguments are matched to parameters by position; one beyond the declared parameters is
      // still recorded, with "?" as its name.
      const bool secret = i < parameters.size() && parameters[i]->IsSecret();
      const std::string text = secret ? "(not shown)" : ArgumentText(arguments[i].Get());
      line += " " + (i < parameters.size() ? parameters[i]->GetName() : "?") + "=" + text;
   }
   std::unique_lock<std::mutex> hold(callLock);
   // Added before the wait below, so a hanging call can already be seen in Calls.
   calls.push_back(line);
   // Waiting releases callLock, which SetHanging needs to end the hang. The condition is checked
   // again after each wake-up, so a stray one doesn't let the call through.
   resumed.wait(hold, [this] { return !hanging; });
}

void StandinAdapterServer::AnswerSetFault(const std::string& method, const std::string& target) {
   std::string type;
   {
      std::lock_guard<std::mutex> hold(callLock);
      auto found = faults.find(method);
      if (found == faults.end()) {
         return;
      }
      // The skip is counted for each target, but the count of faults is shared by all of them.
      // With skip 1 and count 2, the first calls on A and on B pass, the next on A faults and
      // leaves 1, and the next on B faults and removes the entry.
      int32_t& answered = found->second.answered[target];
      if (answered < found->second.skip) {
         ++answered;
         return;
      }
      // Copied out because the entry may be erased just below, and the fault is built after the
      // lock is released.
      type = found->second.type;
      if (--found->second.count <= 0) {
         faults.erase(found);
      }
   }
   // Neither this cast nor the one before the throw is checked: SetFault lets in only data types
   // that derive from MethodFault.
   auto* faultType = dynamic_cast<Ostra::DataObjectType*>(Ostra::GetTypeMap()->LookupType(type));
   Pelion::Ref<Ostra::Any> made;
   faultType->Create(made);
   // The management API's TaskInProgress always names the task in the way.
   if (auto* inProgress = dynamic_cast<Tovan::Fault::TaskInProgress*>(made.Get())) {
      inProgress->SetTask(
          Ostra::MoRef::Create(
              Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::Task>()), "task-0")
              .Get());
   }
   Ostra::CheckedCast<Ostra::MethodFault>(made.Get())->Throw();
}

void StandinAdapterServer::WaitSetDelay(const std::string& method) {
   int32_t milliseconds = 0;
   {
      std::lock_guard<std::mutex> hold(callLock);
      auto found = delays.find(method);
      if (found == delays.end()) {
         return;
      }
      milliseconds = found->second.milliseconds;
      if (--found->second.count <= 0) {
         delays.erase(found);
      }
   }
   // Sleeps without callLock, so other calls and the control functions go on meanwhile.
   std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void StandinAdapterServer::SetDelay(const std::string& method, int32_t milliseconds,
                                    int32_t count) {
   std::lock_guard<std::mutex> hold(callLock);
   delays[method] = Delay{milliseconds, count};
}

bool StandinAdapterServer::SetFault(const std::string& method, const std::string& faultType,
                                    int32_t count, int32_t skip) {
   Ostra::DataObjectType* type = nullptr;
   try {
      type = dynamic_cast<Ostra::DataObjectType*>(Ostra::GetTypeMap()->LookupType(faultType));
   } catch (const Pelion::Exception&) {
      return false;
   }
   // AnswerSetFault relies on these checks when it creates and throws the type.
   if (type == nullptr || !type->IsA(Ostra::GetType<Ostra::MethodFault>()) || count < 1 ||
       skip < 0) {
      return false;
   }
   std::lock_guard<std::mutex> hold(callLock);
   // Replaces an earlier fault for the method whole, so the skip starts over for every target.
   faults[method] = Fault{faultType, count, skip, {}};
   return true;
}

bool StandinAdapterServer::ClearFault(const std::string& method) {
   std::lock_guard<std::mutex> hold(callLock);
   return faults.erase(method) != 0;
}

void StandinAdapterServer::SetWaitLimit(int32_t seconds) {
   std::lock_guard<std::mutex> hold(callLock);
   waitLimitSeconds = seconds;
}

void StandinAdapterServer::SetHanging(bool hang) {
   std::lock_guard<std::mutex> hold(callLock);
   hanging = hang;
   // Wakes all waiting calls, as several may hang at once. When hang is true they find the
   // condition unmet and go on waiting.
   resumed.notify_all();
}

std::vector<std::string> StandinAdapterServer::Calls() {
   std::lock_guard<std::mutex> hold(callLock);
   return calls;
}

std::vector<std::string> StandinAdapterServer::Filters() {
   std::lock_guard<std::mutex> hold(callLock);
   std::vector<std::string> lines;
   for (const auto& [id, text] : filters) {
      lines.push_back(id + " " + text);
   }
   return lines;
}

// The recorded calls, the wait limit and the hanging state are left as they are.
void StandinAdapterServer::ForgetFaults() {
   std::lock_guard<std::mutex> hold(callLock);
   faults.clear();
   delays.clear();
   filters.clear();
}

// Gives null for an unknown id and, unlike FindObject, doesn't check the type.
Pelion::Ref<Ostra::ManagedObject> StandinAdapterServer::FindById(const std::string& id) {
   std::lock_guard<std::mutex> hold(tableLock);
   auto found = objects.find(id);
   return found != objects.end() ? found->second : nullptr;
}

void StandinAdapterServer::FindObject(Ostra::MoRef* reference,
                                      Pelion::Ref<Ostra::ManagedObject>& out) {
   std::lock_guard<std::mutex> hold(tableLock);
   auto found = objects.find(reference->GetId());
   // The object must be of the reference's type or one derived from it. A known id under an
   // unrelated type counts as not found, which Dispatch turns into ManagedObjectNotFound.
   if (found == objects.end() || !found->second->GetType()->IsA(reference->GetManagedType())) {
      throw Pelion::NotFoundException("Object not found");
   }
   out = found->second;
}

void StandinAdapterServer::RegisterObject(Ostra::ManagedObject* object) {
   std::lock_guard<std::mutex> hold(tableLock);
   // An object registered under an id already in the table takes the place of the earlier one.
   objects[object->GetMoRef()->GetId()] = object;
}

void StandinAdapterServer::UnregisterObject(Ostra::ManagedObject* object) {
   std::lock_guard<std::mutex> hold(tableLock);
   objects.erase(object->GetMoRef()->GetId());
}

void StandinAdapterServer::Clear() {
   // The references are moved here and released after tableLock is given up. An object whose
   // destruction calls back into the table, say to unregister another, would otherwise block on a
   // mutex its own thread holds.
   std::map<std::string, Pelion::Ref<Ostra::ManagedObject>> gone;
   {
      std::lock_guard<std::mutex> hold(tableLock);
      gone.swap(objects);
   }
}

} // namespace KovdStandin
