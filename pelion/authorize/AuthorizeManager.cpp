// The process-wide authorization manager, which grants nothing, and the root entity.
#include "pelion/authorize/AuthorizeManager.h"

#include "pelion/core/ObjectImpl.h"

namespace Pelion::Authorize {

namespace {

class RootEntity : public AuthEntity, public ObjectImpl {
public:
   std::string ToString() const override { return "<AuthEntity root>"; }
};

class EntityProviderImpl : public EntityProvider, public ObjectImpl {
public:
   void GetRootEntity(Ref<AuthEntity>& out) override { out = root; }

private:
   const Ref<AuthEntity> root = new RootEntity();
};

class AuthorizeManagerImpl : public AuthorizeManager, public ObjectImpl {
public:
   // No privilege store: deny, the safe answer.
   bool HasPrivilege(Object*, AuthEntity*, const std::string&) override { return false; }
};

} // namespace

void GetAuthorizeManager(Ref<AuthorizeManager>& out) {
   static const Ref<AuthorizeManager> manager = new AuthorizeManagerImpl();
   out = manager;
}

void GetEntityProvider(Ref<EntityProvider>& out) {
   static const Ref<EntityProvider> provider = new EntityProviderImpl();
   out = provider;
}

} // namespace Pelion::Authorize
