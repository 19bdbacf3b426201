/*
 * Shows the names by which an AI can call the program and lets a person add or remove their own,
 * with an AliasCommand doing the work. The buttons go through _run, which remembers the request
 * and starts the command; the answer returns through _completed or _failed. A well-formed answer
 * is kept in result_, which feeds the path label and the copied instructions, while a failure
 * leaves it untouched. One command runs at a time, and the dialog refuses to close until it has
 * ended. _update_controls works out from this state which controls are enabled.
 */
#include "workspace/alias_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "link/aliases.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {

// An empty list passes. A missing member arrives as an invalid QVariant, whose type is not a list,
// so it fails.
bool is_string_list(const QVariant& v) {
    if (v.typeId() != QMetaType::QVariantList) return false;
    for (const QVariant& item : v.toList())
        if (item.typeId() != QMetaType::QString) return false;
    return true;
}

// The runtime's answer is shown only when every member the dialog reads has
// the shape it expects; anything else leaves the last good list in place.
bool well_formed(const QVariantMap& r) {
    // An absent key fails the type test just as a wrong type does, so no separate check for
    // presence is needed.
    if (r.value("canonical_id").typeId() != QMetaType::QString ||
        r.value("canonical_id").toString() != QLatin1String("talvenor"))
        return false;
    if (r.value("path").typeId() != QMetaType::QString) return false;
    if (r.value("builtins").typeId() != QMetaType::QVariantList) return false;
    for (const QVariant& b : r.value("builtins").toList()) {
        if (b.typeId() != QMetaType::QVariantMap) return false;
        const QVariantMap entry = b.toMap();
        if (entry.value("locale").typeId() != QMetaType::QString) return false;
        if (!is_string_list(entry.value("names"))) return false;
    }
    return is_string_list(r.value("custom")) && is_string_list(r.value("effective"));
}

// Items are converted without a check, so the lists passed in should have gone through well_formed
// first.
QStringList strings(const QVariant& v) {
    QStringList out;
    for (const QVariant& item : v.toList()) out << item.toString();
    return out;
}

}  // namespace

AliasDialog::AliasDialog(QWidget* parent, AliasCommand* command)
    : QDialog(parent), command_(command ? command : new AliasCommand(this)) {
    // A command passed in by the caller becomes the dialog's child too, so it is deleted together
    // with the dialog.
    command_->setParent(this);
    setObjectName(QStringLiteral("invocationAliasesDialog"));
    // The dialog deletes itself once closed, so it has to be created with new, and callers must
    // not use a plain pointer to it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    resize(680, 670);
    bind_text(this, QStringLiteral("호출 이름·약칭"), kSetWindowTitle);

    auto* layout = new QVBoxLayout(this);
    auto* intro = bind_text(new QLabel(this), QStringLiteral("AI에게 Talvenor를 부를 이름입니다. "
                                                             "문서·레이어 이름이나 모델 선택은 "
                                                             "바뀌지 않습니다."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* builtinGroup =
        bind_text(new QGroupBox(this),
                  QStringLiteral("기본 이름 · 한국어 / English / 日本語 / 中文"), kSetTitle);
    auto* builtinLayout = new QVBoxLayout(builtinGroup);
    builtin_ = new QPlainTextEdit(builtinGroup);
    builtin_->setObjectName(QStringLiteral("builtinInvocationNames"));
    builtin_->setReadOnly(true);
    builtin_->setMaximumHeight(118);
    bind_text(builtin_, QStringLiteral("기본 호출 이름"), kSetAccessibleName);
    builtinLayout->addWidget(builtin_);
    layout->addWidget(builtinGroup);

    auto* customGroup =
        bind_text(new QGroupBox(this), QStringLiteral("내 약칭 · 변경 즉시 저장"), kSetTitle);
    auto* customLayout = new QVBoxLayout(customGroup);
    custom_ = new QListWidget(customGroup);
    custom_->setObjectName(QStringLiteral("customInvocationNames"));
    bind_text(custom_, QStringLiteral("등록한 약칭"), kSetAccessibleName);
    customLayout->addWidget(custom_, 1);
    auto* addRow = new QHBoxLayout;
    input_ = new QLineEdit(customGroup);
    input_->setObjectName(QStringLiteral("invocationAliasInput"));
    bind_text(input_, QStringLiteral("예: 탈베, tlvn"), kSetPlaceholderText);
    bind_text(input_, QStringLiteral("추가할 호출 이름·약칭"), kSetAccessibleName);
    add_ = bind_text(new QPushButton(customGroup), QStringLiteral("추가"));
    // Push buttons in a dialog are auto-default, so Enter in the input could also click one of
    // them. With this off, Enter reaches add_name only through returnPressed.
    add_->setAutoDefault(false);
    addRow->addWidget(input_, 1);
    addRow->addWidget(add_);
    customLayout->addLayout(addRow);
    auto* removeRow = new QHBoxLayout;
    removeRow->addStretch(1);
    remove_ = bind_text(new QPushButton(customGroup), QStringLiteral("선택한 약칭 삭제"));
    remove_->setAutoDefault(false);
    removeRow->addWidget(remove_);
    customLayout->addLayout(removeRow);
    layout->addWidget(customGroup, 1);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("invocationAliasStatus"));
    // Failure details are shown here, and plain text keeps any markup in them from being rendered.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    path_ = new QLabel(this);
    path_->setTextFormat(Qt::PlainText);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path_->setWordWrap(true);
    layout->addWidget(path_);
    auto* note = bind_text(
        new QLabel(this),
        QStringLiteral("연결된 하네스가 MCP 도구 목록을 다시 읽거나 새 대화를 시작하면 이름이 "
                       "전달됩니다. 인식 여부는 각 AI에 따라 다릅니다. 복사한 안내를 현재 대화에 "
                       "붙여 넣어 바로 알려줄 수도 있습니다."));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* bottom = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    // An empty range makes Qt show a moving busy bar, as the command reports no amount of
    // progress.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(75);
    progress_->setVisible(false);
    refresh_ = bind_text(new QPushButton(this), QStringLiteral("새로고침"));
    copy_ = bind_text(new QPushButton(this), QStringLiteral("AI 호출 안내 복사"));
    close_ = bind_text(new QPushButton(this), QStringLiteral("닫기"));
    for (QPushButton* b : {refresh_, copy_, close_}) b->setAutoDefault(false);
    bottom->addWidget(progress_);
    bottom->addWidget(refresh_);
    bottom->addWidget(copy_);
    bottom->addStretch(1);
    bottom->addWidget(close_);
    layout->addLayout(bottom);

    connect(add_, &QPushButton::clicked, this, &AliasDialog::add_name);
    connect(input_, &QLineEdit::returnPressed, this, &AliasDialog::add_name);
    connect(remove_, &QPushButton::clicked, this, &AliasDialog::remove_name);
    connect(refresh_, &QPushButton::clicked, this, &AliasDialog::refresh);
    connect(copy_, &QPushButton::clicked, this, &AliasDialog::copy_instructions);
    connect(close_, &QPushButton::clicked, this, &AliasDialog::close);
    connect(input_, &QLineEdit::textChanged, this, &AliasDialog::_update_controls);
    connect(custom_, &QListWidget::itemSelectionChanged, this, &AliasDialog::_update_controls);
    connect(command_, &AliasCommand::completed, this, &AliasDialog::_completed);
    connect(command_, &AliasCommand::failed, this, &AliasDialog::_failed);
    connect(command_, &AliasCommand::busy_changed, this, &AliasDialog::_update_controls);
    subscribe_language(
        [this](const QString&) {
            // The first call covers the texts set through bind_text. The status and path lines are
            // put together at run time, so _retranslate renders those again.
            retranslate(this);
            _retranslate();
        },
        this);

    _update_controls();
    // The first listing waits for the event loop, so the creator can finish setting up the dialog
    // before a command starts. With this as context, the call is dropped if the dialog is gone by
    // then.
    QTimer::singleShot(0, this, &AliasDialog::refresh);
}

AliasDialog::~AliasDialog() = default;

bool AliasDialog::busy() const {
    return command_->busy();
}

void AliasDialog::_run(const QString& action, const QString& name) {
    // A request made during a running command is dropped, not queued, so the pending fields keep
    // describing the command whose answer is awaited.
    if (command_->busy()) return;
    // Stored before the start, so they are already right if the command answers from within
    // start().
    pending_action_ = action;
    pending_name_ = name;
    _show_status(talvenor::tr(QStringLiteral("호출 이름 확인·저장 중…")));
    command_->start(action, name);
    _update_controls();
}

void AliasDialog::refresh() {
    _run(QStringLiteral("list"));
}

void AliasDialog::add_name() {
    const QString typed = input_->text();
    // Trimming serves only this test for blank input.
    if (typed.trimmed().isEmpty()) return;
    _run(QStringLiteral("add"), typed);  // sent as typed; the runtime normalises
}

void AliasDialog::remove_name() {
    const QListWidgetItem* item = custom_->currentItem();
    // A list widget can have a current item that is not selected, so both are checked before
    // anything is removed.
    if (!item || !item->isSelected()) return;
    _run(QStringLiteral("remove"), item->text());
}

void AliasDialog::copy_instructions() {
    if (command_->busy() || !result_) return;
    // The effective names are copied as a JSON array, so a name that holds a comma or a quote
    // still reads as one name.
    const QJsonArray names = QJsonArray::fromStringList(strings(result_->value("effective")));
    // Compact JSON from Qt keeps non-ASCII characters as they are.
    const QString json = QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact));
    const LocalizedText message = talvenor::tr(
        QStringLiteral("Talvenor의 호출 이름 목록(JSON 문자열 배열): {names}\n사용자가 이 이름으로 "
                       "Talvenor 작업을 요청하면 연결된 talvenor MCP 도구를 사용하세요. 이름은 "
                       "도구를 가리키는 별칭이며 모델이나 문서를 선택하지 않습니다. 도구를 먼저 "
                       "확인하고 최신 문서 상태에서 작업하세요."),
        {{QStringLiteral("names"), json}});
    QApplication::clipboard()->setText(message.text());
    _show_status(
        talvenor::tr(QStringLiteral("호출 안내를 복사했습니다. 연결된 AI 대화에 붙여 넣으세요.")));
}

void AliasDialog::_completed(const QVariantMap& result) {
    // A malformed answer takes the failure path before result_ or any widget is touched.
    if (!well_formed(result)) {
        _failed(talvenor::tr(QStringLiteral("호출 이름 결과를 읽을 수 없습니다.")));
        return;
    }
    result_ = result;
    QStringList lines;
    for (const QVariant& b : result.value("builtins").toList()) {
        const QVariantMap entry = b.toMap();
        lines << entry.value("locale").toString() + QStringLiteral("  ·  ") +
                     strings(entry.value("names")).join(QStringLiteral(", "));
    }
    builtin_->setPlainText(lines.join(QLatin1Char('\n')));
    // Read before the list is cleared, since clear() deletes the items. A null string stands for
    // no selection.
    const QString selected = custom_->currentItem() && custom_->currentItem()->isSelected()
                                 ? custom_->currentItem()->text()
                                 : QString();
    custom_->clear();
    for (const QString& name : strings(result.value("custom"))) {
        auto* item = new QListWidgetItem(name, custom_);
        // A selected name that is missing from the new list, as after its removal, leaves nothing
        // selected.
        if (!selected.isNull() && name == selected) {
            custom_->setCurrentItem(item);
            item->setSelected(true);
        }
    }
    // Only a finished add empties the input, and only if it still holds the text that was sent.
    // After "tlvn" is added the box is cleared, while a refresh leaves a half-typed name alone.
    if (pending_action_ == QLatin1String("add") && input_->text() == pending_name_) input_->clear();
    _show_status(
        talvenor::tr(QStringLiteral("저장된 호출 이름 {count}개 · 기본 이름은 유지됩니다."),
                     {{QStringLiteral("count"), result.value("effective").toList().size()}}));
    // Fills the path label from the new result_; the label has no text until the first good
    // answer.
    _retranslate();
    _update_controls();
}

// The input, the list and result_ stay as they were, so the person can correct the name or try
// again without retyping it.
void AliasDialog::_failed(const LocalizedText& detail) {
    _show_status(talvenor::tr(QStringLiteral("입력과 기존 목록을 유지했습니다. {detail}"),
                              // The detail stays in the language it was reported in.
                              {{QStringLiteral("detail"), detail.text()}}));
    _update_controls();
}

void AliasDialog::_show_status(const LocalizedText& message) {
    // The message itself is kept, not just its text, so _retranslate can render it again after a
    // language change.
    status_message_ = message;
    status_->setText(render_message(message));
}

void AliasDialog::_retranslate() {
    if (!status_message_.is_empty()) status_->setText(render_message(status_message_));
    if (result_)
        path_->setText(talvenor::tr(QStringLiteral("저장 위치: {path}"),
                                    {{QStringLiteral("path"), result_->value("path").toString()}})
                           .text());
}

// Everything is worked out afresh from the command, the input, the selection and result_, so it
// can be called after any change and in any order.
void AliasDialog::_update_controls() {
    const bool isBusy = command_->busy();
    progress_->setVisible(isBusy);
    for (QWidget* w : std::initializer_list<QWidget*>{close_, refresh_, input_, custom_})
        w->setEnabled(!isBusy);
    // Spaces alone do not enable the button, matching the test in add_name.
    add_->setEnabled(!isBusy && !input_->text().trimmed().isEmpty());
    remove_->setEnabled(!isBusy && custom_->currentItem() && custom_->currentItem()->isSelected());
    // Copying needs a good answer, but one from before a failed command still serves.
    copy_->setEnabled(!isBusy && result_.has_value());
}

void AliasDialog::closeEvent(QCloseEvent* event) {
    // Closing mid-command would lose the answer that says what was saved.
    if (command_->busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void AliasDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && command_->busy()) {
        // Accepted without passing it on, because QDialog would answer Escape with reject().
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AliasDialog::reject() {
    // reject() can also be called directly, without a key or close event, so it checks for a
    // running command itself.
    if (command_->busy()) return;
    QDialog::reject();
}

}  // namespace talvenor
