/*
 * Builds the start screen: a settings menu, an error banner hidden until it is needed, centred
 * prompt texts and a status line. A language or theme picked in the menu leaves as a signal and is
 * not applied here; sync_choices later sets the check marks from get_language() and
 * current_theme(). Fixed texts go through bind_text so that retranslate can redo them, while the
 * error text is rendered from the message held in error_. A language change runs through
 * on_language_changed, which refreshes both kinds of text and then the marks.
 */
#include "ui/start_window.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "shell/appearance.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

StartWindow::StartWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("workspace"));
    bind_text(this, QStringLiteral("탈베노르"), kSetWindowTitle);
    resize(1100, 720);

    QMenu* settings = menuBar()->addMenu(QString());
    bind_text(settings, QStringLiteral("설정"), kSetTitle);
    QMenu* languageMenu = settings->addMenu(QString());
    bind_text(languageMenu, QStringLiteral("언어"), kSetTitle);
    languages_ = new QActionGroup(this);
    languages_->setExclusive(true);
    QAction* korean = languageMenu->addAction(QString());
    bind_text(korean, QStringLiteral("한국어"));
    // The data string is both what language_requested carries and what sync_choices compares with
    // get_language(), so it has to be spelled as that function returns it.
    korean->setData(QStringLiteral("ko"));
    // The language's own name, the same in both languages.
    QAction* english = languageMenu->addAction(QStringLiteral("English"));
    english->setData(QStringLiteral("en"));
    for (QAction* a : {korean, english}) {
        a->setCheckable(true);
        languages_->addAction(a);
    }
    QMenu* themeMenu = settings->addMenu(QString());
    bind_text(themeMenu, QStringLiteral("테마"), kSetTitle);
    themes_ = new QActionGroup(this);
    themes_->setExclusive(true);
    // Pairs of theme id and label source. The id becomes the action's data, so picking the second
    // entry emits theme_requested("graphite"), and current_theme() must use the same ids for the
    // mark to appear.
    const std::pair<const char*, const char*> themeNames[] = {
        {"paper", "페이퍼"}, {"graphite", "그래파이트"}, {"midnight", "미드나이트"}};
    for (const auto& [id, label] : themeNames) {
        QAction* a = themeMenu->addAction(QString());
        bind_text(a, QString::fromUtf8(label));
        a->setData(QString::fromLatin1(id));
        a->setCheckable(true);
        themes_->addAction(a);
    }
    // The group's triggered signal follows a person's choice but not setChecked, so sync_choices
    // can move the marks without sending a new request.
    connect(languages_, &QActionGroup::triggered, this,
            [this](QAction* a) { Q_EMIT language_requested(a->data().toString()); });
    connect(themes_, &QActionGroup::triggered, this,
            [this](QAction* a) { Q_EMIT theme_requested(a->data().toString()); });

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("workspaceShell"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(24, 18, 24, 18);

    errorBanner_ = new QFrame(central);
    errorBanner_->setObjectName(QStringLiteral("errorBanner"));
    auto* bannerLayout = new QHBoxLayout(errorBanner_);
    errorMessage_ = new QLabel(errorBanner_);
    errorMessage_->setObjectName(QStringLiteral("errorMessage"));
    errorMessage_->setWordWrap(true);
    auto* dismiss = new QPushButton(errorBanner_);
    bind_text(dismiss, QStringLiteral("닫기"));
    // A second binding on the same button: the visible text is one short word, and the accessible
    // name tells a screen reader what gets closed.
    bind_text(dismiss, QStringLiteral("오류 메시지 닫기"), kSetAccessibleName);
    connect(dismiss, &QPushButton::clicked, this, &StartWindow::clear_error);
    bannerLayout->addWidget(errorMessage_, 1);
    bannerLayout->addWidget(dismiss);
    errorBanner_->hide();
    layout->addWidget(errorBanner_);

    // Spare height is shared 1 to 2 between this stretch and the one below the texts, so 300 spare
    // pixels put 100 above and 200 below, and the prompt sits a little above the middle.
    layout->addStretch(1);
    auto* title = new QLabel(central);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    bind_text(title, QStringLiteral("새 프로젝트를 시작하세요"));
    auto* body = new QLabel(central);
    body->setObjectName(QStringLiteral("emptyBody"));
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    bind_text(body, QStringLiteral("새 캔버스를 만들거나 저장된 프로젝트·번들을 여세요."));
    layout->addWidget(title);
    layout->addWidget(body);
    layout->addStretch(2);
    setCentralWidget(central);

    auto* status = new QLabel(this);
    bind_text(status, QStringLiteral("프로젝트를 만들거나 여세요."));
    statusBar()->addWidget(status, 1);

    // Subscribed after the widgets are built, because the callback uses errorMessage_ and both
    // action groups.
    unsubscribe_ = subscribe_language([this](const QString&) { on_language_changed(); }, this);
    sync_choices();
}

// The callback captures this window, so the subscription is ended before the members it reads are
// destroyed.
StartWindow::~StartWindow() {
    if (unsubscribe_) unsubscribe_();
}

// The error label is filled with setText rather than bind_text, so it is rendered again here from
// error_ in the new language.
void StartWindow::on_language_changed() {
    retranslate(this);
    if (error_) errorMessage_->setText(render_message(*error_));
    sync_choices();
}

// Keeps the message itself, not just its rendered text, so that it can be rendered again in
// another language. A second error replaces the first; there is no queue.
void StartWindow::show_error(const LocalizedText& message) {
    error_ = message;
    errorMessage_->setText(render_message(message));
    errorBanner_->show();
}

// Dropping error_ matters as much as hiding the banner: otherwise the next language change would
// fill the label again.
void StartWindow::clear_error() {
    error_.reset();
    errorMessage_->clear();
    errorBanner_->hide();
}

// A click on an entry moves the mark by itself, before the request is answered. Calling this
// afterwards puts the mark back on the setting in force, also when the request was not carried
// out.
void StartWindow::sync_choices() {
    for (QAction* a : languages_->actions()) a->setChecked(a->data().toString() == get_language());
    for (QAction* a : themes_->actions()) a->setChecked(a->data().toString() == current_theme());
}

}  // namespace talvenor
