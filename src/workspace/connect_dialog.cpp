/*
 * Shows the settings that let an AI client join the open project, and the agents that have joined.
 * A ProjectSource callback supplies the project root and the session's client record; refresh
 * pulls both on a one-second timer. The configuration text is rebuilt when the root changes, while
 * _retranslate rewrites the labels and compares the agent list on each pass. Language changes go
 * through _retranslate too, so texts composed from data follow the language without another read
 * of the project.
 */
#include "workspace/connect_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "link/client_config.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

// Filters the record down to clients whose actor is "agent" and whose connections list is not
// empty. A client {"client_id": "c1", "connections": [{"client": "", "vision": true}]} with that
// actor is listed as "c1 · 비전 켜짐", because an empty client name falls back to the id. A record
// that is not an object, or has no clients array, gives an empty list.
QStringList connected_agents(const Json& inputs) {
    QStringList out;
    const Json* clients = inputs.is_object() ? member(inputs, "clients") : nullptr;
    if (!clients || !clients->is_array()) return out;
    for (const Json& c : *clients) {
        if (!c.is_object() || c.value("actor", "") != "agent") continue;
        const Json* connections = member(c, "connections");
        if (!connections || !connections->is_array() || connections->empty()) continue;
        // back() needs the empty check above. Only the last connection decides the name and the
        // vision flag; earlier ones are ignored.
        const Json& k = connections->back();
        QString name = QString::fromStdString(k.is_object() ? k.value("client", "") : "");
        if (name.isEmpty()) name = QString::fromStdString(c.value("client_id", ""));
        const bool vision = k.is_object() && k.value("vision", false);
        out << (vision ? tr_values(QStringLiteral("{value0} · 비전 켜짐"), {name}).text()
                       : tr_values(QStringLiteral("{value0} · 비전 꺼짐"), {name}).text());
    }
    return out;
}

ConnectDialog::ConnectDialog(ProjectSource source, QWidget* parent)
    : QDialog(parent), source_(std::move(source)) {
    setObjectName(QStringLiteral("connectAiClientDialog"));
    bind_text(this, QStringLiteral("AI 클라이언트 연결"), kSetWindowTitle);
    resize(640, 520);
    auto* layout = new QVBoxLayout(this);
    auto* intro = bind_text(
        new QLabel(this),
        QStringLiteral("아래 설정을 MCP 클라이언트에 한 번 붙여 넣으세요. 앱이 프로젝트를 열고 "
                       "있으면 같은 세션에 참여하고, 열려 있지 않으면 클라이언트가 직접 "
                       "프로젝트를 엽니다."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    project_ = new QLabel(this);
    project_->setTextFormat(Qt::PlainText);
    project_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    project_->setWordWrap(true);
    layout->addWidget(project_);
    layout->addWidget(bind_text(new QLabel(this), QStringLiteral("클라이언트 설정 (mcpServers)")));
    json_ = new QPlainTextEdit(this);
    json_->setObjectName(QStringLiteral("connectAiClientJson"));
    json_->setReadOnly(true);
    bind_text(json_, QStringLiteral("MCP 클라이언트 설정 JSON"), kSetAccessibleName);
    layout->addWidget(json_, 1);
    layout->addWidget(bind_text(new QLabel(this), QStringLiteral("명령줄")));
    command_ = new QLineEdit(this);
    command_->setObjectName(QStringLiteral("connectAiClientCommand"));
    command_->setReadOnly(true);
    bind_text(command_, QStringLiteral("MCP 서버 명령줄"), kSetAccessibleName);
    layout->addWidget(command_);
    auto* copies = new QHBoxLayout;
    copy_json_ = bind_text(new QPushButton(this), QStringLiteral("설정 복사"));
    copy_command_ = bind_text(new QPushButton(this), QStringLiteral("명령 복사"));
    copies->addWidget(copy_json_);
    copies->addWidget(copy_command_);
    copies->addStretch(1);
    layout->addLayout(copies);
    layout->addWidget(bind_text(new QLabel(this), QStringLiteral("지금 연결된 에이전트")));
    agents_ = new QListWidget(this);
    agents_->setObjectName(QStringLiteral("connectAiClientAgents"));
    bind_text(agents_, QStringLiteral("지금 연결된 에이전트"), kSetAccessibleName);
    agents_->setMaximumHeight(110);
    layout->addWidget(agents_);
    none_ = bind_text(new QLabel(this), QStringLiteral("연결된 에이전트가 없습니다."));
    layout->addWidget(none_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = bind_text(new QPushButton(this), QStringLiteral("닫기"));
    bottom->addWidget(close);
    layout->addLayout(bottom);
    // Push buttons in a QDialog are auto-default, so Enter in one of the read-only fields could
    // press a copy button and replace the clipboard.
    for (QPushButton* b : {copy_json_, copy_command_, close}) b->setAutoDefault(false);

    connect(copy_json_, &QPushButton::clicked, this, &ConnectDialog::copy_configuration);
    connect(copy_command_, &QPushButton::clicked, this, &ConnectDialog::copy_command);
    connect(close, &QPushButton::clicked, this, &ConnectDialog::close);
    // The timer is never stopped here, so refresh goes on while the dialog is hidden and ends with
    // the dialog.
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &ConnectDialog::refresh);
    timer_->start();
    subscribe_language(
        [this](const QString&) {
            // retranslate covers the texts registered with bind_text; the project line and agent
            // rows are composed from data and need _retranslate.
            retranslate(this);
            _retranslate();
        },
        this);
    // Fills the window now rather than after the first tick.
    refresh();
}

void ConnectDialog::refresh() {
    // Without a source the result is an empty root and a null record, the same as having no open
    // project.
    auto [root, inputs] = source_ ? source_() : std::pair<QString, Json>{};
    // Rewriting the text each second would drop a selection the user is making, so an unchanged
    // root keeps the text already shown.
    if (root != root_ || json_->toPlainText().isEmpty()) {
        root_ = root;
        if (root_.isEmpty()) {
            json_->clear();
            command_->clear();
        } else {
            const ClientConfig c = client_config_here(root_);
            json_->setPlainText(c.json);
            command_->setText(c.command_line);
            command_->setCursorPosition(0);  // the program, not the tail of the path
        }
    }
    // Must precede _retranslate, which builds the agent list from inputs_.
    inputs_ = std::move(inputs);
    _retranslate();
}

void ConnectDialog::_retranslate() {
    project_->setText(root_.isEmpty()
                          ? talvenor::tr(QStringLiteral("열린 프로젝트가 없습니다. 프로젝트를 "
                                                        "열면 그 설정을 보여 줍니다."))
                                .text()
                          : tr_values(QStringLiteral("프로젝트: {value0}"), {root_}).text());
    copy_json_->setEnabled(!root_.isEmpty());
    copy_command_->setEnabled(!root_.isEmpty());
    const QStringList list = connected_agents(inputs_);
    QStringList shown;
    for (int i = 0; i < agents_->count(); ++i) shown << agents_->item(i)->text();
    // The rows are replaced only when their text differs, which keeps selection and scroll
    // position between ticks. A language change alters the strings and so passes this test.
    if (shown != list) {
        agents_->clear();
        agents_->addItems(list);
    }
    none_->setVisible(list.isEmpty());
}

void ConnectDialog::copy_configuration() {
    // With no project open the text is empty and the clipboard keeps what it held.
    if (!json_->toPlainText().isEmpty()) QApplication::clipboard()->setText(json_->toPlainText());
}

void ConnectDialog::copy_command() {
    if (!command_->text().isEmpty()) QApplication::clipboard()->setText(command_->text());
}

QStringList ConnectDialog::agents() const {
    return connected_agents(inputs_);
}

QString ConnectDialog::configuration() const {
    return json_->toPlainText();
}

}  // namespace talvenor
