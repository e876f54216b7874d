// The response object the client builds once a whole response arrived.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/http/ClientMessages.h"

namespace Pelion::Http {

// Keeps a received response's status, headers and body unchanged from construction on. Only the
// body reader is made later, by the first GetBody, and it refers to the body held here, while
// GetBodyText hands out the whole text without moving that reader.
class ClientResponseImpl : public ClientResponse, public ObjectImpl {
public:
   ClientResponseImpl(int32_t status, std::string reason,
                      std::vector<std::pair<std::string, std::string>> headers, std::string body);
   int32_t GetStatusCode() const override { return status; }
   const std::string& GetReason() const override { return reason; }
   bool GetHeader(const std::string& name, std::string& out) const override;
   Reader* GetBody() override;
   const std::string& GetBodyText() const override { return body; }

private:
   ~ClientResponseImpl() override;

   const int32_t status;
   const std::string reason;
   const std::vector<std::pair<std::string, std::string>> headers;
   const std::string body;
   Ref<Reader> reader;
};

} // namespace Pelion::Http
