// What the person is typing, carried across a language switch: retranslating
// rewrites every text of a panel and re-renders it from the document, which
// would otherwise reset a half-typed name, its cursor and its selection.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <vector>

class QWidget;

namespace talvenor {

class TypedInputs {
  public:
    // Line edits keep text, cursor and the selection with its direction;
    // number boxes their value and raw text; check boxes their state.
    void save(const std::vector<QWidget*>& widgets);
    void restore() const;

  private:
    struct Saved {
        QPointer<QWidget> widget;
        QString text;
        QVariant value;
        int cursor = 0;
        int anchor = -1;  // the selection's fixed end, or -1 without a selection
    };
    std::vector<Saved> saved_;
};

}  // namespace talvenor
