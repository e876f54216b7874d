// The process-wide authorization manager and the provider of authorization entities.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Pelion::Authorize {

// Something privileges are held on; the provider's root entity stands for the whole system.
class AuthEntity : public virtual Object {};

class EntityProvider : public virtual Object {
public:
   virtual void GetRootEntity(Ref<AuthEntity>& out) = 0;
};

// Thread safe.
class AuthorizeManager : public virtual Object {
public:
   // Whether the user of `session` holds `privilege` on `entity`. The agent keeps no
   // privilege store, so nobody is granted anything here: the answer is always false, and
   // callers with an access check of their own use that instead.
   virtual bool HasPrivilege(Object* session, AuthEntity* entity, const std::string& privilege) = 0;
};

// The process's manager and provider, made on first use and kept for the life of the process.
void GetAuthorizeManager(Ref<AuthorizeManager>& out);
void GetEntityProvider(Ref<EntityProvider>& out);

} // namespace Pelion::Authorize
