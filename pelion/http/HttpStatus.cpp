// The reason texts of the status codes the server and the client meet.
#include "pelion/http/HttpStatus.h"

namespace Pelion::Http {

// Maps a status code to its reason phrase by exact match. The result is a string literal, so it is
// never null, stays valid for the whole run and must not be freed.
const char* GetStatusText(int32_t code) {
   switch (code) {
   case 100:
      return "Continue";
   case 101:
      return "Switching Protocols";
   case 200:
      return "OK";
   case 201:
      return "Created";
   case 202:
      return "Accepted";
   case 204:
      return "No Content";
   case 206:
      return "Partial Content";
   case 301:
      return "Moved Permanently";
   case 302:
      return "Found";
   case 303:
      return "See Other";
   case 304:
      return "Not Modified";
   case 307:
      return "Temporary Redirect";
   case 400:
      return "Bad Request";
   case 401:
      return "Unauthorized";
   case 403:
      return "Forbidden";
   case 404:
      return "Not Found";
   case 405:
      return "Method Not Allowed";
   case 408:
      return "Request Timeout";
   case 411:
      return "Length Required";
   case 413:
      return "Payload Too Large";
   case 414:
      return "URI Too Long";
   case 415:
      return "Unsupported Media Type";
   case 417:
      return "Expectation Failed";
   case 431:
      return "Request Header Fields Too Large";
   case 500:
      return "Internal Server Error";
   case 501:
      return "Not Implemented";
   case 502:
      return "Bad Gateway";
   case 503:
      return "Service Unavailable";
   case 504:
      return "Gateway Timeout";
   case 505:
      return "HTTP Version Not Supported";
   // Codes without a case of their own end here, whatever their class: 299 gives "Unknown", not
   // "OK", and so do 0 and negative values. A new code needs its own case above, or its reason
   // text becomes "Unknown".
   default:
      return "Unknown";
   }
}

} // namespace Pelion::Http
