// The choice between the two reactors and the forwarding to each. Included through
// AsioReactorChoice.h, once both reactor types are complete.
#pragma once

#include "DynamicPollReactor.h"
#include "PollReactor.h"
#include "ReactorPlatform.h"

#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <unistd.h>

#include <memory>

namespace boost::asio::detail {

template <typename Reactor>
class dynamic_poll_reactor::reactor_interface_impl
    : public dynamic_poll_reactor::reactor_interface {
public:
   explicit reactor_interface_impl(execution_context& ctx) : reactor_(ctx) {}

   void shutdown() override { reactor_.shutdown(); }
   void notify_fork(execution_context::fork_event event) override { reactor_.notify_fork(event); }
   void init_task() override { reactor_.init_task(); }
   int register_descriptor(socket_type descriptor, per_descriptor_data& data) override {
      native_data native(data);
      return reactor_.register_descriptor(descriptor, native.value);
   }
   int register_internal_descriptor(int op_type, socket_type descriptor, per_descriptor_data& data,
                                    reactor_op* op) override {
      native_data native(data);
      return reactor_.register_internal_descriptor(op_type, descriptor, native.value, op);
   }
   void move_descriptor(socket_type descriptor, per_descriptor_data& target,
                        per_descriptor_data& source) override {
      native_data nativeTarget(target);
      native_data nativeSource(source);
      reactor_.move_descriptor(descriptor, nativeTarget.value, nativeSource.value);
   }
   void post_immediate_completion(reactor_op* op, bool is_continuation) override {
      reactor_.post_immediate_completion(op, is_continuation);
   }
   void start_op(int op_type, socket_type descriptor, per_descriptor_data& data, reactor_op* op,
                 bool is_continuation, bool allow_speculative) override {
      // Read only: once the operation is queued a pool thread may run its continuation, and
      // a write-back would race with it, or bring back a slot that a close has freed.
      native_slot native = native_value(data);
      reactor_.start_op(op_type, descriptor, native, op, is_continuation, allow_speculative);
   }
   void cancel_ops(socket_type descriptor, per_descriptor_data& data) override {
      native_slot native = native_value(data);
      reactor_.cancel_ops(descriptor, native);
   }
   void deregister_descriptor(socket_type descriptor, per_descriptor_data& data,
                              bool closing) override {
      native_data native(data);
      reactor_.deregister_descriptor(descriptor, native.value, closing);
   }
   void deregister_internal_descriptor(socket_type descriptor, per_descriptor_data& data) override {
      native_data native(data);
      reactor_.deregister_internal_descriptor(descriptor, native.value);
   }
   void cleanup_descriptor_data(per_descriptor_data& data) override {
      native_data native(data);
      reactor_.cleanup_descriptor_data(native.value);
   }
   void perform_timer_operation(timer_operation_interface& op) override { op.perform(reactor_); }
   void run(long usec, op_queue<operation>& ops) override { reactor_.run(usec, ops); }
   void interrupt() override { reactor_.interrupt(); }

private:
   using native_slot = typename Reactor::per_descriptor_data;

   // The reactor's own form of the slot, for the calls that never change it.
   static native_slot native_value(const per_descriptor_data& data) {
      return static_cast<native_slot>(data.state);
   }

   // The reactor's own form of the descriptor's slot for a call that changes it (registering,
   // moving, deregistering, cleaning up), written back afterwards.
   class native_data {
   public:
      explicit native_data(per_descriptor_data& data)
          : data_(data), value(static_cast<typename Reactor::per_descriptor_data>(data.state)) {}
      ~native_data() { data_.state = value; }
      native_data(const native_data&) = delete;
      native_data& operator=(const native_data&) = delete;

   private:
      per_descriptor_data& data_;

   public:
      typename Reactor::per_descriptor_data value;
   };

   Reactor reactor_;
};

namespace reactor_probe {

// Closes the probe descriptors however the probe ends.
class descriptors {
public:
   descriptors() : probe_(Pelion::System::GetReactorPlatform().openProbeDescriptors()) {}
   ~descriptors() {
      for (int fd : probe_.fd) {
         if (fd >= 0) {
            ::close(fd);
         }
      }
   }
   descriptors(const descriptors&) = delete;
   descriptors& operator=(const descriptors&) = delete;

   const int (&fds() const)[6] { return probe_.fd; }

private:
   const Pelion::System::ReactorProbeDescriptors probe_;
};

} // namespace reactor_probe

inline dynamic_poll_reactor::dynamic_poll_reactor(execution_context& ctx)
    : execution_context_service_base<dynamic_poll_reactor>(ctx), impl_(create_reactor(ctx)) {}

inline std::unique_ptr<dynamic_poll_reactor::reactor_interface>
dynamic_poll_reactor::create_reactor(execution_context& ctx) {
   try {
      return create_probed_epoll_reactor(ctx);
   } catch (const boost::system::system_error&) {
      return std::make_unique<reactor_interface_impl<poll_reactor>>(ctx);
   }
}

inline std::unique_ptr<dynamic_poll_reactor::reactor_interface>
dynamic_poll_reactor::create_probed_epoll_reactor(execution_context& ctx) {
   std::unique_ptr<reactor_interface> epoll =
       std::make_unique<reactor_interface_impl<epoll_reactor>>(ctx);
   reactor_probe::descriptors probe;
   for (int fd : probe.fds()) {
      per_descriptor_data data;
      int error = epoll->register_descriptor(fd, data);
      if (error == 0) {
         epoll->deregister_descriptor(fd, data, false);
      }
      epoll->cleanup_descriptor_data(data);
      if (error != 0) {
         throw boost::system::system_error(
             boost::system::error_code(error, boost::asio::error::get_system_category()),
             "epoll probe");
      }
   }
   return epoll;
}

} // namespace boost::asio::detail
