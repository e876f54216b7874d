// The token of a browser session's method forms, kept in the session.
#include "ostra/debugBrowse/DebugBrowseNonce.h"

#include "lib/log/panic.h"
#include "lib/misc/random.h"
#include "ostra/debugBrowse/DebugBrowseAdapterImpl.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

#include <cstdio>
#include <utility>

namespace Ostra {
namespace {

class DebugBrowseNonceObject : public Pelion::SessionObject, public Pelion::ObjectImpl {
public:
   explicit DebugBrowseNonceObject(std::string token) : token(std::move(token)) {}
   void OnSessionEnd(Pelion::Session*) override {}
   void ReportStats(Pelion::PerfCounter::LwStatsBuilder&) override {}

   const std::string token;
};

std::string NewToken() {
   unsigned char bytes[16];
   if (!Random_Crypto(sizeof bytes, bytes)) {
      Panic("%s", "No random bytes for a form token");
   }
   std::string text;
   for (unsigned char byte : bytes) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      text += digits;
   }
   return text;
}

// The token stored under the form field's name; empty when there is none.
std::string StoredToken(Pelion::Session* session) {
   Pelion::Ref<Pelion::SessionObject> stored;
   session->GetObject(kDebugBrowseNonceField, stored);
   auto* nonce = dynamic_cast<DebugBrowseNonceObject*>(stored.Get());
   return nonce != nullptr ? nonce->token : std::string();
}

} // namespace

std::string GetDebugBrowseNonce(Pelion::Session* session) {
   std::string token = StoredToken(session);
   if (!token.empty()) {
      return token;
   }
   Pelion::Ref<DebugBrowseNonceObject> made(new DebugBrowseNonceObject(NewToken()));
   try {
      session->SetObject(kDebugBrowseNonceField, made.Get());
      return made->token;
   } catch (const Pelion::AlreadyExistsException&) {
      // Another request of the session stored its token first.
      return StoredToken(session);
   }
}

} // namespace Ostra
