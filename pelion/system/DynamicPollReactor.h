// The reactor type of every asio io_context: epoll or poll, chosen when the io_context
// first needs its reactor. Included through AsioReactorChoice.h, before asio's scheduler.
#pragma once

#include <boost/asio/detail/config.hpp>
#include <boost/asio/detail/op_queue.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_types.hpp>
#include <boost/asio/detail/timer_queue.hpp>
#include <boost/asio/detail/wait_op.hpp>
#include <boost/asio/execution_context.hpp>

#include <cstddef>
#include <limits>
#include <memory>

namespace boost::asio::detail {

class epoll_reactor;
class poll_reactor;

// Asio's scheduler, socket, descriptor, signal and timer services call these operations with
// the meaning asio gives them; each forwards to the reactor chosen at construction, which
// stays for the life of the io_context. Thread safe as the chosen reactor is.
class dynamic_poll_reactor : public execution_context_service_base<dynamic_poll_reactor> {
public:
   enum op_types { read_op = 0, write_op = 1, connect_op = 1, except_op = 2, max_ops = 3 };

   // The epoll reactor's state of a descriptor; the poll reactor leaves it null.
   struct per_descriptor_data {
      void* state = nullptr;
   };

   // Epoll when it accepts every probe descriptor of Pelion::System::GetReactorPlatform(),
   // else, silently, the poll reactor. Throws boost::system::system_error when neither
   // reactor can be made, and any other failure of the epoll reactor as it is.
   explicit dynamic_poll_reactor(execution_context& ctx);
   ~dynamic_poll_reactor() override;

   void shutdown() override;
   void notify_fork(execution_context::fork_event event) override;
   void init_task();
   // 0 or the error value.
   int register_descriptor(socket_type descriptor, per_descriptor_data& data);
   int register_internal_descriptor(int op_type, socket_type descriptor, per_descriptor_data& data,
                                    reactor_op* op);
   void move_descriptor(socket_type descriptor, per_descriptor_data& target,
                        per_descriptor_data& source);
   void post_immediate_completion(reactor_op* op, bool is_continuation);
   void start_op(int op_type, socket_type descriptor, per_descriptor_data& data, reactor_op* op,
                 bool is_continuation, bool allow_speculative);
   void cancel_ops(socket_type descriptor, per_descriptor_data& data);
   void deregister_descriptor(socket_type descriptor, per_descriptor_data& data, bool closing);
   void deregister_internal_descriptor(socket_type descriptor, per_descriptor_data& data);
   void cleanup_descriptor_data(per_descriptor_data& data);

   template <typename Time_Traits> void add_timer_queue(timer_queue<Time_Traits>& queue);
   template <typename Time_Traits> void remove_timer_queue(timer_queue<Time_Traits>& queue);
   template <typename Time_Traits>
   void schedule_timer(timer_queue<Time_Traits>& queue, const typename Time_Traits::time_type& time,
                       typename timer_queue<Time_Traits>::per_timer_data& timer, wait_op* op);
   // The number of waits cancelled.
   template <typename Time_Traits>
   std::size_t cancel_timer(timer_queue<Time_Traits>& queue,
                            typename timer_queue<Time_Traits>::per_timer_data& timer,
                            std::size_t max_cancelled = (std::numeric_limits<std::size_t>::max)());
   template <typename Time_Traits>
   void move_timer(timer_queue<Time_Traits>& queue,
                   typename timer_queue<Time_Traits>::per_timer_data& target,
                   typename timer_queue<Time_Traits>::per_timer_data& source);

   // usec: 0 for no wait, -1 for no limit.
   void run(long usec, op_queue<operation>& ops);
   void interrupt();

private:
   // The timer operations are templates over the time traits, which a virtual call cannot
   // carry: each travels as an object that applies itself to the concrete reactor.
   class timer_operation_interface {
   public:
      virtual ~timer_operation_interface() = default;
      virtual void perform(poll_reactor& reactor) = 0;
      virtual void perform(epoll_reactor& reactor) = 0;
   };

   template <typename Function> class timer_operation : public timer_operation_interface {
   public:
      explicit timer_operation(Function function) : function_(function) {}
      void perform(poll_reactor& reactor) override { function_(reactor); }
      void perform(epoll_reactor& reactor) override { function_(reactor); }

   private:
      Function function_;
   };

   class reactor_interface {
   public:
      virtual ~reactor_interface() = default;
      virtual void shutdown() = 0;
      virtual void notify_fork(execution_context::fork_event event) = 0;
      virtual void init_task() = 0;
      virtual int register_descriptor(socket_type descriptor, per_descriptor_data& data) = 0;
      virtual int register_internal_descriptor(int op_type, socket_type descriptor,
                                               per_descriptor_data& data, reactor_op* op) = 0;
      virtual void move_descriptor(socket_type descriptor, per_descriptor_data& target,
                                   per_descriptor_data& source) = 0;
      virtual void post_immediate_completion(reactor_op* op, bool is_continuation) = 0;
      virtual void start_op(int op_type, socket_type descriptor, per_descriptor_data& data,
                            reactor_op* op, bool is_continuation, bool allow_speculative) = 0;
      virtual void cancel_ops(socket_type descriptor, per_descriptor_data& data) = 0;
      virtual void deregister_descriptor(socket_type descriptor, per_descriptor_data& data,
                                         bool closing) = 0;
      virtual void deregister_internal_descriptor(socket_type descriptor,
                                                  per_descriptor_data& data) = 0;
      virtual void cleanup_descriptor_data(per_descriptor_data& data) = 0;
      virtual void perform_timer_operation(timer_operation_interface& op) = 0;
      virtual void run(long usec, op_queue<operation>& ops) = 0;
      virtual void interrupt() = 0;
   };

   template <typename Reactor> class reactor_interface_impl;

   template <typename Function> void perform_timer_operation(Function function) {
      timer_operation<Function> op(function);
      impl_->perform_timer_operation(op);
   }

   static std::unique_ptr<reactor_interface> create_reactor(execution_context& ctx);
   static std::unique_ptr<reactor_interface> create_probed_epoll_reactor(execution_context& ctx);

   const std::unique_ptr<reactor_interface> impl_;
};

inline dynamic_poll_reactor::~dynamic_poll_reactor() = default;

inline void dynamic_poll_reactor::shutdown() {
   impl_->shutdown();
}

inline void dynamic_poll_reactor::notify_fork(execution_context::fork_event event) {
   impl_->notify_fork(event);
}

inline void dynamic_poll_reactor::init_task() {
   impl_->init_task();
}

inline int dynamic_poll_reactor::register_descriptor(socket_type descriptor,
                                                     per_descriptor_data& data) {
   return impl_->register_descriptor(descriptor, data);
}

inline int dynamic_poll_reactor::register_internal_descriptor(int op_type, socket_type descriptor,
                                                              per_descriptor_data& data,
                                                              reactor_op* op) {
   return impl_->register_internal_descriptor(op_type, descriptor, data, op);
}

inline void dynamic_poll_reactor::move_descriptor(socket_type descriptor,
                                                  per_descriptor_data& target,
                                                  per_descriptor_data& source) {
   impl_->move_descriptor(descriptor, target, source);
}

inline void dynamic_poll_reactor::post_immediate_completion(reactor_op* op, bool is_continuation) {
   impl_->post_immediate_completion(op, is_continuation);
}

inline void dynamic_poll_reactor::start_op(int op_type, socket_type descriptor,
                                           per_descriptor_data& data, reactor_op* op,
                                           bool is_continuation, bool allow_speculative) {
   impl_->start_op(op_type, descriptor, data, op, is_continuation, allow_speculative);
}

inline void dynamic_poll_reactor::cancel_ops(socket_type descriptor, per_descriptor_data& data) {
   impl_->cancel_ops(descriptor, data);
}

inline void dynamic_poll_reactor::deregister_descriptor(socket_type descriptor,
                                                        per_descriptor_data& data, bool closing) {
   impl_->deregister_descriptor(descriptor, data, closing);
}

inline void dynamic_poll_reactor::deregister_internal_descriptor(socket_type descriptor,
                                                                 per_descriptor_data& data) {
   impl_->deregister_internal_descriptor(descriptor, data);
}

inline void dynamic_poll_reactor::cleanup_descriptor_data(per_descriptor_data& data) {
   impl_->cleanup_descriptor_data(data);
}

template <typename Time_Traits>
void dynamic_poll_reactor::add_timer_queue(timer_queue<Time_Traits>& queue) {
   perform_timer_operation([&](auto& reactor) { reactor.add_timer_queue(queue); });
}

template <typename Time_Traits>
void dynamic_poll_reactor::remove_timer_queue(timer_queue<Time_Traits>& queue) {
   perform_timer_operation([&](auto& reactor) { reactor.remove_timer_queue(queue); });
}

template <typename Time_Traits>
void dynamic_poll_reactor::schedule_timer(timer_queue<Time_Traits>& queue,
                                          const typename Time_Traits::time_type& time,
                                          typename timer_queue<Time_Traits>::per_timer_data& timer,
                                          wait_op* op) {
   perform_timer_operation([&](auto& reactor) { reactor.schedule_timer(queue, time, timer, op); });
}

template <typename Time_Traits>
std::size_t
dynamic_poll_reactor::cancel_timer(timer_queue<Time_Traits>& queue,
                                   typename timer_queue<Time_Traits>::per_timer_data& timer,
                                   std::size_t max_cancelled) {
   std::size_t cancelled = 0;
   perform_timer_operation(
       [&](auto& reactor) { cancelled = reactor.cancel_timer(queue, timer, max_cancelled); });
   return cancelled;
}

template <typename Time_Traits>
void dynamic_poll_reactor::move_timer(timer_queue<Time_Traits>& queue,
                                      typename timer_queue<Time_Traits>::per_timer_data& target,
                                      typename timer_queue<Time_Traits>::per_timer_data& source) {
   perform_timer_operation([&](auto& reactor) { reactor.move_timer(queue, target, source); });
}

inline void dynamic_poll_reactor::run(long usec, op_queue<operation>& ops) {
   impl_->run(usec, ops);
}

inline void dynamic_poll_reactor::interrupt() {
   impl_->interrupt();
}

} // namespace boost::asio::detail
