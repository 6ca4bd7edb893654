// Bounded text helpers. The launcher links no C run-time, and every length it
// takes is capped so that text lacking its NUL can never carry a read past the
// buffer that holds it.
#pragma once

#include <cstddef>

// Number of units (bytes of 8-bit text, 16-bit units of UTF-16) before the
// first NUL, looking at no more than `limit` units; returns `limit` when there
// is no NUL within them.
template <typename Unit>
std::size_t BoundedTextLength(const Unit* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != Unit{}) {
    ++length;
  }
  return length;
}
