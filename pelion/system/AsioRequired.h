// Included by every project header that reads asio, so that a target reading asio without
// the build's reactor choice fails to compile instead of mixing two reactors in one program.
#pragma once

#ifndef KEL_ASIO_REACTOR_CHOSEN
static_assert(false, "this target reads asio: link it with kel_asio, which chooses the reactor");
#endif
