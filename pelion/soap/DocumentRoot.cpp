// Serving files from inside a document root.
#include "pelion/soap/DocumentRoot.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Reader.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"

#include <filesystem>
#include <system_error>

namespace Pelion::Soap {
namespace {

// Turns a request path into the contents of a file, or into a 404. Serve decodes the path, refuses
// it on a ".." part, appends the other parts to the root, resolves links and compares the result
// with the root before opening it. The constructor keeps the root in resolved form, because that
// comparison is made on plain text and both sides must be canonical.
int HexDigit(char c) {
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}

// %xx sequences decoded; false for a broken one or an encoded NUL.
bool DecodePath(const std::string& path, std::string& out) {
   out.clear();
   for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] != '%') {
         out += path[i];
         continue;
      }
      // The second digit sits at i + 2: in "a%2e" (size 4) the index 3 exists, while "a%2" (size
      // 3) is refused.
      if (i + 2 >= path.size()) return false;
      int high = HexDigit(path[i + 1]);
      int low = HexDigit(path[i + 2]);
      if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
   }
   return true;
}

// The match is case-sensitive, so ".XML" gets text/plain.
std::string ContentTypeOf(const std::filesystem::path& file) {
   const std::string extension = file.extension().string();
   if (extension == ".wsdl" || extension == ".xsd" || extension == ".xml") return "text/xml";
   if (extension == ".html" || extension == ".htm") return "text/html";
   return "text/plain";
}

} // namespace

DocumentRoot::DocumentRoot(const std::string& directory) {
   std::error_code error;
   std::filesystem::path resolved = std::filesystem::canonical(directory, error);
   if (error || !std::filesystem::is_directory(resolved, error)) {
      throw NotFoundException(directory);
   }
   root = resolved.string();
}

void DocumentRoot::Serve(Http::Request* request, Http::Response* response) const {
   std::string decoded;
   if (!DecodePath(request->GetPath(), decoded)) {
      response->SendError(404);
      return;
   }
   std::filesystem::path relative;
   // A leading "/" must be dropped, since appending an absolute part would replace `relative`; the
   // empty part after a trailing slash goes too.
   for (const auto& part : std::filesystem::path(decoded)) {
      const std::string name = part.string();
      if (name == "..") {
         response->SendError(404);
         return;
      }
      if (name != "/" && name != "." && !name.empty()) relative /= part;
   }
   std::error_code error;
   std::filesystem::path file =
       std::filesystem::canonical(std::filesystem::path(root) / relative, error);
   // The "/" ending the compared prefix keeps siblings out: with root "/srv/www", the file
   // "/srv/www2/a" differs at the ninth character.
   const std::string text = file.string();
   // Links may point anywhere: the resolved file must still lie inside the root.
   if (error || text.compare(0, root.size() + 1, root + "/") != 0 ||
       !std::filesystem::is_regular_file(file, error)) {
      response->SendError(404);
      return;
   }
   Ref<Reader> reader;
   try {
      System::GetSystemFactory()->CreateFileReader(text, reader);
   } catch (const Exception&) {
      response->SendError(404);
      return;
   }
   std::string body;
   char buffer[16384];
   int32_t count;
   // The whole file is collected before the response is touched.
   while ((count = reader->Read(buffer, sizeof buffer)) > 0) {
      body.append(buffer, static_cast<size_t>(count));
   }
   reader->Close();
   response->SetContentType(ContentTypeOf(file), "");
   response->Send(200, body);
}

} // namespace Pelion::Soap
