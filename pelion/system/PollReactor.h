// The reactor that waits with poll(2), for a system whose epoll refuses a descriptor kind.
// Included through AsioReactorChoice.h, after asio's scheduler.
#pragma once

#include "ReactorPlatform.h"

#include <boost/asio/detail/config.hpp>
#include <boost/asio/detail/mutex.hpp>
#include <boost/asio/detail/op_queue.hpp>
#include <boost/asio/detail/pipe_select_interrupter.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/reactor_op_queue.hpp>
#include <boost/asio/detail/scheduler.hpp>
#include <boost/asio/detail/socket_types.hpp>
#include <boost/asio/detail/timer_queue.hpp>
#include <boost/asio/detail/timer_queue_set.hpp>
#include <boost/asio/detail/wait_op.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>

#include <poll.h>

#include <cstddef>
#include <limits>
#include <unordered_map>
#include <vector>

namespace boost::asio::detail {

// Keeps the waiting operations in one queue per operation type, keyed by descriptor, and
// rebuilds its poll list on every run. Any thread may start and cancel operations and timers;
// one thread at a time runs `run`. The mutex is not held while poll waits: every change that
// gives a descriptor its first operation of a type, makes a timer the earliest or adds an
// internal descriptor wakes the wait through the pipe.
class poll_reactor : public execution_context_service_base<poll_reactor> {
public:
   enum op_types { read_op = 0, write_op = 1, connect_op = 1, except_op = 2, max_ops = 3 };

   // Unused: the queues are keyed by descriptor. A pointer like the epoll reactor's, so that
   // both take the same slot of the dynamic reactor.
   typedef void* per_descriptor_data;

   // Throws boost::system::system_error when the interrupter pipe cannot be made.
   explicit poll_reactor(execution_context& ctx);

   // Frees the waiting operations and timers without calling them; later ones complete at
   // once.
   void shutdown() override;
   void notify_fork(execution_context::fork_event event) override;
   void init_task();
   int register_descriptor(socket_type descriptor, per_descriptor_data& data);
   int register_internal_descriptor(int op_type, socket_type descriptor, per_descriptor_data& data,
                                    reactor_op* op);
   void move_descriptor(socket_type descriptor, per_descriptor_data& target,
                        per_descriptor_data& source);
   void post_immediate_completion(reactor_op* op, bool is_continuation);
   // Never tries the operation at once: it waits for readiness.
   void start_op(int op_type, socket_type descriptor, per_descriptor_data& data, reactor_op* op,
                 bool is_continuation, bool allow_speculative);
   // The descriptor's operations complete with operation_aborted.
   void cancel_ops(socket_type descriptor, per_descriptor_data& data);
   void deregister_descriptor(socket_type descriptor, per_descriptor_data& data, bool closing);
   // The descriptor's operations are freed without being called.
   void deregister_internal_descriptor(socket_type descriptor, per_descriptor_data& data);
   void cleanup_descriptor_data(per_descriptor_data& data);

   template <typename Time_Traits> void add_timer_queue(timer_queue<Time_Traits>& queue);
   template <typename Time_Traits> void remove_timer_queue(timer_queue<Time_Traits>& queue);
   template <typename Time_Traits>
   void schedule_timer(timer_queue<Time_Traits>& queue, const typename Time_Traits::time_type& time,
                       typename timer_queue<Time_Traits>::per_timer_data& timer, wait_op* op);
   template <typename Time_Traits>
   std::size_t cancel_timer(timer_queue<Time_Traits>& queue,
                            typename timer_queue<Time_Traits>::per_timer_data& timer,
                            std::size_t max_cancelled = (std::numeric_limits<std::size_t>::max)());
   template <typename Time_Traits>
   void move_timer(timer_queue<Time_Traits>& queue,
                   typename timer_queue<Time_Traits>::per_timer_data& target,
                   typename timer_queue<Time_Traits>::per_timer_data& source);

   // One poll, bounded by usec (0: no wait, -1: no limit), the nearest timer and 5 minutes;
   // completed operations and expired timer waits go to ops.
   void run(long usec, op_queue<operation>& ops);
   void interrupt();

private:
   // Waits never last longer, so that a step of the system clock is noticed.
   static constexpr long max_wait_msec = 5 * 60 * 1000;

   void do_add_timer_queue(timer_queue_base& queue);
   void do_remove_timer_queue(timer_queue_base& queue);
   bool have_work() const;
   long wait_msec(long usec) const;
   void add_to_poll_list(socket_type descriptor, short events);
   void perform_ready(const pollfd& entry, op_queue<operation>& ops);

   scheduler& scheduler_;
   mutex mutex_;
   pipe_select_interrupter interrupter_;
   reactor_op_queue<socket_type> op_queue_[max_ops];
   timer_queue_set timer_queues_;
   bool shutdown_;

   // Touched by `run` alone; members so that their storage is reused.
   std::vector<pollfd> poll_list_;
   std::unordered_map<socket_type, std::size_t> poll_index_;
};

inline poll_reactor::poll_reactor(execution_context& ctx)
    : execution_context_service_base<poll_reactor>(ctx), scheduler_(use_service<scheduler>(ctx)),
      shutdown_(false) {}

inline void poll_reactor::shutdown() {
   op_queue<operation> ops;
   {
      mutex::scoped_lock lock(mutex_);
      shutdown_ = true;
      for (int i = 0; i < max_ops; ++i) {
         op_queue_[i].get_all_operations(ops);
      }
      timer_queues_.get_all_timers(ops);
   }
   scheduler_.abandon_operations(ops);
}

inline void poll_reactor::notify_fork(execution_context::fork_event event) {
   // The child must not share the wake-up pipe with its parent.
   if (event == execution_context::fork_child) {
      interrupter_.recreate();
   }
}

inline void poll_reactor::init_task() {
   scheduler_.init_task();
}

inline int poll_reactor::register_descriptor(socket_type, per_descriptor_data&) {
   return 0;
}

inline int poll_reactor::register_internal_descriptor(int op_type, socket_type descriptor,
                                                      per_descriptor_data&, reactor_op* op) {
   mutex::scoped_lock lock(mutex_);
   op_queue_[op_type].enqueue_operation(descriptor, op);
   interrupter_.interrupt();
   return 0;
}

inline void poll_reactor::move_descriptor(socket_type, per_descriptor_data&, per_descriptor_data&) {
}

inline void poll_reactor::post_immediate_completion(reactor_op* op, bool is_continuation) {
   scheduler_.post_immediate_completion(op, is_continuation);
}

inline void poll_reactor::start_op(int op_type, socket_type descriptor, per_descriptor_data&,
                                   reactor_op* op, bool is_continuation, bool) {
   mutex::scoped_lock lock(mutex_);
   if (shutdown_) {
      lock.unlock();
      post_immediate_completion(op, is_continuation);
      return;
   }
   bool first = op_queue_[op_type].enqueue_operation(descriptor, op);
   scheduler_.work_started();
   if (first) {
      interrupter_.interrupt();
   }
}

inline void poll_reactor::cancel_ops(socket_type descriptor, per_descriptor_data&) {
   op_queue<operation> ops;
   {
      mutex::scoped_lock lock(mutex_);
      bool found = false;
      for (int i = 0; i < max_ops; ++i) {
         found = op_queue_[i].cancel_operations(descriptor, ops) || found;
      }
      if (found) {
         interrupter_.interrupt();
      }
   }
   scheduler_.post_deferred_completions(ops);
}

inline void poll_reactor::deregister_descriptor(socket_type descriptor, per_descriptor_data& data,
                                                bool) {
   cancel_ops(descriptor, data);
}

inline void poll_reactor::deregister_internal_descriptor(socket_type descriptor,
                                                         per_descriptor_data&) {
   op_queue<operation> ops;
   {
      mutex::scoped_lock lock(mutex_);
      for (int i = 0; i < max_ops; ++i) {
         op_queue_[i].cancel_operations(descriptor, ops);
      }
   }
   scheduler_.abandon_operations(ops);
}

inline void poll_reactor::cleanup_descriptor_data(per_descriptor_data&) {}

template <typename Time_Traits>
void poll_reactor::add_timer_queue(timer_queue<Time_Traits>& queue) {
   do_add_timer_queue(queue);
}

template <typename Time_Traits>
void poll_reactor::remove_timer_queue(timer_queue<Time_Traits>& queue) {
   do_remove_timer_queue(queue);
}

template <typename Time_Traits>
void poll_reactor::schedule_timer(timer_queue<Time_Traits>& queue,
                                  const typename Time_Traits::time_type& time,
                                  typename timer_queue<Time_Traits>::per_timer_data& timer,
                                  wait_op* op) {
   mutex::scoped_lock lock(mutex_);
   if (shutdown_) {
      lock.unlock();
      scheduler_.post_immediate_completion(op, false);
      return;
   }
   bool earliest = queue.enqueue_timer(time, timer, op);
   scheduler_.work_started();
   if (earliest) {
      interrupter_.interrupt();
   }
}

template <typename Time_Traits>
std::size_t poll_reactor::cancel_timer(timer_queue<Time_Traits>& queue,
                                       typename timer_queue<Time_Traits>::per_timer_data& timer,
                                       std::size_t max_cancelled) {
   op_queue<operation> ops;
   std::size_t cancelled;
   {
      mutex::scoped_lock lock(mutex_);
      cancelled = queue.cancel_timer(timer, ops, max_cancelled);
   }
   scheduler_.post_deferred_completions(ops);
   return cancelled;
}

template <typename Time_Traits>
void poll_reactor::move_timer(timer_queue<Time_Traits>& queue,
                              typename timer_queue<Time_Traits>::per_timer_data& target,
                              typename timer_queue<Time_Traits>::per_timer_data& source) {
   op_queue<operation> ops;
   {
      mutex::scoped_lock lock(mutex_);
      queue.cancel_timer(target, ops);
      queue.move_timer(target, source);
   }
   scheduler_.post_deferred_completions(ops);
}

inline void poll_reactor::run(long usec, op_queue<operation>& ops) {
   mutex::scoped_lock lock(mutex_);
   if (usec == 0 && !have_work()) {
      return;
   }

   poll_list_.clear();
   poll_index_.clear();
   add_to_poll_list(interrupter_.read_descriptor(), POLLIN);
   static const short events[max_ops] = {POLLIN, POLLOUT, POLLPRI};
   for (int i = 0; i < max_ops; ++i) {
      for (auto it = op_queue_[i].begin(); it != op_queue_[i].end(); ++it) {
         add_to_poll_list(it->first, events[i]);
      }
   }
   int timeout =
       usec == 0 ? 0 : static_cast<int>(timer_queues_.wait_duration_msec(wait_msec(usec)));

   lock.unlock();
   int ready =
       Pelion::System::GetReactorPlatform().poll(poll_list_.data(), poll_list_.size(), timeout);
   lock.lock();

   for (std::size_t i = 0; ready > 0 && i < poll_list_.size(); ++i) {
      if (poll_list_[i].revents == 0) {
         continue;
      }
      --ready;
      if (i == 0) {
         if (!interrupter_.reset()) {
            interrupter_.recreate();
         }
      } else {
         perform_ready(poll_list_[i], ops);
      }
   }
   timer_queues_.get_ready_timers(ops);
}

inline void poll_reactor::interrupt() {
   interrupter_.interrupt();
}

inline void poll_reactor::do_add_timer_queue(timer_queue_base& queue) {
   mutex::scoped_lock lock(mutex_);
   timer_queues_.insert(&queue);
}

inline void poll_reactor::do_remove_timer_queue(timer_queue_base& queue) {
   mutex::scoped_lock lock(mutex_);
   timer_queues_.erase(&queue);
}

inline bool poll_reactor::have_work() const {
   bool work = !timer_queues_.all_empty();
   for (int i = 0; i < max_ops; ++i) {
      work = work || !op_queue_[i].empty();
   }
   return work;
}

inline long poll_reactor::wait_msec(long usec) const {
   if (usec < 0) {
      return max_wait_msec;
   }
   // Rounded up, so that a short limit does not turn into a busy loop.
   long msec = (usec - 1) / 1000 + 1;
   return msec < max_wait_msec ? msec : max_wait_msec;
}

inline void poll_reactor::add_to_poll_list(socket_type descriptor, short events) {
   auto [entry, added] = poll_index_.emplace(descriptor, poll_list_.size());
   if (added) {
      poll_list_.push_back(pollfd{descriptor, events, 0});
   } else {
      poll_list_[entry->second].events |= events;
   }
}

inline void poll_reactor::perform_ready(const pollfd& entry, op_queue<operation>& ops) {
   // POLLNVAL too: a descriptor closed behind asio's back would otherwise be reported ready
   // on every run while its operations wait for ever.
   const short failed = POLLERR | POLLHUP | POLLNVAL;
   // Except first, so that out-of-band data is read before the normal data behind it.
   if (entry.revents & (POLLPRI | failed)) {
      op_queue_[except_op].perform_operations(entry.fd, ops);
   }
   if (entry.revents & (POLLIN | failed)) {
      op_queue_[read_op].perform_operations(entry.fd, ops);
   }
   if (entry.revents & (POLLOUT | failed)) {
      op_queue_[write_op].perform_operations(entry.fd, ops);
   }
}

} // namespace boost::asio::detail
