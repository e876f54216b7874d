// Makes every asio io_context of the process wait through the reactor chosen at run time.
// The build includes this header first in every C++ translation unit of a target that links
// kel_asio: asio fixes its reactor type when it is compiled, so its own choice must be replaced
// before any asio header is read, and the same way everywhere.
#pragma once

#ifdef __cplusplus

// What AsioRequired.h checks.
#define KEL_ASIO_REACTOR_CHOSEN 1

// The epoll reactor wakes its waiting thread through a pipe, as the poll reactor does. Its timer
// descriptor stays: this Boost has no switch for it.
#ifndef BOOST_ASIO_DISABLE_EVENTFD
#define BOOST_ASIO_DISABLE_EVENTFD 1
#endif

// Asio's headers that name and define its reactor and timer scheduler count as read.
#define BOOST_ASIO_DETAIL_REACTOR_FWD_HPP
#define BOOST_ASIO_DETAIL_REACTOR_HPP
#define BOOST_ASIO_DETAIL_TIMER_SCHEDULER_FWD_HPP
#define BOOST_ASIO_DETAIL_TIMER_SCHEDULER_HPP

namespace boost::asio::detail {
class dynamic_poll_reactor;
typedef dynamic_poll_reactor reactor;
typedef dynamic_poll_reactor timer_scheduler;
} // namespace boost::asio::detail

// In this order: asio's scheduler needs the complete reactor class, and both reactors need
// the complete scheduler. Siblings by their own directory, so that a translation unit compiled
// without the source root on its include path still finds them.
// clang-format off
#include "DynamicPollReactor.h"
#include <boost/asio/detail/scheduler.hpp>
#include <boost/asio/detail/epoll_reactor.hpp>
#include "PollReactor.h"
#include "DynamicPollReactorImpl.h"
// clang-format on

#endif
