// The task object that reports a long-running operation: a managed object of the management
// API's task type whose "info" clients read and wait on.
#pragma once

#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/TaskReason.h"
#include "ostra/nalva/LocalizableMessage.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorObject.h"

#include <cstdint>
#include <string>

class QorLRO;

class QorTask : public virtual Tovan::Task, public QorMoMutexed {
public:
   // Sets the key counter to 1 and reads "distributedBacktrace.enabled".
   static bool Init();
   // "session[<key>]<uuid>" for a session task (kind 1), else "task-%d" of the next number.
   static std::string MakeKey(int32_t kind);

   // Made by an operation only. The parent task and the flag leave no trace.
   QorTask(const std::string& name, const std::string& descriptionId, const std::string& changeTag,
           int32_t kind, Ostra::MoRef* entity, const std::string& entityName, QorTask* parent,
           bool flag);

   // The task API.
   void GetInfo(Pelion::Ref<Tovan::TaskInfo>& out) override;
   void CancelTask() override;
   void UpdateProgress(const int& percentDone) override;
   void SetTaskState(Tovan::TaskInfo::State state, Ostra::Any* result,
                     Ostra::MethodFault* fault) override;
   void SetTaskDescription(Ostra::LocalizableMessage* description) override;

   void GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) override;
   void GetEntity(Pelion::Ref<Ostra::Any>& out) override;
   virtual void SetProgress(float progress);
   virtual bool IsCancelled();
   virtual bool IsCancelable();
   virtual bool IsStateReadOnly() { return false; }

   // What the operation and the scheduler use; each holds the object lock.
   void RefreshProgress();
   // RequestCanceled when `refuseIfCancelled` and the task is cancelled.
   void SetCancelable(bool cancelable, bool refuseIfCancelled);
   void SetCancelable(bool cancelable);
   void SetState(int32_t state);
   void SetStartTime(const Pelion::System::DateTime& time);
   void SetCompleteTime(const Pelion::System::DateTime& time);
   void SetResult(Ostra::Any* result);
   void SetError(Ostra::MethodFault* fault, Pelion::System::Backtrace* backtrace,
                 const std::string& opId);
   void SetDescription(Ostra::LocalizableMessage* message);
   void SetReason(Tovan::TaskReason* reason);
   void AttachOperation(QorLRO* operation);
   void DetachOperation();

   std::string GetEntityName();
   Pelion::Optional<Pelion::System::DateTime> GetCompleteTime();
   // The monotonic time of the completion, which ages the task for its reaping; the completion
   // time above is what clients see.
   Pelion::Optional<uint64_t> GetCompletedMonotonic();
   Pelion::Ref<Ostra::MoRef> GetEntityRef();
   Pelion::Ref<Tovan::TaskReason> GetReason();
   int32_t GetStateValue();
   const std::string& GetKey() const { return key; }
   const std::string& GetChangeTag() const { return changeTag; }
   int32_t GetKind() const { return kind; }
   uint64_t GetCreatedMonotonic() const { return createdMonotonic; }

protected:
   ~QorTask() override;

private:
   QorTask(const std::string& key, const std::string& name, const std::string& descriptionId,
           const std::string& changeTag, int32_t kind, Ostra::MoRef* entity,
           const std::string& entityName, bool flag);
   void Record(const char* path);
   void RecordActivationTime();

   std::string name;
   std::string descriptionId;
   Pelion::Ref<Ostra::MoRef> entity;
   std::string entityName;
   uint64_t createdMonotonic;
   Pelion::System::DateTime queueTime;
   Pelion::Optional<Pelion::System::DateTime> startTime;
   Pelion::Optional<Pelion::System::DateTime> completeTime;
   Pelion::Optional<uint64_t> completedMonotonic;
   bool cancelable = true;
   bool cancelled = false;
   Pelion::Ref<Ostra::MethodFault> error;
   Pelion::Ref<Ostra::Any> result;
   int32_t state = 0;
   float progress = 0;
   std::string key;
   int32_t kind;
   std::string changeTag;
   Pelion::Ref<Tovan::TaskReason> reason;
   Pelion::Ref<Ostra::LocalizableMessage> description;
   int64_t lastProgressRecord = 0;
   Pelion::Ref<QorLRO> operation;
};
