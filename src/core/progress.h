#pragma once

#include <cstdint>
#include <functional>

namespace lumaret {

// How far the bytes of a long operation (a download, an extraction, a backup) have got: called
// on the operation's thread with the bytes done so far and the total, which is never 0, as the
// work proceeds. May be empty. It must not throw; the operation's result never depends on it.
using ByteProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Calls `bytes` when it is set and `total` is not 0.
inline void send_bytes(const ByteProgressFn& bytes, std::uint64_t done, std::uint64_t total) {
  if (bytes && total != 0) bytes(done, total);
}

}  // namespace lumaret
