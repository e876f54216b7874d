// The read error of a TLS stream whose peer ended the connection without its close-notify.
#pragma once

#include "pelion/system/AsioRequired.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/system/error_code.hpp>

namespace Pelion::System {

// OpenSSL 3 has no short-read code of its own: asio's TLS stream reports the truncation as
// its stream_truncated error. A TLS stream adds it to its ignored read errors, so that such
// an end reads as an ordinary one.
inline boost::system::error_code TlsShortReadError() {
   return boost::asio::ssl::error::stream_truncated;
}

} // namespace Pelion::System
