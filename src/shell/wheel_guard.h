// Scrolling a side panel with the mouse wheel must scroll the panel, not
// change whichever number box or choice happens to pass under the pointer:
// such a control takes the wheel only while it has focus, as well-behaved
// desktop forms do, and otherwise hands it to the scroll area around it.
#pragma once

class QApplication;

namespace talvenor {

void install_wheel_guard(QApplication& app);

}  // namespace talvenor
