// The program's entry as the start-up sees it; the run itself lives apart so
// that the tests can drive it without this file.
#include "launcher/setup_launcher.h"

int main(int argc, char** argv) { return RunSetupLauncher(argc, argv); }
