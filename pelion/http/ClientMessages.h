// The request an HTTP client sends and the response it gets back.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Reader.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::Http {

// Filled by one thread before the request starts.
class ClientRequest : public virtual Object {
public:
   // Replaces a header of that name (any case).
   virtual void SetHeader(const std::string& name, const std::string& value) = 0;
   // Appends to the body; sent with its length.
   virtual Writer* GetBodyWriter() = 0;
   virtual const std::string& GetMethod() const = 0;
   virtual const std::string& GetPath() const = 0;
   virtual const std::vector<std::pair<std::string, std::string>>& GetHeaders() const = 0;
   virtual const std::string& GetBody() const = 0;
};

// `path` is the URL path with its query.
void CreateClientRequest(const std::string& method, const std::string& path,
                         Ref<ClientRequest>& out);

// A response whose whole body arrived: its reader never waits.
class ClientResponse : public virtual Object {
public:
   virtual int32_t GetStatusCode() const = 0;
   virtual const std::string& GetReason() const = 0;
   // The first header of that name (any case).
   virtual bool GetHeader(const std::string& name, std::string& out) const = 0;
   // A reader over the body from its start, -1 at its end; one reader per response.
   virtual Reader* GetBody() = 0;
   virtual const std::string& GetBodyText() const = 0;
};

} // namespace Pelion::Http
