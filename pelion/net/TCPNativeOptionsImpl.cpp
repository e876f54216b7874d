// The keep-alive options: socket-option calls on the stream's descriptor.
#include "pelion/net/TCPNativeOptionsImpl.h"

#include "pelion/core/Exception.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace Pelion::System {

namespace {

// Sets and reads keep-alive options directly on the descriptor the base class supplies. Times pass
// through KeepAliveSeconds on the way in and are multiplied back on the way out, so a read can
// return more than was set. SetInt and GetInt turn a failed call into an exception through
// ThrowSocketOptionError, while the Try variants and SetNativeOption hand the kernel's answer back
// as a result.
constexpr int64_t kMicrosecondsPerSecond = 1000000;

} // namespace

int32_t KeepAliveSeconds(int64_t us) {
   if (us < 0) {
      throw InvalidArgumentException("Negative values are not accepted");
   }
   // Zero needs its own branch, because the subtraction below would wrap around in unsigned
   // arithmetic.
   if (us == 0) {
      return 0;
   }
   // Any fraction of a second counts as a full one.
   uint64_t seconds = (static_cast<uint64_t>(us) - 1) / kMicrosecondsPerSecond + 1;
   // 1 and 1,000,000 give 1 second, 1,000,001 gives 2. The largest result let through is
   // 2,147,483,647, so the cast below cannot overflow.
   if (seconds >= (uint64_t{1} << 31)) {
      throw InvalidArgumentException("Value too big");
   }
   return static_cast<int32_t>(seconds);
}

// Never returns: each case throws, which is why SetInt and GetInt have no path after it. The
// caller passes errno by value straight after the failed call, before anything can change it.
void ThrowSocketOptionError(int error) {
   switch (error) {
   case ENOTSOCK:
   case EBADF:
      throw InvalidArgumentException();
   case ENOPROTOOPT:
      throw NotSupportedException();
   default:
      throw SystemException(error);
   }
}

template <typename B> int TCPNativeOptionsImpl<B>::Descriptor() {
   return this->GetNativeHandle();
}

template <typename B> void TCPNativeOptionsImpl<B>::SetInt(int level, int name, int value) {
   if (setsockopt(Descriptor(), level, name, &value, sizeof value) != 0) {
      ThrowSocketOptionError(errno);
   }
}

template <typename B> int TCPNativeOptionsImpl<B>::GetInt(int level, int name) {
   int value = 0;
   socklen_t length = sizeof value;
   if (getsockopt(Descriptor(), level, name, &value, &length) != 0) {
      ThrowSocketOptionError(errno);
   }
   return value;
}

template <typename B> void TCPNativeOptionsImpl<B>::EnableKeepAlive() {
   SetInt(SOL_SOCKET, SO_KEEPALIVE, 1);
}

template <typename B> void TCPNativeOptionsImpl<B>::DisableKeepAlive() {
   SetInt(SOL_SOCKET, SO_KEEPALIVE, 0);
}

template <typename B> bool TCPNativeOptionsImpl<B>::IsKeepAliveEnabled() {
   return GetInt(SOL_SOCKET, SO_KEEPALIVE) != 0;
}

template <typename B> void TCPNativeOptionsImpl<B>::SetKeepAliveIdle(int64_t idleUs) {
   SetInt(IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveSeconds(idleUs));
}

template <typename B> void TCPNativeOptionsImpl<B>::SetKeepAliveInterval(int64_t intervalUs) {
   SetInt(IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveSeconds(intervalUs));
}

template <typename B> bool TCPNativeOptionsImpl<B>::TrySetKeepAliveInterval(int64_t intervalUs) {
   // Converted outside the system call, so a negative or too large time throws here and only a
   // kernel refusal becomes false.
   int value = KeepAliveSeconds(intervalUs);
   return setsockopt(Descriptor(), IPPROTO_TCP, TCP_KEEPINTVL, &value, sizeof value) == 0;
}

template <typename B> void TCPNativeOptionsImpl<B>::SetKeepAliveCount(int32_t count) {
   SetInt(IPPROTO_TCP, TCP_KEEPCNT, count);
}

template <typename B> bool TCPNativeOptionsImpl<B>::TrySetKeepAliveCount(int32_t count) {
   int value = count;
   return setsockopt(Descriptor(), IPPROTO_TCP, TCP_KEEPCNT, &value, sizeof value) == 0;
}

template <typename B> int64_t TCPNativeOptionsImpl<B>::GetKeepAliveIdle() {
   // The constant is 64 bits wide, so the product is too: 7200 seconds give 7,200,000,000, more
   // than 32 bits hold.
   return GetInt(IPPROTO_TCP, TCP_KEEPIDLE) * kMicrosecondsPerSecond;
}

template <typename B> int64_t TCPNativeOptionsImpl<B>::GetKeepAliveInterval() {
   return GetInt(IPPROTO_TCP, TCP_KEEPINTVL) * kMicrosecondsPerSecond;
}

template <typename B> int32_t TCPNativeOptionsImpl<B>::GetKeepAliveCount() {
   return GetInt(IPPROTO_TCP, TCP_KEEPCNT);
}

template <typename B>
int32_t TCPNativeOptionsImpl<B>::SetNativeOption(int32_t level, int32_t name, const void* value,
                                                 uint32_t length) {
   return setsockopt(Descriptor(), level, name, value, length);
}

// The member bodies live in this source file, so each base class used with the template needs its
// own instantiation here, or other sources fail to link.
template class TCPNativeOptionsImpl<GenericClientSocket>;
template class TCPNativeOptionsImpl<GenericStream>;

} // namespace Pelion::System
