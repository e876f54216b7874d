// The reverse proxy's forward of one namespace to a local service's endpoint.
#include "tools/kovd-standin/ProxyForward.h"

#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "gen/tovan/ProxyService/NamedPipeServiceSpec.h"
#include "ostra/Array.h"
#include "pelion/http/ClientMessages.h"
#include "pelion/http/ConnectionSpec.h"
#include "pelion/http/UserAgent.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace KovdStandin {

namespace {

using Pelion::Ref;

// Relays a request for one namespace to the endpoint the proxy lists for it. The handler looks the
// endpoint up, then hands the request and response to an exchange object that runs on callbacks:
// it reads the body part by part, starts one client request once the body has ended, and copies
// the answer back. The exchange is held by nobody but its pending callbacks, so each asynchronous
// step must capture a reference to it. The client gets a 404, 400 or 502 when a step fails.
constexpr int64_t kForwardBodyLimit = 64 * 1024 * 1024;
// Size of the buffer that successive reads reuse: a 150 KiB body takes at least three reads, and
// one more call reports its end.
constexpr int32_t kForwardReadPart = 64 * 1024;

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F may be.
std::string Lower(std::string text) {
   std::transform(text.begin(), text.end(), text.begin(),
                  [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
   return text;
}

// Headers of the hop to the proxy, not of the request: the client sets its own.
bool IsHopHeader(const std::string& name) {
   // Entries must be written in lower case: the incoming name is lowered before the comparison, so
   // "Keep-Alive" matches "keep-alive".
   static const char* const hop[] = {"host",    "connection",        "keep-alive",
                                     "te",      "transfer-encoding", "content-length",
                                     "upgrade", "proxy-connection",  "proxy-authorization",
                                     "expect"};
   const std::string lower = Lower(name);
   return std::any_of(std::begin(hop), std::end(hop),
                      [&](const char* entry) { return lower == entry; });
}

// The endpoint of the namespace as a client's connection spec; null when none is listed or its
// kind is not one the proxy reaches.
Ref<Pelion::Http::ConnectionSpec> FindEndpoint(ProxyServiceImpl* proxy,
                                               const std::string& serverNamespace) {
   // Fetched again for each request, so the lookup follows the list as it stands now. A null list
   // ends the loop at once and counts as no endpoint.
   Ref<Ostra::DataArray<Tovan::ProxyService::EndpointSpec>> endpoints;
   proxy->GetEndpointList(endpoints);
   for (size_t i = 0; endpoints && i < endpoints->GetLength(); ++i) {
      Tovan::ProxyService::EndpointSpec* endpoint = endpoints->Get(i);
      // The match is exact: "/kel" does not match "/kel/". The first entry of a reachable kind
      // wins; a matching entry of another kind is passed over and the search goes on.
      if (endpoint->GetServerNamespace() != serverNamespace) {
         continue;
      }
      if (auto* local = dynamic_cast<Tovan::ProxyService::LocalServiceSpec*>(endpoint)) {
         return new Pelion::Http::TCPConnectionSpecImpl("127.0.0.1", local->GetPort());
      }
      if (auto* pipe = dynamic_cast<Tovan::ProxyService::NamedPipeServiceSpec*>(endpoint)) {
         return new Pelion::Http::NamedPipeConnectionSpecImpl(pipe->GetPipeName());
      }
   }
   return nullptr;
}

// One forwarded exchange: the body is read whole, then sent, then the answer copied back.
class ForwardedExchange : public Pelion::ObjectImpl {
public:
   // The request and response come in as raw pointers but are used after the handler has returned,
   // so the members hold references to them.
   ForwardedExchange(Pelion::Http::Request* request, Pelion::Http::Response* response,
                     Pelion::Http::ConnectionSpec* endpoint)
       : request(request), response(response), endpoint(endpoint),
         buffer(static_cast<size_t>(kForwardReadPart)) {}

   // The captured reference keeps the exchange, and the buffer being filled, alive until the read
   // calls back. The exchange must therefore already be owned by a Ref when this is called.
   void ReadMore() {
      Ref<ForwardedExchange> self(this);
      request->AsyncRead(
          buffer.data(), kForwardReadPart,
          [self](Pelion::Exception* error, int32_t count) { self->OnRead(error, count); });
   }

private:
   void OnRead(Pelion::Exception* error, int32_t count) {
      if (error != nullptr) {
         // The client went away or sent a broken body: nothing to forward.
         response->SendError(400);
         return;
      }
      // A positive count is one more part of the body; zero marks its end. The part is appended
      // before the next read starts, because that read overwrites the buffer.
      if (count > 0) {
         body.append(buffer.data(), static_cast<size_t>(count));
         ReadMore();
         return;
      }
      Send();
   }

   void Send() {
      Ref<Pelion::Http::ClientRequest> forwarded;
      // The URI goes on unchanged, so the local service still sees the namespace prefix in its
      // path.
      Pelion::Http::CreateClientRequest(request->GetMethod(), request->GetUri(), forwarded);
      for (const auto& [name, value] : request->GetHeaders()) {
         if (!IsHopHeader(name)) {
            forwarded->SetHeader(name, value);
         }
      }
      // The length narrows to 32 bits. A body within the 67108864 bytes that GetMaxBodySize
      // answers fits easily; a limit of 2 GiB or more would not.
      forwarded->GetBodyWriter()->Write(body.data(), static_cast<int32_t>(body.size()));
      // A fresh cookie store: the client's own cookies travel in its header, nobody else's.
      Pelion::Http::CreateUserAgent(endpoint.Get(), client);
      Ref<ForwardedExchange> self(this);
      Ref<Pelion::Http::PendingRequestItem> pending;
      // A request that cannot be started throws here, while a later failure arrives in OnAnswer;
      // the client sees 502 for both.
      try {
         client->StartRequest(
             forwarded.Get(),
             [self](Pelion::Exception* error, Pelion::Http::ClientResponse* answer,
                    Pelion::Http::PendingRequestItem*) { self->OnAnswer(error, answer); },
             pending);
      } catch (const Pelion::Exception&) {
         response->SendError(502);
      }
   }

   void OnAnswer(Pelion::Exception* error, Pelion::Http::ClientResponse* answer) {
      if (error != nullptr || answer == nullptr) {
         response->SendError(502);
      } else {
         // Status and headers are set before the body is written, since they precede it on the
         // wire.
         response->SetStatus(answer->GetStatusCode());
         std::string value;
         if (answer->GetHeader("Content-Type", value)) {
            response->SetHeader("Content-Type", value);
         }
         if (answer->GetHeader("Set-Cookie", value)) {
            response->AddHeader("Set-Cookie", value);
         }
         const std::string& text = answer->GetBodyText();
         response->Write(text.data(), static_cast<int32_t>(text.size()));
         response->Complete();
      }
      // The client was made for this exchange alone, so no later request could reuse its
      // connection.
      client->CloseIdleConnections();
   }

   const Ref<Pelion::Http::Request> request;
   const Ref<Pelion::Http::Response> response;
   const Ref<Pelion::Http::ConnectionSpec> endpoint;
   // Null until Send makes it; kept as a member because OnAnswer still needs it after Send has
   // returned.
   Ref<Pelion::Http::UserAgent> client;
   std::vector<char> buffer;
   std::string body;
};

} // namespace

ProxyForward::ProxyForward(std::string serverNamespace, ProxyServiceImpl* proxy)
    : serverNamespace(std::move(serverNamespace)), proxy(proxy) {}

void ProxyForward::HandlePost(Pelion::Http::Request* request, Pelion::Http::Response* response) {
   Forward(request, response);
}

void ProxyForward::HandleGet(Pelion::Http::Request* request, Pelion::Http::Response* response) {
   Forward(request, response);
}

bool ProxyForward::GetMaxBodySize(const Pelion::Http::Request*, int64_t& out) {
   out = kForwardBodyLimit;
   return true;
}

void ProxyForward::Forward(Pelion::Http::Request* request, Pelion::Http::Response* response) {
   // Looked up before the body is read, so a namespace without an endpoint is answered at once.
   Ref<Pelion::Http::ConnectionSpec> endpoint = FindEndpoint(proxy.Get(), serverNamespace);
   if (!endpoint) {
      response->SendError(404);
      return;
   }
   Ref<ForwardedExchange> exchange(new ForwardedExchange(request, response, endpoint.Get()));
   exchange->ReadMore();
}

} // namespace KovdStandin
