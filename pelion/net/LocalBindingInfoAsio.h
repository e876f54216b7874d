// An AF_UNIX endpoint, with the user of the process at that end, as a description.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/net/NamedPipeBindingInfo.h"
#include "pelion/system/AsioRequired.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <cstdint>
#include <string>

namespace Pelion::System {

// Immutable.
class LocalBindingInfoAsio : public virtual NamedPipeBindingInfo, public ObjectImpl {
public:
   // `uid` -1: the user is not known.
   LocalBindingInfoAsio(const boost::asio::local::stream_protocol::endpoint& endpoint, int32_t uid)
       : endpoint(endpoint), uid(uid) {}

   std::string GetPath() override;
   std::string GetPeerUserName() override;
   void GetPeerUser(Ref<AuthTokenHelper>& out) override;
   // "<UNIX '<path>'>".
   std::string ToString() const override;

   int32_t GetUid() const { return uid; }

private:
   const boost::asio::local::stream_protocol::endpoint endpoint;
   const int32_t uid;
};

} // namespace Pelion::System
