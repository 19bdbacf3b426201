// An editor's column of rows that scrolls vertically in a short window, so
// rows that wrap in a narrow one push the rest down instead of squeezing the
// working area below a usable height.
#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace talvenor {

// Fills `owner` with a frameless vertical scroll area named `name` and
// returns the layout of its content, for the editor to add its rows to.
QVBoxLayout* scrolling_column(QWidget* owner, const QString& name);

}  // namespace talvenor
