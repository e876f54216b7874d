// The calling thread's request context and the scoped values set in it.
#include "ostra/Any.h"
#include "ostra/Primitive.h"
#include "ostra/RequestContext.h"
#include "ostra/Stub.h"
#include "pelion/core/Thread.h"
#include "pelion/core/ThreadLocalKeyHolder.h"

#include <utility>

namespace Ostra {
namespace {

uint32_t ContextKey() {
   static const Pelion::System::ThreadLocalKeyHolder key;
   return key.Get();
}

} // namespace

RequestContext* GetThreadRequestContext() {
   return dynamic_cast<RequestContext*>(
       Pelion::System::GetCurrentThread()->GetThreadLocal(ContextKey()));
}

ScopedRequestContextValue::ScopedRequestContextValue(const std::string& key,
                                                     const std::string& value) {
   Begin(key, value);
}

ScopedRequestContextValue::~ScopedRequestContextValue() {
   End();
}

void ScopedRequestContextValue::Begin(const std::string& newKey, const std::string& value) {
   active = true;
   key = newKey;
   RequestContext* context = GetThreadRequestContext();
   if (context == nullptr) {
      Pelion::Ref<RequestContext> created;
      CreateRequestContext(created);
      Pelion::System::GetCurrentThread()->SetThreadLocal(ContextKey(), created.Get());
      context = created.Get();
   }
   context->GetValue(key, saved);
   if (saved) {
      context->SetValue(key, nullptr);
   }
   context->SetValue(key, Primitive<std::string>::Create(value).Get());
}

void ScopedRequestContextValue::Set(const std::string& newKey, const std::string& value) {
   if (active && newKey == key) {
      RequestContext* context = GetThreadRequestContext();
      context->SetValue(key, nullptr);
      context->SetValue(key, Primitive<std::string>::Create(value).Get());
      return;
   }
   ScopedRequestContextValue next;
   next.Begin(newKey, value);
   Swap(next);
   // `next` now holds the old scope and puts its key back as it goes.
}

void ScopedRequestContextValue::End() {
   if (!active) {
      return;
   }
   active = false;
   if (RequestContext* context = GetThreadRequestContext()) {
      context->SetValue(key, nullptr);
      context->SetValue(key, saved.Get());
   }
   saved = nullptr;
}

void ScopedRequestContextValue::Swap(ScopedRequestContextValue& other) noexcept {
   std::swap(active, other.active);
   std::swap(key, other.key);
   std::swap(saved, other.saved);
}

} // namespace Ostra
