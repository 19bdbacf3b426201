#include "shell/folder_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include "shell/i18n_widgets.h"

namespace talvenor {

FolderDialog::FolderDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {
    // The widget dialog, so the typed text and the question below are ours to handle
    // the same way on every platform.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    name_edit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

QString FolderDialog::chosen() const {
    return chosen_.isEmpty() ? selectedFiles().value(0) : chosen_;
}

// The stock accept prefers a row of the list (or, with none, the folder
// shown) over the text, and refuses a folder that is not there yet.
void FolderDialog::accept() {
    const QString typed = name_edit_ ? name_edit_->text().trimmed() : QString();
    if (typed.isEmpty()) {
        QFileDialog::accept();
        return;
    }
    const QString path = QDir::cleanPath(
        QDir(directory().absolutePath()).absoluteFilePath(QDir::fromNativeSeparators(typed)));
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) return;
    if (!info.exists()) {
        if (!agree_to_create(path)) return;
        if (!QDir().mkpath(path)) {
            QMessageBox box(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.setText(talvenor::tr(QStringLiteral("폴더를 만들지 못했습니다: {path}"),
                                     {{QStringLiteral("path"), path}})
                            .text());
            box.exec();
            return;
        }
    }
    chosen_ = path;
    QDialog::accept();
}

bool FolderDialog::agree_to_create(const QString& path) {
    QMessageBox box(QMessageBox::Question, windowTitle(), QString(),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("create_folder_question"));
    box.setTextFormat(Qt::PlainText);
    box.setText(talvenor::tr(QStringLiteral("폴더가 없습니다. 만들까요?\n{path}"),
                             {{QStringLiteral("path"), path}})
                    .text());
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> choose_folder(QWidget* parent, const QString& title) {
    FolderDialog dialog(parent, title);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QString chosen = dialog.chosen();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace talvenor
