// Arbitrary module paths (as UTF-8 bytes, well-formed or not, which the fake
// turns into UTF-16), short and far past the buffers, and arbitrary locales
// through the installer choice, which must give either nothing and a reason,
// or the launcher's folder followed by the language's sub-path.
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
  const std::u16string composed(chosen.text,
                                std::char_traits<char16_t>::length(chosen.text));
  Check(composed.size() < PathBufferUnits);
  // Nothing composed always says why, and a path never comes with an error.
  if (composed.empty()) {
    Check(chosen.error != 0);
    return 0;
  }
  Check(chosen.error == 0);
  // What the launcher saw of its own path: up to the first NUL, as the
  // system would have reported it.
  std::u16string own = fake::Utf16(fake::Current().modulePath);
  own = own.substr(0, own.find(u'\0'));
  const std::size_t folderEnd = own.rfind(u'\\');
  Check(folderEnd != std::u16string::npos);
  const std::u16string subpath =
      (locale & 0x3FF) == 0x11 ? u"Japanese\\setup.exe" : u"English\\setup.exe";
  Check(composed == own.substr(0, folderEnd + 1) + subpath);
  return 0;
}
