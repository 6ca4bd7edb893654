// The few routines gcc emits calls to even in code that calls none itself
// (zeroing a structure, copying one). Without a C run-time they must come from
// here. This file is compiled with loop-to-library-call rewriting off, or
// these loops would be turned back into calls to themselves.
#include <cstddef>

extern "C" void* memset(void* destination, int value, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(destination);
  for (std::size_t index = 0; index < count; ++index) {
    bytes[index] = static_cast<unsigned char>(value);
  }
  return destination;
}

extern "C" void* memcpy(void* destination, const void* source, std::size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (std::size_t index = 0; index < count; ++index) {
    to[index] = from[index];
  }
  return destination;
}
