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

// Whether the first `units` units of `text` and `other` are the same.
template <typename Unit>
bool SameUnits(const Unit* text, const Unit* other, std::size_t units) {
  for (std::size_t index = 0; index < units; ++index) {
    if (text[index] != other[index]) {
      return false;
    }
  }
  return true;
}

// Appends `text` (up to its NUL, read within its `textUnits`) to `out` at
// `*used`; false, with nothing more written, when it has no NUL there or it
// and a NUL would not fit in `capacity` units.
template <typename Unit>
bool AppendBounded(const Unit* text, std::size_t textUnits, Unit* out, std::size_t* used,
                   std::size_t capacity) {
  const std::size_t length = BoundedTextLength(text, textUnits);
  if (length == textUnits || *used + length >= capacity) {
    return false;
  }
  for (std::size_t index = 0; index < length; ++index) {
    out[*used + index] = text[index];
  }
  *used += length;
  out[*used] = Unit{};
  return true;
}

// Appends the fixed text `text` to `out` at `*used`, as AppendBounded does.
template <typename Unit, std::size_t Units>
bool AppendFixed(const Unit (&text)[Units], Unit* out, std::size_t* used, std::size_t capacity) {
  if (*used + Units > capacity) {
    return false;
  }
  for (std::size_t index = 0; index < Units; ++index) {
    out[*used + index] = text[index];
  }
  *used += Units - 1;
  return true;
}
