// The app's folder chooser. A chooser that trusts only its own list drops a
// path the person typed while the suggestion list shows, and refuses a folder
// that does not exist yet; this one takes what was typed, relative to the
// folder shown, and offers to create a missing folder before using it.
#pragma once

#include <QFileDialog>
#include <optional>

class QLineEdit;

namespace talvenor {

class FolderDialog : public QFileDialog {
    Q_OBJECT

  public:
    FolderDialog(QWidget* parent, const QString& title);

    // The folder accepted: the typed one when there was text, else the one shown.
    QString chosen() const;

    void accept() override;

  private:
    bool agree_to_create(const QString& path);

    QLineEdit* name_edit_ = nullptr;
    QString chosen_;
};

// Shows a FolderDialog; nothing when the person cancels.
std::optional<QString> choose_folder(QWidget* parent, const QString& title);

}  // namespace talvenor
