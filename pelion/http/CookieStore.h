// The cookies an HTTP client sends back to its server.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <map>
#include <mutex>
#include <string>

namespace Pelion::Http {

// One server's cookies by name; attributes are not kept. Thread safe.
class CookieStore : public virtual Object {
public:
   // Replaces a cookie of that name.
   virtual void SetCookie(const std::string& name, const std::string& value) = 0;
   virtual bool GetCookie(const std::string& name, std::string& out) const = 0;
   virtual void GetCookies(std::map<std::string, std::string>& out) const = 0;
   // "a=1; b=2", empty without cookies.
   virtual std::string GetCookieHeader() const = 0;
};

void CreateCookieStore(Ref<CookieStore>& out);

// Reads through to the wrapped store and ignores what would change it.
class CookieStoreReadOnlyProxy : public CookieStore, public ObjectImpl {
public:
   explicit CookieStoreReadOnlyProxy(CookieStore* store) : store(store) {}
   void SetCookie(const std::string&, const std::string&) override {}
   bool GetCookie(const std::string& name, std::string& out) const override {
      return store->GetCookie(name, out);
   }
   void GetCookies(std::map<std::string, std::string>& out) const override {
      store->GetCookies(out);
   }
   std::string GetCookieHeader() const override { return store->GetCookieHeader(); }

private:
   const Ref<CookieStore> store;
};

// Stores the "name=value" part of a Set-Cookie header value.
void StoreSetCookie(CookieStore* store, const std::string& headerValue);

} // namespace Pelion::Http
