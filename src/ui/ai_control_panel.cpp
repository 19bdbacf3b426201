/*
 * Builds a strip of gate controls and redraws all of it from a few stored fields. The two setters
 * store what they are given, the gate's data or the progress of a request, and both end in
 * render(), which derives every text, visibility and enabled state from those fields. Clicks
 * change nothing here: they only emit signals, and the strip moves on when a setter is called
 * again. A different document identity wipes the request fields and the typed instruction.
 */
#include "ui/ai_control_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "shell/i18n_widgets.h"

namespace talvenor {

namespace {

const char kDraftsMessage[] = "AI를 재개하기 전에 미적용 초안을 적용하거나 직접 버리세요.";

QPushButton* focusless_button(QWidget* parent, const char* source) {
    auto* b = bind_text(new QPushButton(parent), QString::fromUtf8(source));
    // Using a gate button or its shortcut must never pull focus out of an editor.
    b->setFocusPolicy(Qt::NoFocus);
    // An auto-default button inside a dialog could be pressed by Enter typed in another field.
    b->setAutoDefault(false);
    return b;
}

// Gives an empty string when the document has no string id, so the identity comparison in
// set_state always has a value to work with.
QString document_id(const StateRecord& state) {
    const Json& doc = state.doc;
    if (doc.is_object() && doc.contains("id") && doc["id"].is_string())
        return QString::fromStdString(doc["id"].get<std::string>());
    return {};
}

}  // namespace

AiControlPanel::AiControlPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("aiControlPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 7, 10, 7);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    pause_ = focusless_button(this, "AI 편집 일시정지");
    resume_ = focusless_button(this, "AI 편집 재개");
    // Shortcuts of their own: a button's shortcut is reset whenever its text
    // is set again, which every language change does.
    for (auto [button, keys] :
         {std::pair{pause_, "Alt+Shift+P"}, std::pair{resume_, "Alt+Shift+R"}}) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        connect(shortcut, &QShortcut::activated, button, [b = button] {
            // The shortcut belongs to the panel and stays active while its button is disabled, so
            // the button's state decides whether the keys do anything.
            if (b->isEnabled()) b->click();
        });
    }
    top->addWidget(status_, 1);
    top->addWidget(pause_);
    top->addWidget(resume_);
    layout->addLayout(top);

    instruction_ = new QLineEdit(this);
    instruction_->setMaxLength(2000);  // UTF-16 code units, as the writer counts them
    bind_text(instruction_, QStringLiteral("재개할 AI에게 전달할 지시 (선택)"),
              kSetPlaceholderText);
    bind_text(instruction_, QStringLiteral("AI 재개 지시"), kSetAccessibleName);
    layout->addWidget(instruction_);

    auto* help =
        bind_text(new QLabel(this),
                  QStringLiteral("이 프로젝트의 AI 쓰기만 제어합니다. 외부 AI의 추론·실행은 "
                                 "중단하지 않으며, 사람은 계속 편집할 수 있습니다."));
    help->setObjectName(QStringLiteral("mutedLabel"));
    help->setWordWrap(true);
    layout->addWidget(help);

    connect_ = new QLabel(this);
    connect_->setObjectName(QStringLiteral("aiConnectLink"));
    connect_->setTextFormat(Qt::RichText);
    connect_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(connect_, &QLabel::linkActivated, this, &AiControlPanel::connect_requested);
    connect_->setVisible(false);
    layout->addWidget(connect_);

    auto* bottom = new QHBoxLayout;
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    query_ = focusless_button(this, "AI 편집 상태 확인");
    retry_ = focusless_button(this, "같은 제어 요청 확인");
    resolve_ = focusless_button(this, "확인한 상태로 요청 대기 끝내기");
    bottom->addWidget(message_, 1);
    bottom->addWidget(query_);
    bottom->addWidget(retry_);
    bottom->addWidget(resolve_);
    layout->addLayout(bottom);

    connect(pause_, &QPushButton::clicked, this,
            [this] { Q_EMIT requested(QStringLiteral("ai_pause"), QString()); });
    connect(resume_, &QPushButton::clicked, this,
            [this] { Q_EMIT requested(QStringLiteral("ai_resume"), instruction_->text()); });
    connect(query_, &QPushButton::clicked, this, &AiControlPanel::query_requested);
    connect(retry_, &QPushButton::clicked, this, &AiControlPanel::retry_requested);
    connect(resolve_, &QPushButton::clicked, this, &AiControlPanel::resolve_requested);
    // Typing must redraw because the field's own visibility depends on whether it holds text.
    connect(instruction_, &QLineEdit::textChanged, this, [this] { render(); });
    render();
}

void AiControlPanel::set_state(const StateRecord& state, bool available, bool drafts,
                               bool resume_busy) {
    // The root, the sid and the document id together identify what is shown; a change in one of
    // them is enough to count as another document.
    const auto identity = std::make_tuple(state.root, state.sid.value_or(QString()),
                                          Json(document_id(state).toStdString()));
    // identity_ starts empty, so the first call takes this branch too. Clearing a non-empty
    // instruction fires textChanged and so runs render() while the old data is still in place; the
    // render() at the end of this method puts that right.
    if (identity_ != identity) {
        // Another document: nothing typed or reported for the last one applies here.
        instruction_->clear();
        error_ = {};
        pending_.reset();
        busy_ = false;
        resolved_ = false;
    }
    identity_ = identity;
    // No agent connected: point to the window that says how to connect one.
    bool agent = false;
    const Json& inputs = state.image_inputs.data;
    // An agent counts as connected only when a client has the actor "agent" and a non-empty
    // connections array. A missing or malformed list means no agent, so the link shows as long as
    // a root is set.
    if (const Json* clients = inputs.is_object() ? member(inputs, "clients") : nullptr;
        clients && clients->is_array())
        for (const Json& c : *clients)
            agent = agent || (c.is_object() && c.value("actor", "") == "agent" &&
                              c.contains("connections") && c["connections"].is_array() &&
                              !c["connections"].empty());
    connect_->setVisible(!agent && !state.root.isEmpty());
    // data_ must stay an object, because gate_state() looks up a key in it. Anything else becomes
    // an empty object, which also makes available_ false and so disables the buttons.
    data_ = state.ai_control.is_object() ? state.ai_control : Json::object();
    available_ = available && !data_.empty();
    drafts_ = drafts;
    resume_busy_ = resume_busy;
    render();
}

// Replaces all four request fields together, so a call that leaves out the later arguments also
// clears the busy flag, the error and the resolved flag. Only the presence of the pending value
// matters to this panel, not its content.
void AiControlPanel::set_pending(const std::optional<Json>& pending, bool busy,
                                 const LocalizedText& error, bool resolved_status) {
    pending_ = pending;
    busy_ = busy;
    error_ = error;
    resolved_ = resolved_status;
    render();
}

// A missing or non-string state gives an empty string, which gate_label() shows as no connection
// and which enables neither pause nor resume.
QString AiControlPanel::gate_state() const {
    const Json s = data_.value("state", Json());
    return s.is_string() ? QString::fromStdString(s.get<std::string>()) : QString();
}

LocalizedText AiControlPanel::gate_label() const {
    const QString s = gate_state();
    if (s == QLatin1String("running")) return talvenor::tr(QStringLiteral("AI 편집 허용"));
    if (s == QLatin1String("pausing")) return talvenor::tr(QStringLiteral("AI 편집 일시정지 중"));
    if (s == QLatin1String("paused")) return talvenor::tr(QStringLiteral("AI 편집 일시정지됨"));
    return talvenor::tr(QStringLiteral("AI 편집 제어 연결 없음"));
}

QString AiControlPanel::status_text() const {
    return status_->text();
}
QString AiControlPanel::message_text() const {
    // Visibility is asked relative to the panel, so the answer holds even when the panel itself is
    // not on screen.
    return message_->isVisibleTo(const_cast<AiControlPanel*>(this)) ? message_->text() : QString();
}

void AiControlPanel::render() {
    retranslate(this);
    // The label is rich text, so the translated words are escaped before they go inside the link;
    // a "<" or "&" in them would otherwise be read as markup. Link, status and message texts are
    // looked up again on each render rather than bound.
    connect_->setText(
        QStringLiteral("<a href=\"connect\">%1</a>")
            .arg(talvenor::tr(QStringLiteral("연결된 AI 클라이언트가 없습니다 · AI 클라이언트 "
                                             "연결…"))
                     .text()
                     .toHtmlEscaped()));
    const QString s = gate_state();
    const bool pending = pending_.has_value();
    // The order matters: waiting for an answer hides everything else, and an unanswered request
    // comes before the plain gate state. With a pending request and a gate that reads "paused",
    // the line names that state only once resolved_ is set; until then it says the result needs
    // checking.
    if (busy_)
        status_->setText(talvenor::tr(QStringLiteral("AI 편집 제어 응답 대기 중")).text());
    else if (pending && resolved_)
        status_->setText(talvenor::tr(QStringLiteral("확인한 AI 편집 상태: {state}"),
                                      {{QStringLiteral("state"), gate_label()}})
                             .text());
    else if (pending)
        status_->setText(talvenor::tr(QStringLiteral("AI 편집 제어 결과 확인 필요")).text());
    else
        status_->setText(gate_label().text());

    // An outstanding request locks pause, resume and the instruction, so a second one cannot be
    // started from here. Query, retry and resolve are left out of this lock because they are what
    // ends the wait.
    const bool unlocked = available_ && !busy_ && !pending;
    const bool paused = s == QLatin1String("paused");
    pause_->setEnabled(unlocked &&
                       (s == QLatin1String("running") || s == QLatin1String("pausing")));
    // Resuming needs the gate fully paused, not merely pausing, and no unapplied drafts. The
    // drafts case is explained by the message set below.
    resume_->setEnabled(unlocked && paused && !drafts_ && !resume_busy_);
    instruction_->setEnabled(unlocked && paused);
    // Text already typed stays visible, though disabled, after the gate leaves "paused", so it
    // does not vanish unnoticed.
    instruction_->setVisible(paused || !instruction_->text().isEmpty());
    retry_->setVisible(pending);
    retry_->setEnabled(available_ && pending && !busy_);
    resolve_->setVisible(pending && resolved_);
    // No test of resolved_ is needed here, since the button is hidden without it.
    resolve_->setEnabled(available_ && !busy_);
    query_->setEnabled(available_ && !busy_);
    query_->setVisible(pending || !error_.is_empty());

    QString message;
    // An error takes the place of the drafts hint, which returns on the next render after the
    // error is cleared.
    if (!error_.is_empty())
        message = render_message(error_);
    else if (drafts_ && paused)
        message = talvenor::tr(QString::fromUtf8(kDraftsMessage)).text();
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
}

}  // namespace talvenor
