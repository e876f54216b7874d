// What a client or server socket is told to reach: it lists the endpoints and makes the
// transport objects for them.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/net/BindingInfo.h"
#include "pelion/net/SocketAcceptorObject.h"
#include "pelion/net/StreamSocketObject.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>

namespace Pelion::System {

// Each endpoint is handed out once, in order; NextSocket and NextAcceptor advance the same
// position. ToString names what is resolved.
class SocketAddressResolver : public virtual Object {
public:
   using ResolveCallback = std::function<void(const boost::system::error_code&)>;
   // Fills the reference with a new closed socket object to accept into.
   using SocketFactory = std::function<void(Ref<StreamSocketObject>&)>;

   // Blocks; boost::system::system_error on failure.
   virtual void Resolve() = 0;
   // The outcome reaches `callback` as pool work.
   virtual void AsyncResolve(const ResolveCallback& callback) = 0;
   // A socket object for the next endpoint, bound to `localBinding` when that is not null;
   // false once the endpoints are exhausted.
   virtual bool NextSocket(BindingInfo* localBinding, Ref<StreamSocketObject>& out) = 0;
   // A listening socket for the next endpoint, the factory of the sockets it accepts into,
   // and its priority (a server reports the binding of its highest one); false once
   // exhausted.
   virtual bool NextAcceptor(Ref<SocketAcceptorObject>& acceptor, SocketFactory& socketFactory,
                             int32_t& priority) = 0;
   // A pending AsyncResolve completes with operation_aborted.
   virtual void Cancel() = 0;
};

} // namespace Pelion::System
