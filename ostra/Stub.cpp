// The stub base: the request context of each call and the hand-over to the adapter.
#include "ostra/Stub.h"

#include "ostra/MoRef.h"
#include "ostra/RequestContext.h"
#include "pelion/system/ScheduledItem.h"

namespace Ostra {
namespace {

// The thread's context, the stub's, or the thread's merged over the stub's.
Pelion::Ref<RequestContext> ChooseContext(RequestContext* stubContext) {
   RequestContext* threadContext = GetThreadRequestContext();
   if (threadContext == nullptr) {
      return stubContext;
   }
   if (stubContext == nullptr) {
      return threadContext;
   }
   Pelion::Ref<RequestContext> merged;
   threadContext->Merge(stubContext, merged);
   return merged;
}

} // namespace

StubImpl::StubImpl(MoRef* reference, StubAdapter* adapter, RequestContext* context)
    : reference(reference), adapter(adapter), context(context) {}

StubImpl::~StubImpl() = default;

MoRef* StubImpl::GetMoRef() const {
   return reference.Get();
}

void StubImpl::InvokePlain(ManagedMethod* method, const Arguments& arguments,
                           Pelion::Ref<Any>& result) {
   adapter->InvokeSyncPlain(reference.Get(), method, arguments, ChooseContext(context.Get()).Get(),
                            result);
}

void StubImpl::Invoke(ManagedMethod* method, const Arguments& arguments, Pelion::Ref<Any>& result) {
   adapter->InvokeSync(reference.Get(), method, arguments, ChooseContext(context.Get()).Get(),
                       result);
}

void StubImpl::InvokePlainAsync(ManagedMethod* method, const Arguments& arguments,
                                const InvokeCompletion& done,
                                Pelion::Ref<Pelion::System::ScheduledItem>& out) {
   adapter->InvokeAsyncPlain(reference.Get(), method, arguments, ChooseContext(context.Get()).Get(),
                             done, out);
}

void StubImpl::InvokeAsync(ManagedMethod* method, const Arguments& arguments,
                           const InvokeCompletion& done,
                           Pelion::Ref<Pelion::System::ScheduledItem>& out) {
   adapter->InvokeAsync(reference.Get(), method, arguments, ChooseContext(context.Get()).Get(),
                        done, out);
}

StubAdapter* StubImpl::GetAdapter() const {
   return adapter.Get();
}

RequestContext* StubImpl::GetRequestContext() const {
   return context.Get();
}

void StubImpl::SetRequestContext(RequestContext* replacement) {
   context = replacement;
}

void StubImpl::InvokeVoid(ManagedMethod* method, const Arguments& arguments) {
   Pelion::Ref<Any> dropped;
   Invoke(method, arguments, dropped);
}

} // namespace Ostra
