// The client's request and response objects.
#include "pelion/http/ClientMessages.h"

#include "pelion/core/ObjectImpl.h"
#include "pelion/http/ClientMessagesImpl.h"

#include <boost/beast/core/string.hpp>

#include <cstring>

namespace Pelion::Http {
namespace {

// Holds request and response data in memory and gives stream access to the bodies. A request's
// writer appends straight to its body string, which GetBody returns; a response's reader copies
// out of its finished body and keeps its own position. Writer and reader refer to strings owned by
// their message, so neither may be used after that message is gone. Closing either does nothing.
class BodyWriter : public Writer, public ObjectImpl {
public:
   explicit BodyWriter(std::string& body) : body(body) {}
   void Write(const void* data, int32_t length) override {
      // A negative length would turn into a huge size_t, so only positive ones reach append.
      if (length > 0) body.append(static_cast<const char*>(data), static_cast<size_t>(length));
   }
   void Close() override {}

private:
   std::string& body;
};

class ClientRequestImpl : public ClientRequest, public ObjectImpl {
public:
   ClientRequestImpl(const std::string& method, const std::string& path)
       : method(method), path(path), writer(new BodyWriter(body)) {}
   void SetHeader(const std::string& name, const std::string& value) override {
      // The first spelling and position stay: setting "Accept" and then "accept" leaves one
      // "Accept" header with the second value.
      for (auto& [key, old] : headers) {
         if (boost::beast::iequals(key, name)) {
            old = value;
            return;
         }
      }
      headers.emplace_back(name, value);
   }
   Writer* GetBodyWriter() override { return writer.Get(); }
   const std::string& GetMethod() const override { return method; }
   const std::string& GetPath() const override { return path; }
   const std::vector<std::pair<std::string, std::string>>& GetHeaders() const override {
      return headers;
   }
   const std::string& GetBody() const override { return body; }

private:
   const std::string method;
   const std::string path;
   std::vector<std::pair<std::string, std::string>> headers;
   std::string body;
   const Ref<BodyWriter> writer;
};

class BodyReader : public Reader, public ObjectImpl {
public:
   explicit BodyReader(const std::string& body) : body(body) {}
   int32_t Read(void* buffer, int32_t length) override {
      if (position >= body.size() || length <= 0) {
         // A length of zero or less also gets -1; a 10-byte body read 8 bytes at a time gives 8,
         // 2, then -1.
         return -1;
      }
      size_t count = std::min(body.size() - position, static_cast<size_t>(length));
      std::memcpy(buffer, body.data() + position, count);
      position += count;
      return static_cast<int32_t>(count);
   }
   void Close() override {}

private:
   const std::string& body;
   size_t position = 0;
};

} // namespace

void CreateClientRequest(const std::string& method, const std::string& path,
                         Ref<ClientRequest>& out) {
   out = new ClientRequestImpl(method, path);
}

ClientResponseImpl::ClientResponseImpl(int32_t status, std::string reason,
                                       std::vector<std::pair<std::string, std::string>> headers,
                                       std::string body)
    : status(status), reason(std::move(reason)), headers(std::move(headers)),
      body(std::move(body)) {}

ClientResponseImpl::~ClientResponseImpl() = default;

// Scans in stored order and leaves `out` untouched when nothing matches.
bool ClientResponseImpl::GetHeader(const std::string& name, std::string& out) const {
   for (const auto& [key, value] : headers) {
      if (boost::beast::iequals(key, name)) {
         out = value;
         return true;
      }
   }
   return false;
}

Reader* ClientResponseImpl::GetBody() {
   // Made on the first call and then shared, so a later call continues where the last read
   // stopped; the response owns it.
   if (!reader) {
      reader = new BodyReader(body);
   }
   return reader.Get();
}

} // namespace Pelion::Http
