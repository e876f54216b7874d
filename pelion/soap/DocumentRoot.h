// Files served from inside one directory.
#pragma once

#include "pelion/http/Request.h"
#include "pelion/http/Response.h"

#include <string>

namespace Pelion::Soap {

// The directory is resolved once (links included); a request path is percent-decoded and
// served only when it names a regular file whose resolved path lies inside it.
class DocumentRoot {
public:
   // NotFoundException when `directory` is not a directory.
   explicit DocumentRoot(const std::string& directory);
   // 200 with the file, or 404 for anything outside the root, missing or not a regular file.
   void Serve(Http::Request* request, Http::Response* response) const;

private:
   std::string root;
};

} // namespace Pelion::Soap
