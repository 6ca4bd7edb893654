// Owning wrappers over a registry key and one of its values: whatever they
// opened or allocated is released when they go out of scope, on every path.
#pragma once

#include <cstddef>

#include "platform/windows_api.h"

class TRegKey {
 public:
  // Opens `subKey` below `base` with `access`; never creates it. A key that
  // is missing or refuses the access leaves a null handle.
  TRegKey(HKEY base, const char* subKey, REGSAM access);
  ~TRegKey();
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  TRegKey(TRegKey&&) = delete;
  TRegKey& operator=(TRegKey&&) = delete;

  [[nodiscard]] HKEY Handle() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The bytes of a value as fetched, or no bytes at all (data null) when the
// value could not be read in full.
struct TRegValueBytes {
  const BYTE* data;
  std::size_t size;
};

class TRegValue {
 public:
  // Asks for the value's size; nothing is fetched yet. Its type is not
  // asked for: the bytes are read as text whatever the type.
  TRegValue(const TRegKey& key, const char* name);
  ~TRegValue();
  TRegValue(const TRegValue&) = delete;
  TRegValue& operator=(const TRegValue&) = delete;
  TRegValue(TRegValue&&) = delete;
  TRegValue& operator=(TRegValue&&) = delete;

  // Fetches the data on first demand into a buffer of the size first
  // reported. A fetch that fails, or whose size no longer matches (the value
  // changed in between), or a buffer that cannot be had, gives no bytes.
  TRegValueBytes Bytes();

 private:
  HKEY key_;
  const char* name_;
  DWORD size_ = 0;
  bool fetched_ = false;
  bool complete_ = false;
  BYTE* buffer_ = nullptr;
};
