#pragma once

namespace testsupport {

// A loopback port nobody listens on right now, chosen at random below the kernel's
// ephemeral range, so client sockets of parallel tests cannot take it before the
// program under test binds it.
int freePort();

}  // namespace testsupport
