// Arbitrary module paths, short and far past the buffers, and arbitrary
// locales through the installer choice, which must give either nothing or
// the launcher's folder followed by the language's sub-path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/installer_choice.h"
#include "tests/fake/fake_windows.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  fake::Reset();
  std::uint32_t locale = 0;
  std::memcpy(&locale, data, sizeof locale);
  fake::Current().threadLocale = locale;
  fake::Current().modulePath.assign(reinterpret_cast<const char*>(data) + 4, size - 4);

  const SetupProgramPath chosen = ChooseSetupProgram();
  const std::string composed(chosen.text, strnlen(chosen.text, sizeof chosen.text));
  Check(composed.size() < PathBufferSize);
  if (composed.empty()) {
    return 0;
  }
  // What the launcher saw of its own path: up to the first NUL, as the
  // system would have reported it.
  const std::string own = fake::Current().modulePath.substr(
      0, strnlen(fake::Current().modulePath.c_str(), fake::Current().modulePath.size()));
  const std::size_t folderEnd = own.rfind('\\');
  Check(folderEnd != std::string::npos);
  const std::string subpath =
      (locale & 0x3FF) == 0x11 ? "Japanese\\setup.exe" : "English\\setup.exe";
  Check(composed == own.substr(0, folderEnd + 1) + subpath);
  return 0;
}
