// The whole life of the desktop application from the command line to the
// end of its event loop; main() only hands over argc and argv.
#pragma once

namespace talvenor {

int run_application(int argc, char** argv);

}  // namespace talvenor
