/*
 * Holds a key open for its lifetime and reads one value in two steps: the constructor asks only
 * the size, and Bytes allocates that many bytes from the process heap and fetches once. The
 * outcome is kept, so later calls give the same bytes or the same nothing.
 */
#include "platform/registry.h"

namespace {

constexpr DWORD ReservedOptions = 0;
constexpr DWORD NoHeapFlags = 0;

}  // namespace

TRegKey::TRegKey(HKEY base, const char* subKey, REGSAM access) {
  HKEY opened = nullptr;
  if (RegOpenKeyExA(base, subKey, ReservedOptions, access, &opened) == ERROR_SUCCESS) {
    key_ = opened;
  }
}

TRegKey::~TRegKey() {
  if (key_ != nullptr) {
    RegCloseKey(key_);
  }
}

TRegValue::TRegValue(const TRegKey& key, const char* name) : key_(key.Handle()), name_(name) {
  if (key_ == nullptr) {
    return;
  }
  DWORD size = 0;
  if (RegQueryValueExA(key_, name_, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    size_ = size;
  }
}

TRegValue::~TRegValue() {
  if (buffer_ != nullptr) {
    HeapFree(GetProcessHeap(), NoHeapFlags, buffer_);
  }
}

TRegValueBytes TRegValue::Bytes() {
  if (!fetched_) {
    fetched_ = true;
    if (key_ != nullptr) {
      // One byte at least, so that an empty value still has a buffer to name.
      const std::size_t bytes = size_ == 0 ? 1 : size_;
      buffer_ = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), NoHeapFlags, bytes));
    }
    if (buffer_ != nullptr) {
      // Offering exactly the first size as room makes a value that grew fail with more-data, and
      // the size check catches one that shrank. Example: 8 bytes first, 12 at fetch, gives no
      // bytes. A missing key never allocates, so complete_ stays false.
      DWORD fetchedSize = size_;
      complete_ = RegQueryValueExA(key_, name_, nullptr, nullptr, buffer_, &fetchedSize) ==
                      ERROR_SUCCESS &&
                  fetchedSize == size_;
    }
  }
  if (!complete_) {
    return {nullptr, 0};
  }
  return {buffer_, size_};
}
