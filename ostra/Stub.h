// Client stubs: the local proxies of managed objects on another server.
#pragma once

#include "ostra/ManagedObject.h"
#include "ostra/StubAdapter.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Ostra {

class Stub : public virtual ManagedObject {
public:
   // Sends a task method under its plain name (see StubAdapter).
   virtual void InvokePlain(ManagedMethod* method, const Arguments& arguments,
                            Pelion::Ref<Any>& result) = 0;
   // Sends the method's wire name: a task method answers with the reference of its task.
   virtual void Invoke(ManagedMethod* method, const Arguments& arguments,
                       Pelion::Ref<Any>& result) = 0;
   virtual void InvokePlainAsync(ManagedMethod* method, const Arguments& arguments,
                                 const InvokeCompletion& done,
                                 Pelion::Ref<Pelion::System::ScheduledItem>& out) = 0;
   virtual void InvokeAsync(ManagedMethod* method, const Arguments& arguments,
                            const InvokeCompletion& done,
                            Pelion::Ref<Pelion::System::ScheduledItem>& out) = 0;
   // The fields, without a reference added.
   virtual StubAdapter* GetAdapter() const = 0;
   virtual RequestContext* GetRequestContext() const = 0;
   // Not while another thread calls through the stub.
   virtual void SetRequestContext(RequestContext* context) = 0;
};

// The base of every generated stub class; the class answers GetType. Calls carry the
// thread's request context merged over the stub's (the thread's values win). Whatever the
// adapter throws reaches the caller unchanged.
class StubImpl : public Stub, public Pelion::ObjectImpl {
public:
   StubImpl(MoRef* reference, StubAdapter* adapter, RequestContext* context);
   ~StubImpl() override;

   MoRef* GetMoRef() const override;
   void InvokePlain(ManagedMethod* method, const Arguments& arguments,
                    Pelion::Ref<Any>& result) override;
   void Invoke(ManagedMethod* method, const Arguments& arguments,
               Pelion::Ref<Any>& result) override;
   void InvokePlainAsync(ManagedMethod* method, const Arguments& arguments,
                         const InvokeCompletion& done,
                         Pelion::Ref<Pelion::System::ScheduledItem>& out) override;
   void InvokeAsync(ManagedMethod* method, const Arguments& arguments, const InvokeCompletion& done,
                    Pelion::Ref<Pelion::System::ScheduledItem>& out) override;
   StubAdapter* GetAdapter() const override;
   RequestContext* GetRequestContext() const override;
   void SetRequestContext(RequestContext* context) override;

   // Invoke with the result dropped, for methods without one.
   void InvokeVoid(ManagedMethod* method, const Arguments& arguments);

private:
   const Pelion::Ref<MoRef> reference;
   const Pelion::Ref<StubAdapter> adapter;
   Pelion::Ref<RequestContext> context;
};

// The calling thread's request context, or null.
RequestContext* GetThreadRequestContext();

// Sets one named value of the calling thread's request context for the scope's life (the
// thread gets a context when it has none) and restores the value it had, also when the
// scope ends by an exception.
class ScopedRequestContextValue {
public:
   ScopedRequestContextValue(const std::string& key, const std::string& value);
   ~ScopedRequestContextValue();
   ScopedRequestContextValue(const ScopedRequestContextValue&) = delete;
   ScopedRequestContextValue& operator=(const ScopedRequestContextValue&) = delete;

   // The same key: a new value, the saved one kept. Another key: the old key gets its saved
   // value back and the scope moves to the new one.
   void Set(const std::string& key, const std::string& value);

private:
   ScopedRequestContextValue() = default;
   void Begin(const std::string& key, const std::string& value);
   void End();
   void Swap(ScopedRequestContextValue& other) noexcept;

   bool active = false;
   std::string key;
   Pelion::Ref<Any> saved;
};

} // namespace Ostra
