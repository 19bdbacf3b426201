// The row under every editor: the line that says why the draft is held (a
// conflict or an error), and Apply, Discard and Rebase. Their state follows
// the draft alone, so every editor offers the same choices at the same time.
#pragma once

#include <QString>
#include <optional>

#include "shell/i18n.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace talvenor {

class DraftState;

struct DraftActionTexts {
    QString apply;         // catalogue source of the Apply button
    QString discard;       // catalogue source of the Discard button
    QString discard_name;  // object names of Discard and Rebase
    QString rebase_name;
};

class DraftActionRow {
  public:
    // Adds the line and the buttons to `outer`, under the editor.
    DraftActionRow(QWidget* parent, QBoxLayout* outer, const DraftActionTexts& texts);

    QLabel* line() const { return line_; }
    QPushButton* apply() const { return apply_; }
    QPushButton* discard() const { return discard_; }
    QPushButton* rebase() const { return rebase_; }

    void update(const DraftState& draft) const;

    // The status line while a draft exists; nothing when the kind's own
    // description of the document should show. `held` counts typed inputs.
    static std::optional<LocalizedText> status(const DraftState& draft, int held);

  private:
    QLabel* line_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* discard_ = nullptr;
    QPushButton* rebase_ = nullptr;
};

}  // namespace talvenor
