/*
 * Opens, moves and closes an owned descriptor, with -1 standing for none.
 */
#include "platform/descriptor.h"

#include <utility>

#include "platform/held_file.h"

namespace lumaret::platform {

std::optional<Descriptor> Descriptor::reading(const std::filesystem::path& path) {
  const File file = open_shared_read(path);
  if (!file) return std::nullopt;
  // `file` is destroyed on return; the descriptor keeps the file open by itself.
  return of(file);
}

Descriptor::Descriptor(Descriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor held so far before it is overwritten.
    close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() { close(); }

}  // namespace lumaret::platform
