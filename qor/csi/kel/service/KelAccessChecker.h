// Who may call what: the agent's login is open to everybody; every other method needs a
// session that logged in through the agent service as the management server's user or as an
// administrator of the host.
#pragma once

#include "ostra/AdapterServer.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <set>

namespace Ostra {
class ManagedMethod;
}
namespace Pelion {
class Session;
}

class KelAccessChecker : public Ostra::ActivationValidator, public Pelion::ObjectImpl {
public:
   // Makes the user directory and looks up the administrator group; false, logged, when
   // either fails. A start step.
   static bool Init();

   // With checking off every call passes.
   explicit KelAccessChecker(bool checkingOn);

   // False once a NotAuthenticated or NoPermission fault is in the call's response. A
   // session carrying another kind of authentication data throws TypeMismatchException.
   bool Validate(Ostra::Activation* activation) override;

   // The debug browser's privilege callback: the same rule for the session's user.
   static bool IsPrivilegedSession(Pelion::Session* session);

private:
   const bool checkingOn;
   std::set<const Ostra::ManagedMethod*> openMethods;
};
