// The program's entry as the start-up sees it; the run itself lives apart so
// that the tests can drive it without this file.
#include "launcher/setup_launcher.h"

// The start-up still hands main its argv, but the launcher reads its line
// once, in UTF-16: the 8-bit argv may hold best-fit look-alikes of what was
// typed, which the installer, handed the UTF-16 text, would never see.
int main(int /*argc*/, char** /*argv*/) { return RunSetupLauncher(); }
