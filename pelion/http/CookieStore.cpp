// The cookie store of the HTTP client.
#include "pelion/http/CookieStore.h"

namespace Pelion::Http {
namespace {

// Keeps cookies in memory as a map from name to value, each method holding one mutex for its whole
// run. Responses fill it through StoreSetCookie, which cuts name and value out of a header, and
// GetCookieHeader joins them again for a request.
class CookieStoreImpl : public CookieStore, public ObjectImpl {
public:
   void SetCookie(const std::string& name, const std::string& value) override {
      std::lock_guard<std::mutex> hold(mutex);
      cookies[name] = value;
   }
   bool GetCookie(const std::string& name, std::string& out) const override {
      std::lock_guard<std::mutex> hold(mutex);
      auto found = cookies.find(name);
      if (found == cookies.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   void GetCookies(std::map<std::string, std::string>& out) const override {
      std::lock_guard<std::mutex> hold(mutex);
      out = cookies;
   }
   std::string GetCookieHeader() const override {
      std::lock_guard<std::mutex> hold(mutex);
      std::string header;
      // Map order makes the result sorted by name, whatever order the cookies came in.
      for (const auto& [name, value] : cookies) {
         if (!header.empty()) header += "; ";
         header += name + "=" + value;
      }
      return header;
   }

private:
   mutable std::mutex mutex;
   std::map<std::string, std::string> cookies;
};

std::string Trim(const std::string& text) {
   size_t begin = text.find_first_not_of(" \t");
   // Blank text must leave here, as npos is no valid start for substr.
   if (begin == std::string::npos) return "";
   size_t end = text.find_last_not_of(" \t");
   return text.substr(begin, end - begin + 1);
}

} // namespace

void CreateCookieStore(Ref<CookieStore>& out) {
   out = new CookieStoreImpl();
}

void StoreSetCookie(CookieStore* store, const std::string& headerValue) {
   std::string pair = headerValue.substr(0, headerValue.find(';'));
   // Splits at the first '=': "sid=a=b; Path=/" stores "sid" with "a=b". Text without '=' or with
   // an empty name is ignored.
   size_t equals = pair.find('=');
   if (equals == std::string::npos) {
      return;
   }
   std::string name = Trim(pair.substr(0, equals));
   if (!name.empty()) {
      store->SetCookie(name, Trim(pair.substr(equals + 1)));
   }
}

} // namespace Pelion::Http
