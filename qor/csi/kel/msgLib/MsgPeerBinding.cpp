// The peer's TLS description after a handshake, and its address.
#include "qor/csi/kel/msgLib/MsgPeerBinding.h"

#include "pelion/net/TCPBindingInfo.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"

#include <typeinfo>

namespace MsgLib {

// Asks a stream for its binding info of one kind and narrows the peer's half to that type, leaving
// the local half unused. Both lookups turn a Pelion exception into an empty result, so callers
// test for null or an empty string instead of catching; exceptions of other types still pass
// through.
Pelion::Ref<Pelion::System::SSLBindingInfo> PeerSSLBinding(Pelion::System::Stream* stream) {
   try {
      Pelion::Ref<Pelion::System::BindingInfo> local;
      Pelion::Ref<Pelion::System::BindingInfo> peer;
      stream->QueryBindingInfo(typeid(Pelion::System::SSLBindingInfo), local, peer);
      Pelion::Ref<Pelion::System::SSLBindingInfo> found(
          dynamic_cast<Pelion::System::SSLBindingInfo*>(peer.Get()));
      if (!found) {
         LogAt(Pelion::Service::kLogError, "No peer binding info on ssl connection");
      }
      return found;
   } catch (const Pelion::Exception& e) {
      LogAt(Pelion::Service::kLogError, "Exception getting binding info on SSL stream: %1",
            e.what());
      return nullptr;
   }
}

std::string PeerAddress(Pelion::System::Stream* stream) {
   try {
      Pelion::Ref<Pelion::System::BindingInfo> local;
      Pelion::Ref<Pelion::System::BindingInfo> peer;
      stream->QueryBindingInfo(typeid(Pelion::System::TCPBindingInfo), local, peer);
      auto* tcp = dynamic_cast<Pelion::System::TCPBindingInfo*>(peer.Get());
      // A null peer and one of another type both make the cast null, so both end in the empty
      // string.
      return tcp != nullptr ? tcp->GetAddress() : std::string();
   } catch (const Pelion::Exception&) {
      return std::string();
   }
}

} // namespace MsgLib
