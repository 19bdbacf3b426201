// The invocation names dialog: the names AI clients may use for this product,
// the user's own short names (added and removed through the runtime, which
// owns the list), and instructions to paste into a chat.
#pragma once

#include <QDialog>
#include <QVariantMap>
#include <optional>

#include "shell/i18n.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace talvenor {

class AliasCommand;

class AliasDialog : public QDialog {
    Q_OBJECT
  public:
    // Without a command of its own the dialog makes one; a given command is
    // adopted (it becomes the dialog's child).
    explicit AliasDialog(QWidget* parent = nullptr, AliasCommand* command = nullptr);
    ~AliasDialog() override;

    void refresh();
    void add_name();
    void remove_name();
    void copy_instructions();

    bool busy() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

  private:
    void _run(const QString& action, const QString& name = {});
    void _completed(const QVariantMap& result);
    void _failed(const LocalizedText& detail);
    void _show_status(const LocalizedText& message);
    void _update_controls();
    void _retranslate();

    AliasCommand* command_;
    QPlainTextEdit* builtin_ = nullptr;
    QListWidget* custom_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* path_ = nullptr;

    QString pending_action_;
    QString pending_name_;
    std::optional<QVariantMap> result_;
    LocalizedText status_message_;
};

}  // namespace talvenor
