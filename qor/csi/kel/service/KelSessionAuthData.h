// What the agent's login attaches to the caller's SOAP session.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/main/Session.h"

#include <string>

class KelSessionAuthData : public Pelion::SessionAuthData, public Pelion::ObjectImpl {
public:
   // `isAdmin`: the host agent reported the administrator role for the user at login.
   KelSessionAuthData(const std::string& userName, bool isAdmin)
       : userName(userName), isAdmin(isAdmin) {}

   std::string GetUserName() const override { return userName; }
   bool IsAdmin() const { return isAdmin; }

private:
   const std::string userName;
   const bool isAdmin;
};
