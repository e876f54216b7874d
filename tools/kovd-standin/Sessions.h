// Who a session belongs to once logged in, and the session manager that logs users in with a
// password or a local ticket.
#pragma once

#include "gen/tovan/SessionManager.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/main/Session.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/ServedObject.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KovdStandin {

// Kept by a session at login; valid only while the stand-in's session generation is the one
// it was made in, so that a restart forgets every login.
class SessionUser : public Pelion::SessionAuthData, public Pelion::ObjectImpl {
public:
   SessionUser(std::string name, std::vector<int32_t> roles, uint64_t generation)
       : name(std::move(name)), roles(std::move(roles)), generation(generation) {}
   std::string GetUserName() const override { return name; }

   const std::string name;
   const std::vector<int32_t> roles;
   const uint64_t generation;
};

// The user of the current request's session, when it is logged in in this generation.
bool CallingUser(Pelion::Ref<SessionUser>& out);

// The local-ticket user.
extern const char* const kTicketUser;

class SessionManagerImpl : public Tovan::SessionManager, public ServedObject {
public:
   // Tickets are files in `ticketDir` (made 0700 when missing).
   SessionManagerImpl(const HostDescription& host, std::string ticketDir);

   void AcquireLocalTicket(const std::string& userName,
                           Pelion::Ref<Tovan::SessionManager::LocalTicket>& returned) override;
   void Login(const std::string& userName, const std::string& password,
              const Pelion::Optional<std::string>& locale,
              Pelion::Ref<Tovan::UserSession>& returned) override;
   void Logout() override;
   void GetCurrentSession(Pelion::Ref<Tovan::UserSession>& out) override;

   // Every session's login and every ticket are forgotten.
   void Forget();

private:
   struct Ticket {
      std::string user;
      std::string password;
   };

   bool TakeTicket(const std::string& userName, const std::string& password);
   const UserEntry* FindUser(const std::string& userName) const;

   const std::vector<UserEntry> users;
   const int32_t ticketBytes;
   const std::string ticketDir;
   std::mutex ticketLock;
   // By file path.
   std::map<std::string, Ticket> tickets;
};

// The generation logins must belong to.
uint64_t CurrentSessionGeneration();

} // namespace KovdStandin
