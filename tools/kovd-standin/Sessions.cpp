// Logins by password or local ticket, bound to the request's session.
#include "tools/kovd-standin/Sessions.h"

#include "gen/tovan/SessionManager/LocalTicket.h"
#include "gen/tovan/UserSession.h"
#include "gen/tovan/fault/InvalidLogin.h"
#include "ostra/Activation.h"
#include "ostra/FaultThrow.h"
#include "ostra/nalva/fault/SecurityError.h"
#include "ostra/property/CurrentActivation.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KovdStandin {

// Binds a user to the request's session at login and finds that user again on later calls. Login
// first tries a ticket, whose password AcquireLocalTicket left in a file, and then the password of
// a described user. Each login carries the generation it was made in, and CallingUser refuses one
// from an earlier generation, so Forget can void the logins without visiting the sessions. The
// ticket map is shared between requests and guarded by ticketLock.
const char* const kTicketUser = "qoruser";

namespace {

// Atomic because it is read without a lock. A login stamped 1 stops counting once Forget has
// raised this to 2.
std::atomic<uint64_t> sessionGeneration{1};

// The ticket password is read back as the text of a SOAP argument: printable characters only.
std::string RandomText(size_t length) {
   static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
   std::string bytes(length, '\0');
   size_t filled = 0;
   // getrandom may return fewer bytes than asked for, or fail with EINTR; the loop asks for the
   // rest, and an interrupted call adds nothing.
   while (filled < length) {
      const ssize_t got = getrandom(bytes.data() + filled, length - filled, 0);
      if (got < 0 && errno != EINTR) {
         throw std::runtime_error("getrandom failed");
      }
      filled += got > 0 ? static_cast<size_t>(got) : 0;
   }
   std::string out;
   for (char byte : bytes) {
      // The array's size includes the closing zero byte, so the divisor is 62: byte 200 gives
      // index 14, the letter O. Without the unsigned cast a negative char would give a wrong
      // index.
      out += kAlphabet[static_cast<unsigned char>(byte) % (sizeof kAlphabet - 1)];
   }
   return out;
}

// Null when the thread is not running a request's activation, or when that activation has no
// session.
Pelion::Session* CallingSession() {
   Ostra::Activation* activation = Ostra::GetCurrentActivation();
   return activation != nullptr ? activation->GetSession() : nullptr;
}

// Used when there is no session to log in to, as opposed to wrong credentials. Being noreturn, it
// lets Login use the session after the check.
[[noreturn]] void RefuseLogin() {
   Pelion::Ref<Ostra::Fault::SecurityError> fault(new Ostra::Fault::SecurityError());
   throw Ostra::Fault::SecurityError::Exception(fault.Get());
}

// Credentials that name no user, or not with that password, as the management API says.
[[noreturn]] void RefuseCredentials() {
   Pelion::Ref<Tovan::Fault::InvalidLogin> fault(new Tovan::Fault::InvalidLogin());
   throw Tovan::Fault::InvalidLogin::Exception(fault.Get());
}

} // namespace

uint64_t CurrentSessionGeneration() {
   return sessionGeneration.load();
}

bool CallingUser(Pelion::Ref<SessionUser>& out) {
   out = nullptr;
   Pelion::Session* session = CallingSession();
   if (session == nullptr) {
      return false;
   }
   Pelion::Ref<Pelion::SessionAuthData> data;
   session->GetAuthData(data);
   // A session without login data gives a null cast and takes the same way out as an outdated
   // login.
   SessionUser* user = dynamic_cast<SessionUser*>(data.Get());
   if (user == nullptr || user->generation != CurrentSessionGeneration()) {
      return false;
   }
   out = user;
   return true;
}

SessionManagerImpl::SessionManagerImpl(const HostDescription& host, std::string ticketDir)
    : ServedObject("ha-sessionmgr"), users(host.users), ticketBytes(host.ticketBytes),
      ticketDir(std::move(ticketDir)) {
   // An existing directory is accepted and keeps its mode. The member is named through `this`
   // because the parameter of the same name has been moved from.
   if (mkdir(this->ticketDir.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("cannot make " + this->ticketDir);
   }
}

const UserEntry* SessionManagerImpl::FindUser(const std::string& userName) const {
   for (const UserEntry& user : users) {
      if (user.name == userName) {
         return &user;
      }
   }
   return nullptr;
}

void SessionManagerImpl::AcquireLocalTicket(
    const std::string& userName, Pelion::Ref<Tovan::SessionManager::LocalTicket>& returned) {
   if (userName != kTicketUser && FindUser(userName) == nullptr) {
      Ostra::ThrowInvalidArgument("userName");
   }
   const std::string password = RandomText(static_cast<size_t>(ticketBytes));
   const std::string path = ticketDir + "/ticket-" + RandomText(16);
   // O_EXCL makes the call fail rather than reuse an existing file, and mode 0600 leaves reading
   // to the file's owner: being able to read it is what the ticket proves.
   const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (file < 0) {
      Ostra::ThrowSystemError("cannot make a ticket file");
   }
   // A short write counts as a failure, since a reader would get a truncated password; the file is
   // then removed.
   const bool written =
       write(file, password.data(), password.size()) == static_cast<ssize_t>(password.size());
   close(file);
   if (!written) {
      unlink(path.c_str());
      Ostra::ThrowSystemError("cannot write a ticket file");
   }
   {
      // The ticket becomes valid only once its file is complete, and the lock is not held during
      // the file work.
      std::lock_guard<std::mutex> hold(ticketLock);
      tickets[path] = Ticket{userName, password};
   }
   returned = new Tovan::SessionManager::LocalTicket();
   returned->SetUserName(userName);
   returned->SetPasswordFilePath(path);
}

// A ticket works once: the match removes both file and entry. Login does not know the path, so the
// search goes by user and password.
bool SessionManagerImpl::TakeTicket(const std::string& userName, const std::string& password) {
   std::lock_guard<std::mutex> hold(ticketLock);
   for (auto ticket = tickets.begin(); ticket != tickets.end(); ++ticket) {
      // A reader of the file takes at most its first 512 bytes as the password.
      if (ticket->second.user == userName && ticket->second.password.substr(0, 512) == password) {
         // The file goes first, because its path is the key of the entry erased next.
         unlink(ticket->first.c_str());
         tickets.erase(ticket);
         return true;
      }
   }
   return false;
}

void SessionManagerImpl::Login(const std::string& userName, const std::string& password,
                               const Pelion::Optional<std::string>& locale,
                               Pelion::Ref<Tovan::UserSession>& returned) {
   Pelion::Session* session = CallingSession();
   if (session == nullptr) {
      RefuseLogin();
   }
   std::vector<int32_t> roles;
   const UserEntry* user = FindUser(userName);
   if (TakeTicket(userName, password)) {
      // A ticket for kTicketUser, when no described user has that name, gets the single role -1.
      roles = user != nullptr ? user->roles : std::vector<int32_t>{-1};
   } else if (user != nullptr && !password.empty() && user->password == password) {
      // A user described with an empty password does not get in this way, only with a ticket.
      roles = user->roles;
   } else {
      RefuseCredentials();
   }
   session->SetAuthData(new SessionUser(userName, roles, CurrentSessionGeneration()));
   returned = new Tovan::UserSession();
   returned->SetKey(session->GetKey());
   returned->SetUserName(userName);
   if (locale.IsSet()) {
      returned->SetLocale(*locale);
   }
}

// The session itself stays; it just no longer belongs to a user.
void SessionManagerImpl::Logout() {
   Pelion::Session* session = CallingSession();
   if (session != nullptr) {
      session->SetAuthData(nullptr);
   }
}

void SessionManagerImpl::GetCurrentSession(Pelion::Ref<Tovan::UserSession>& out) {
   out = nullptr;
   Pelion::Ref<SessionUser> user;
   if (CallingUser(user)) {
      out = new Tovan::UserSession();
      out->SetKey(CallingSession()->GetKey());
      out->SetUserName(user->name);
   }
}

// The generation rises first, so old logins are void before the tickets are cleared.
void SessionManagerImpl::Forget() {
   sessionGeneration.fetch_add(1);
   std::lock_guard<std::mutex> hold(ticketLock);
   for (const auto& ticket : tickets) {
      unlink(ticket.first.c_str());
   }
   tickets.clear();
}

} // namespace KovdStandin
