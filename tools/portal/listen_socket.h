#pragma once

#include <cstdint>

namespace lumaret::devportal {

// The development portal's listening socket on each platform. Any thread.

// Sets the options of a listening socket before its bind, so that it can listen again at once on
// a port whose last connections are still closing (TIME-WAIT), and never shares its port with
// another listener, in either order. POSIX: SO_REUSEADDR, never SO_REUSEPORT (which lets a second
// listener of the same user in). Windows: SO_EXCLUSIVEADDRUSE without SO_REUSEADDR (which lets a
// later socket take over a port in use); a plain bind there already passes TIME-WAIT. Options the
// system refuses are left as they are: the bind then says what is wrong.
void set_listen_options(std::uintptr_t socket);

// Why a listening socket with those options cannot be bound to 127.0.0.1:`port` now.
enum class BindRefusal { none, port_taken, address_refused };
BindRefusal probe_bind(int port);

}  // namespace lumaret::devportal
