#pragma once
// Bytes that are secret (the keys a key exchange yields): every buffer they
// ever occupied is wiped when it is given back, copies and reallocations
// included, so that no key outlives its use in freed memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string.h>
#include <vector>

namespace quorix::platform {

template <typename T>
struct WipingAllocator : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = WipingAllocator<U>;
  };
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  void deallocate(T* pointer, std::size_t count) noexcept {
    // Not optimised away, unlike a memset before a free.
    ::explicit_bzero(pointer, count * sizeof(T));
    std::allocator<T>::deallocate(pointer, count);
  }
  template <typename U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace quorix::platform
