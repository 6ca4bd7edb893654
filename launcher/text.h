// Bounded text helpers. The launcher links no C run-time, and every length it
// takes is capped so that text lacking its NUL can never carry a read past the
// buffer that holds it.
#pragma once

#include <cstddef>

// Number of bytes before the first NUL, looking at no more than `limit` bytes;
// returns `limit` when there is no NUL within them.
inline std::size_t BoundedTextLength(const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') {
    ++length;
  }
  return length;
}
