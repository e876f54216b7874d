// The request and response objects of one exchange on a server connection.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/http/HttpSvc.h"
#include "pelion/http/Request.h"
#include "pelion/http/Response.h"
#include "pelion/http/ServerConnection.h"
#include "pelion/system/AsioRequired.h"

#include <boost/beast/http/fields.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::Http {

// Built from the parsed request line and headers; the body comes from the connection.
class RequestImpl : public Request, public ObjectImpl {
public:
   RequestImpl(ServerConnection* connection, std::string method, const std::string& target,
               std::vector<std::pair<std::string, std::string>> headers, unsigned version,
               bool keepAlive);

   const std::string& GetMethod() const override { return method; }
   const std::string& GetPath() const override { return path; }
   const std::string& GetQuery() const override { return query; }
   std::string GetUri() const override;
   bool GetHeader(const std::string& name, std::string& out) const override;
   const std::vector<std::pair<std::string, std::string>>& GetHeaders() const override {
      return headers;
   }
   bool GetCookie(const std::string& name, std::string& out) const override;
   bool GetBasicAuthCredentials(std::string& user, std::string& password) const override;
   const std::string& GetPeer() const override { return connection->GetPeer(); }
   bool IsSecure() const override { return connection->IsSecure(); }
   void AsyncRead(void* buffer, int32_t length, const BodyCallback& done) override;
   // Blocks the calling thread until bytes arrive; -1 at the end (or on failure).
   int32_t Read(void* buffer, int32_t length) override;
   void Close() override {}

   // Bodies longer than `limit` fail to read.
   void SetBodyLimit(int64_t limit) { connection->SetBodyLimit(limit); }
   unsigned GetVersion() const { return version; }
   bool WantsKeepAlive() const { return keepAlive; }

private:
   const Ref<ServerConnection> connection;
   const std::string method;
   std::string path;
   std::string query;
   const std::vector<std::pair<std::string, std::string>> headers;
   const unsigned version;
   const bool keepAlive;
   bool bodyEnded = false;
};

// Buffers the body; the first Flush or Complete sends the header.
class ResponseImpl : public Response, public ObjectImpl {
public:
   ResponseImpl(ServerConnection* connection, RequestImpl* request, const HttpSvcOptions& options);

   void SetStatus(int32_t code) override;
   int32_t GetStatus() const override;
   void SetHeader(const std::string& name, const std::string& value) override;
   void AddHeader(const std::string& name, const std::string& value) override;
   void SetContentType(const std::string& type, const std::string& charset) override;
   void SetKeepAlive(bool keepAlive) override;
   void SetCookie(const std::string& name, const std::string& value) override;
   void Reset() override;
   void SendError(int32_t status) override;
   void Redirect(const std::string& location) override;
   void RequestBasicAuth(const std::string& realm) override;
   void Send(int32_t status, const std::string& body) override;
   void SendWithReason(int32_t status, const std::string& reason, const std::string& body) override;
   void Complete() override;
   bool IsComplete() const override;
   bool IsCommitted() const override;

   void Write(const void* data, int32_t length) override;
   // Sends the header (chunked) and what is buffered; HTTP/1.0 keeps buffering.
   void Flush() override;
   void Close() override {}

private:
   void ResetLocked();
   void CompleteLocked(std::unique_lock<std::mutex>& hold);
   // The serialised header, with either the length or chunked transfer coding.
   std::string SerializeHeader(bool chunked, bool keepAlive);
   bool DecideKeepAlive();

   const Ref<ServerConnection> connection;
   const Ref<RequestImpl> request;
   const HttpSvcOptions& options;
   mutable std::mutex mutex;
   int32_t status = 200;
   // Empty: the table's text for the status.
   std::string reason;
   boost::beast::http::fields fields;
   std::string body;
   int64_t bodyBytes = 0;
   bool keepAlive = true;
   bool headerSent = false;
   bool bodySent = false;
   bool chunked = false;
   bool complete = false;
};

} // namespace Pelion::Http
