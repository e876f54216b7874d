// The one build of every transport template: three stream types, each bare, under one TLS
// layer and under two.
#include "pelion/net/StreamIoObjectImpl.h"

namespace Pelion::System {

template class StreamIoObjectImpl<DescriptorStreamType>;
template class StreamIoObjectImpl<TcpStreamType>;
template class StreamIoObjectImpl<LocalStreamType>;
template class StreamIoObjectImpl<TlsStream<DescriptorStreamType>>;
template class StreamIoObjectImpl<TlsStream<TcpStreamType>>;
template class StreamIoObjectImpl<TlsStream<LocalStreamType>>;
template class StreamIoObjectImpl<TlsStream<TlsStream<DescriptorStreamType>>>;
template class StreamIoObjectImpl<TlsStream<TlsStream<TcpStreamType>>>;
template class StreamIoObjectImpl<TlsStream<TlsStream<LocalStreamType>>>;
template class SslStreamObjectImpl<DescriptorStreamType>;
template class SslStreamObjectImpl<TcpStreamType>;
template class SslStreamObjectImpl<LocalStreamType>;
template class SslStreamObjectImpl<TlsStream<DescriptorStreamType>>;
template class SslStreamObjectImpl<TlsStream<TcpStreamType>>;
template class SslStreamObjectImpl<TlsStream<LocalStreamType>>;

} // namespace Pelion::System
