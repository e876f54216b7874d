// The impersonation manager's process-wide slot.
#include "pelion/main/ImpersonateManagerImpl.h"

#include "pelion/core/Exception.h"

#include <atomic>

namespace Pelion::Impersonate {

namespace {

std::atomic<ImpersonateManagerImpl*> manager{nullptr};

} // namespace

void ImpersonateManagerImpl::Create() {
   ImpersonateManagerImpl* created = new ImpersonateManagerImpl();
   created->IncRef();
   ImpersonateManagerImpl* expected = nullptr;
   if (!manager.compare_exchange_strong(expected, created)) {
      created->DecRef();
      throw AlreadyInitializedException();
   }
}

void ImpersonateManagerImpl::Release() {
   ImpersonateManagerImpl* taken = manager.exchange(nullptr);
   if (taken != nullptr) {
      taken->DecRef();
   }
}

} // namespace Pelion::Impersonate
