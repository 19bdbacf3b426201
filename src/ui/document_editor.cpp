/*
 * Shows a centred heading and a notice where an editor would be, and notes whether the state
 * record holds a document of its kind. The mode given at construction picks which member of the
 * record set_state() looks at; has_model() then reports the answer.
 */
#include "ui/document_editor.h"

#include <QLabel>
#include <QVBoxLayout>

#include "shell/i18n_widgets.h"

namespace talvenor {

PlaceholderEditor::PlaceholderEditor(const QString& mode, const QString& title_source,
                                     QWidget* parent)
    : DocumentEditor(parent), mode_(mode) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    bind_text(title, title_source);
    auto* body = new QLabel(this);
    body->setObjectName(QStringLiteral("emptyBody"));
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    bind_text(body, QStringLiteral("이 문서 종류의 편집기는 곧 제공됩니다. 저장된 이력과 "
                                   "내보내기는 지금도 사용할 수 있습니다."));
    layout->addWidget(title);
    layout->addWidget(body);
    layout->addStretch(1);
}

// Only the presence of the model is kept, not the model itself. A mode other than "pixel" or
// "music" is treated as audio.
void PlaceholderEditor::set_state(const StateRecord& record, const Json&, bool) {
    if (mode_ == QLatin1String("pixel"))
        has_model_ = record.pixel != nullptr;
    else if (mode_ == QLatin1String("music"))
        has_model_ = record.music != nullptr;
    else
        has_model_ = record.audio != nullptr;
}

}  // namespace talvenor
