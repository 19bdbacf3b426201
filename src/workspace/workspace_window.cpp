/*
 * Holds several documents as tabs, each a MainWindow page paired with its own Controller. Requests
 * to open or create go through canonical_target, whose key finds a tab already holding that
 * target, and then to that tab, an untouched one or a new one. Menu and toolbar proxies forward to
 * the page in sight, and sync_tabs copies page state into titles and controls. Closing runs
 * preflight, then remove_tab moves the entry from entries_ to closing_ while a thread closes the
 * controller; on_cleanup_completed frees the page, and the window closes once closing_ is empty.
 */
#include "workspace/workspace_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "audio/editor/audio_playback.h"
#include "audio/editor/audio_transport.h"
#include "controller/controller.h"
#include "model/kind_traits.h"
#include "music/editor/music_playback.h"
#include "music/editor/music_settings.h"
#include "recording/panel/recording_panel.h"
#include "shell/appearance.h"
#include "shell/i18n_widgets.h"
#include "ui/document_editor.h"
#include "ui/main_window.h"
#include "workspace/alias_dialog.h"
#include "workspace/connect_dialog.h"
#include "workspace/editors.h"
#include "workspace/pixel_size_dialog.h"

namespace talvenor {

namespace {

QString mode_of(KindId id) {
    return QLatin1String(kind_traits(id).mode);
}

// Drops only the tilde, so "~/a" becomes the home path plus "/a". canonicalFilePath resolves links
// but is empty for a path that does not exist, so a folder still to be created keeps its absolute
// form.
QString expand(const QString& path) {
    QString p = path;
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/")))
        p = QDir::homePath() + p.mid(1);
    QFileInfo info(p);
    QString absolute = info.absoluteFilePath();
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? absolute : canonical);
}

// Used for comparison keys only; the target keeps its own spelling. On Windows "C:/Work/A" and
// "c:/work/a" must give one key, or the same folder could be opened in two tabs.
QString normalise(const QString& path) {
#ifdef Q_OS_WIN
    return QString(path).toLower().replace(QLatin1Char('/'), QLatin1Char('\\'));
#else
    return path;
#endif
}

// These names tie three places together: build_actions makes a proxy for each, adopt_action_looks
// copies text and icon by name, and on_current_changed watches the page's action of that name. A
// name the page does not have leaves its proxy disabled.
const char* const kRoutedActions[] = {
    "actionSaveBundle",    "actionExportPng",    "actionExportSvg",  "actionExportIndexedPng",
    "actionExportPixel",   "actionExportSheet",  "actionExportMidi", "actionExportMusic",
    "actionExportWav",     "actionRefresh",      "actionUndo",       "actionRedo",
    "actionZoomIn",        "actionZoomOut",      "actionFit",        "actionActualSize",
    "actionInstallEngine", "actionChooseEngine", "actionApplyEdit"};
}  // namespace

// Reduces the different ways of naming a document to one target and key. For
// /w/game/.talvenor/native/session.json the target is /w/game, while opened still names the
// session file. A path ending in .talvenor counts as a bundle only if it contains manifest.json;
// everything else is a project. The kind is part of the key.
CanonicalTarget canonical_target(const QString& path) {
    QString target = expand(path);
    const QString named = target;
    const QFileInfo info(target);
    QString kind = QStringLiteral("project");
    if (info.fileName() == QLatin1String("session.json") &&
        info.dir().dirName() == QLatin1String("native")) {
        // Two steps up, from native to .talvenor and then to the project folder. If the middle
        // folder has another name, the target stays the session file itself.
        QDir up = info.dir();
        up.cdUp();
        if (up.dirName() == QLatin1String(".talvenor")) {
            up.cdUp();
            target = up.absolutePath();
        }
    } else if (info.fileName().endsWith(QLatin1String(".talvenor")) &&
               QFileInfo(target + QStringLiteral("/manifest.json")).isFile()) {
        kind = QStringLiteral("bundle");
    }
    return {{kind, normalise(target)}, target, kind, named};
}

WorkspaceWindow::WorkspaceWindow(const std::optional<QString>& session,
                                 const std::optional<QString>& project,
                                 const std::optional<QString>& engine, QWidget* parent)
    : QMainWindow(parent), engine_(engine) {
    setMinimumSize(980, 650);
    // The usual first size, shrunk to what the screen offers (a small laptop
    // screen must not get a window that runs off its edges).
    QSize first(1400, 940);
    if (const QScreen* shown = screen()) first = first.boundedTo(shown->availableGeometry().size());
    resize(first);
    // The prompts are stored as callables, so they can be replaced without touching the code that
    // asks. The defaults look up ControllerDialogs::standard() when called, not here.
    choose_folder = [](QWidget* parent, const QString& title) {
        return ControllerDialogs::standard().choose_folder(parent, title);
    };
    ask_text = [](QWidget* parent, const QString& title, const QString& label,
                  const QString& initial) {
        return ControllerDialogs::standard().ask_text(parent, title, label, initial);
    };
    choose_file = [](QWidget* parent, const QString& title, const QString& filter) {
        return ControllerDialogs::standard().choose_file(parent, title, filter);
    };
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("documentTabs"));
    tabs_->setDocumentMode(true);
    tabs_->setMovable(true);
    tabs_->setTabsClosable(true);
    tabs_->setElideMode(Qt::ElideRight);
    bind_text(tabs_, QStringLiteral("열린 문서 탭"), kSetAccessibleName);
    setCentralWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int) { on_current_changed(); });
    connect(tabs_, &QTabWidget::tabCloseRequested, this, [this](int index) { close_tab(index); });
    // Must come before open_blank, which hands its page to the proxies and reads the panel toggles
    // made here. status_ is still null at this point, and sync_tabs returns early on that.
    build_actions();
    status_ = new QLabel(statusBar());
    status_->setTextFormat(Qt::PlainText);
    status_->setObjectName(QStringLiteral("workspaceStatus"));
    statusBar()->addWidget(status_, 1);
    tab_count_ = new QLabel(statusBar());
    statusBar()->addPermanentWidget(tab_count_);
    busy_ = new QProgressBar(statusBar());
    // A range of 0 to 0 makes Qt show a moving busy indicator instead of a percentage.
    busy_->setRange(0, 0);
    busy_->setFixedWidth(80);
    busy_->setTextVisible(false);
    busy_->hide();
    statusBar()->addPermanentWidget(busy_);
    // Titles and marks depend on plain fields such as working and _state, so they are polled five
    // times a second. Actions that need a faster answer call sync_tabs directly.
    sync_timer_ = new QTimer(this);
    sync_timer_->setInterval(200);
    connect(sync_timer_, &QTimer::timeout, this, &WorkspaceWindow::sync_tabs);
    sync_timer_->start();
    unsubscribe_ = subscribe_language([this](const QString&) { retranslate_workspace(); }, this);
    // Needs the tabs, actions and status labels above, because adding the first tab fires
    // currentChanged and so runs sync_tabs.
    open_blank();
    if (!action_looks_adopted_) {
        const MainWindow templatePage;
        adopt_action_looks(templatePage);
    }
    // A session takes precedence when both are given. The blank tab made above is untouched, so
    // open_path reuses it rather than adding a second.
    if (session)
        open_path(*session);
    else if (project)
        open_path(*project);
}

WorkspaceWindow::~WorkspaceWindow() {
    shutdown();
}

// Works in a fixed order: the window's own actions, then the proxies, then the menus and toolbar
// that look the proxies up by name.
void WorkspaceWindow::build_actions() {
    auto make = [this](const QString& source, std::function<void()> effect,
                       const QKeySequence& key = {}) {
        auto* a = new QAction(this);
        bind_text(a, source);
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, [effect] { effect(); });
        // Adding the action to the window keeps its shortcut working wherever else the action is
        // shown.
        addAction(a);
        return a;
    };
    QAction* newTab = make(
        QStringLiteral("새 탭"), [this] { open_blank(); }, QKeySequence(QStringLiteral("Ctrl+T")));
    QAction* newProject = make(
        QStringLiteral("새 프로젝트"), [this] { new_document(); }, QKeySequence::New);
    newProject->setObjectName(QStringLiteral("workspaceNewProject"));
    QAction* newPixel =
        make(QStringLiteral("새 도트"), [this] { new_document(mode_of(KindId::pixel)); });
    QAction* newMusic =
        make(QStringLiteral("새 음악"), [this] { new_document(mode_of(KindId::music)); });
    QAction* importMidi = make(QStringLiteral("MIDI 가져오기"), [this] { import_music(); });
    importMidi->setObjectName(QStringLiteral("workspaceImportMidi"));
    QAction* newSound =
        make(QStringLiteral("새 사운드"), [this] { new_document(mode_of(KindId::audio)); });
    QAction* importAudio = make(QStringLiteral("오디오 가져오기"), [this] { import_audio(); });
    importAudio->setObjectName(QStringLiteral("workspaceImportAudio"));
    QAction* open = make(
        QStringLiteral("열기"), [this] { open_dialog(); }, QKeySequence::Open);
    QAction* closeTab = make(
        QStringLiteral("현재 탭 닫기"), [this] { close_tab(tabs_->currentIndex()); },
        QKeySequence::Close);
    // Goes through close(), so quitting asks the same questions in closeEvent as the window's
    // close button.
    QAction* quit = make(
        QStringLiteral("앱 종료"), [this] { close(); }, QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
#ifdef Q_OS_MACOS
    // On macOS Qt maps Ctrl to the Command key and Meta to the Control key. Meta+Tab is therefore
    // Control+Tab; Ctrl+Tab would mean Command+Tab, which the system uses to switch applications.
    QAction* next = make(
        QStringLiteral("다음 탭"), [this] { switch_tab(1); },
        QKeySequence(QStringLiteral("Meta+Tab")));
    QAction* previous = make(
        QStringLiteral("이전 탭"), [this] { switch_tab(-1); },
        QKeySequence(QStringLiteral("Meta+Shift+Tab")));
#else
    QAction* next = make(
        QStringLiteral("다음 탭"), [this] { switch_tab(1); },
        QKeySequence(QStringLiteral("Ctrl+Tab")));
    QAction* previous = make(
        QStringLiteral("이전 탭"), [this] { switch_tab(-1); },
        QKeySequence(QStringLiteral("Ctrl+Shift+Tab")));
#endif
    // sync_tabs disables this group once the window starts closing. The alias action joins it
    // further down.
    creation_actions_ = {newTab,     newProject, newPixel,    newMusic,
                         importMidi, newSound,   importAudio, open};

    // The shortcuts live on the proxies alone; open_blank clears those of the page's actions so
    // that one key never has two owners.
    const std::map<QString, QKeySequence> keys{
        {"actionSaveBundle", QKeySequence::Save},
        {"actionRefresh", QKeySequence(Qt::Key_F5)},
        {"actionUndo", QKeySequence::Undo},
        {"actionRedo", QKeySequence::Redo},
        {"actionZoomIn", QKeySequence::ZoomIn},
        {"actionZoomOut", QKeySequence::ZoomOut},
        {"actionFit", QKeySequence(QStringLiteral("Ctrl+0"))},
        {"actionActualSize", QKeySequence(QStringLiteral("Ctrl+1"))},
        {"actionApplyEdit", QKeySequence(QStringLiteral("Ctrl+Return"))}};
    // Proxies take their texts and icons from the first page (adopt_action_looks),
    // so they read like the page's own actions.
    for (const char* raw : kRoutedActions) {
        const QString name = QString::fromLatin1(raw);
        auto* proxy = new QAction(this);
        proxy->setObjectName(QStringLiteral("proxy_") + name);
        if (keys.count(name)) proxy->setShortcut(keys.at(name));
        // The page is looked up at trigger time, so one proxy serves whichever tab is in sight.
        // Its target is checked again because the proxy's enabled state is a copy and can lag
        // behind until the next sync.
        connect(proxy, &QAction::triggered, this, [this, name] {
            MainWindow* page = active_page();
            if (!page) return;
            QAction* target = page->action(name);
            if (target && target->isEnabled()) target->trigger();
            sync_tabs();
        });
        addAction(proxy);
        proxies_.emplace_back(name, proxy);
    }
    // Returns null for a name without a proxy, so names used in the menus below must also stand in
    // kRoutedActions.
    auto proxy = [this](const char* name) {
        for (auto& [n, a] : proxies_)
            if (n == QLatin1String(name)) return a;
        return static_cast<QAction*>(nullptr);
    };
    auto* file = menuBar()->addMenu(QString());
    bind_text(file, QStringLiteral("파일"), kSetTitle);
    file->addActions(
        {newTab, newProject, newPixel, newMusic, importMidi, newSound, importAudio, open});
    file->addSeparator();
    for (const char* n : {"actionSaveBundle", "actionExportPng", "actionExportSvg",
                          "actionExportIndexedPng", "actionExportPixel", "actionExportSheet",
                          "actionExportMidi", "actionExportMusic", "actionExportWav"})
        file->addAction(proxy(n));
    file->addSeparator();
    file->addAction(closeTab);
    file->addSeparator();
    file->addAction(quit);
    auto* edit = menuBar()->addMenu(QString());
    bind_text(edit, QStringLiteral("편집"), kSetTitle);
    edit->addActions({proxy("actionUndo"), proxy("actionRedo"), proxy("actionApplyEdit")});
    auto* view = menuBar()->addMenu(QString());
    bind_text(view, QStringLiteral("보기"), kSetTitle);
    view->addActions({proxy("actionZoomIn"), proxy("actionZoomOut"), proxy("actionFit"),
                      proxy("actionActualSize"), proxy("actionRefresh")});
    view->addSeparator();
    // Collapsing the side panels gives the canvas the window's width.
    const auto panelToggle = [&](const QString& source, const char* key, const char* name,
                                 const QKeySequence& shortcut) {
        QAction* a = make(
            source, [this] { apply_panels(); }, shortcut);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        // setChecked does not emit triggered, so restoring the saved state does not run
        // apply_panels. That matters because apply_panels reads both toggles, and the second does
        // not exist while the first is being made. With nothing saved, a panel is shown.
        a->setChecked(QSettings().value(QLatin1String(key), true).toBool());
        // apply_panels reads this property to know where to store the state.
        a->setProperty("settingsKey", QString::fromLatin1(key));
        view->addAction(a);
        return a;
    };
    sidebar_action_ = panelToggle(QStringLiteral("프로젝트·이력 패널"), "view/sidebar",
                                  "viewSidebarPanel", QKeySequence(QStringLiteral("Ctrl+Alt+1")));
    inspector_action_ =
        panelToggle(QStringLiteral("객체·검사 패널"), "view/inspector", "viewInspectorPanel",
                    QKeySequence(QStringLiteral("Ctrl+Alt+2")));
    view->addSeparator();
    view->addActions({next, previous});
    auto* tools = menuBar()->addMenu(QString());
    bind_text(tools, QStringLiteral("도구"), kSetTitle);
    tools->addActions({proxy("actionInstallEngine"), proxy("actionChooseEngine")});
    tools->addSeparator();
    aliases_action_ = make(QStringLiteral("호출 이름·약칭"), [this] { show_aliases(); });
    aliases_action_->setObjectName(QStringLiteral("workspaceInvocationNames"));
    tools->addAction(aliases_action_);
    creation_actions_.push_back(aliases_action_);
    connect_action_ = make(QStringLiteral("AI 클라이언트 연결…"), [this] { show_connect(); });
    connect_action_->setObjectName(QStringLiteral("workspaceConnectAiClient"));
    tools->addAction(connect_action_);
    auto* settings = menuBar()->addMenu(QString());
    bind_text(settings, QStringLiteral("설정"), kSetTitle);
    auto* languageMenu = settings->addMenu(QString());
    bind_text(languageMenu, QStringLiteral("언어"), kSetTitle);
    auto* themeMenu = settings->addMenu(QString());
    bind_text(themeMenu, QStringLiteral("테마"), kSetTitle);
    auto* soundFont = make(QStringLiteral("사운드 폰트 선택…"), [this] { choose_sound_font(); });
    soundFont->setObjectName(QStringLiteral("workspaceSoundFont"));
    settings->addAction(soundFont);
    auto* languageGroup = new QActionGroup(this);
    for (const auto& [locale, source] : {std::pair{"ko", "한국어"}, {"en", "English"}}) {
        auto* a = new QAction(languageMenu);
        bind_text(a, QString::fromUtf8(source));
        a->setCheckable(true);
        languageGroup->addAction(a);
        languageMenu->addAction(a);
        const QString l = QString::fromLatin1(locale);
        // The click only asks for the change. The check mark and the button text come from
        // get_language in sync_tabs, so a request that is not carried out does not leave the wrong
        // entry checked after the next sync.
        connect(a, &QAction::triggered, this, [this, l] { Q_EMIT language_requested(l); });
        language_actions_.emplace_back(l, a);
    }
    auto* themeGroup = new QActionGroup(this);
    for (const auto& [theme, source] :
         {std::pair{"paper", "페이퍼"}, {"graphite", "그래파이트"}, {"midnight", "미드나이트"}}) {
        auto* a = new QAction(themeMenu);
        bind_text(a, QString::fromUtf8(source));
        a->setCheckable(true);
        themeGroup->addAction(a);
        themeMenu->addAction(a);
        const QString t = QString::fromLatin1(theme);
        // Like the language entries: the request goes out as a signal and sync_tabs sets the mark
        // from current_theme.
        connect(a, &QAction::triggered, this, [this, t] { Q_EMIT theme_requested(t); });
        theme_actions_.emplace_back(t, a);
    }

    auto* bar = addToolBar(QString());
    bar->setObjectName(QStringLiteral("workspaceToolbar"));
    bind_text(bar, QStringLiteral("문서 작업"), kSetWindowTitle);
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addActions(
        {newProject, newPixel, newMusic, importMidi, newSound, importAudio, open, newTab});
    bar->addSeparator();
    bar->addActions({proxy("actionSaveBundle"), proxy("actionUndo"), proxy("actionRedo"),
                     proxy("actionRefresh")});
    // The expanding spacer pushes the language and theme buttons to the far end of the toolbar.
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    language_button_ = new QToolButton(bar);
    language_button_->setObjectName(QStringLiteral("languageMenuButton"));
    bind_text(language_button_, QStringLiteral("앱 언어 선택"), kSetAccessibleName);
    language_button_->setMenu(languageMenu);
    language_button_->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(language_button_);
    theme_button_ = new QToolButton(bar);
    theme_button_->setObjectName(QStringLiteral("themeMenuButton"));
    bind_text(theme_button_, QStringLiteral("앱 테마 선택"), kSetAccessibleName);
    theme_button_->setMenu(themeMenu);
    theme_button_->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(theme_button_);
}

// Takes effect once, from the first page given. Where the page's action carries a translation
// source, the proxy is bound to that source and follows later language changes; otherwise it gets
// a copy of the current text. Actions missing from the page are skipped.
void WorkspaceWindow::adopt_action_looks(const MainWindow& page) {
    if (action_looks_adopted_) return;
    action_looks_adopted_ = true;
    for (auto& [name, proxy] : proxies_) {
        const QAction* original = page.action(name);
        if (!original) continue;
        const QString source = original->property("_talvenor_i18n_setText").toString();
        if (!source.isEmpty())
            bind_text(proxy, source);
        else
            proxy->setText(original->text());
        proxy->setIcon(original->icon());
    }
}

// Saves both toggles whichever one was clicked, then applies them to the pages already open. Later
// pages read the same toggles in open_blank.
void WorkspaceWindow::apply_panels() {
    for (QAction* a : {sidebar_action_, inspector_action_})
        QSettings().setValue(a->property("settingsKey").toString(), a->isChecked());
    for (const auto& t : entries_)
        t->page->set_panels_wanted(sidebar_action_->isChecked(), inspector_action_->isChecked());
}

// Builds a page, strips the parts the workspace provides itself, gives it a controller and makes
// it the current tab. Returns null once the window is closing, so callers must check for a missing
// tab.
MainWindow* WorkspaceWindow::open_blank() {
    if (shut_down_ || closing_window_) return nullptr;
    // A new tab takes over the engine of the tab in sight, which may differ from the one the
    // window was started with. Without a tab the window's own engine_ applies.
    const Controller* active = active_controller();
    const std::optional<QString> engine = active ? active->engine : engine_;
    auto* page = new MainWindow(nullptr, &make_document_editor);
    adopt_action_looks(*page);
    // The page's minimum is for a window of its own; inside a tab the
    // workspace's own minimum holds, or the page would overflow it.
    page->setMinimumSize(0, 0);
    // A native menu bar belongs to the system on macOS, so the page's bar is first made an
    // ordinary widget that can be hidden inside the tab.
    page->menuBar()->setNativeMenuBar(false);
    page->menuBar()->hide();
    page->statusBar()->hide();
    if (sidebar_action_)
        page->set_panels_wanted(sidebar_action_->isChecked(), inspector_action_->isChecked());
    for (QToolBar* bar : page->findChildren<QToolBar*>()) bar->hide();
    // With the same key on a page action and on its proxy, Qt would report an ambiguous shortcut
    // and trigger neither.
    for (QAction* a : page->findChildren<QAction*>()) a->setShortcuts({});
    // The two callbacks send the page's own open and new requests back to the workspace, where
    // duplicate targets are checked.
    auto* controller = new Controller(
        page, std::nullopt, std::nullopt, engine, [this] { open_dialog(); },
        [this] { new_document(); });
    if (controller_setup) controller_setup(controller);
    auto tab = std::make_unique<DocumentTab>();
    tab->page = page;
    tab->controller = controller;
    // Registered before addTab, because the currentChanged signal leads to sync_tabs and
    // active_controller, which search entries_ for the page.
    entries_.push_back(std::move(tab));
    const int index = tabs_->addTab(page, talvenor::tr(QStringLiteral("새 문서")).text());
    tabs_->setCurrentIndex(index);
    // Brings a changed title into the tab at once instead of at the next tick.
    connect(page, &QWidget::windowTitleChanged, this, [this] { sync_tabs(); });
    connect(page, &MainWindow::connect_client_requested, this, [this] { show_connect(); });
    sync_tabs();
    return page;
}

// entries_ holds unique_ptrs, so the returned pointer stays valid while other tabs are added or
// removed, until remove_tab hands this entry over and its cleanup ends.
DocumentTab* WorkspaceWindow::tab_for(MainWindow* page) {
    for (auto& t : entries_)
        if (t->page == page) return t.get();
    return nullptr;
}

DocumentTab* WorkspaceWindow::current_tab() {
    return tab_for(qobject_cast<MainWindow*>(tabs_->currentWidget()));
}

MainWindow* WorkspaceWindow::active_page() const {
    return qobject_cast<MainWindow*>(tabs_->currentWidget());
}

Controller* WorkspaceWindow::active_controller() const {
    MainWindow* page = active_page();
    for (const auto& t : entries_)
        if (t->page == page) return t->controller;
    return nullptr;
}

std::vector<MainWindow*> WorkspaceWindow::pages() const {
    std::vector<MainWindow*> out;
    for (const auto& t : entries_) out.push_back(t->page);
    return out;
}

std::vector<Controller*> WorkspaceWindow::controllers() const {
    std::vector<Controller*> out;
    for (const auto& t : entries_) out.push_back(t->controller);
    return out;
}

bool WorkspaceWindow::has_work(const DocumentTab& tab) const {
    const MainWindow* p = tab.page;
    // The page's own check is the one list of everything typed and not yet
    // applied (form, editors, AI context, an unsent prompt), so nothing it
    // knows about can be closed without the question.
    if (p->has_unapplied_drafts()) return true;
    // Unsaved document changes count only when this tab's client owns the writer. A tab without a
    // client, or one joined to another writer, is judged by its drafts alone.
    const auto client = tab.controller->current_client();
    return client && client->owns_writer() && p->has_unsaved_document();
}

// True while a result is still awaited or uncertain. preflight then refuses to close the tab, and
// open_path and new_document leave it as it is.
bool WorkspaceWindow::is_blocked(const DocumentTab& tab) const {
    const Controller* c = tab.controller;
    return c->working || c->control_working || c->pending_mutation.has_value() ||
           tab.page->_uncertain || tab.page->_recording_export_busy;
}

bool WorkspaceWindow::records(const DocumentTab& tab) const {
    const Json& recordings = tab.page->_state.recordings;
    // A missing "active" entry reads as null, which is not an object, so it counts as no
    // recording.
    return recordings.is_object() && recordings.value("active", Json()).is_object();
}

// Accepts the current tab only if it has no key, no session, no work and nothing running, so
// opening a document never takes over a tab in use.
DocumentTab* WorkspaceWindow::reusable_current() {
    DocumentTab* t = current_tab();
    if (!t || t->key || t->page->_state.sid || has_work(*t) || is_blocked(*t)) return nullptr;
    return t;
}

DocumentTab* WorkspaceWindow::live_with_key(const std::pair<QString, QString>& key) {
    for (auto& t : entries_)
        if (t->key == key) return t.get();
    return nullptr;
}

// A closing tab has left entries_ but its controller may still be working on the folder, so the
// target must not be opened again until the cleanup is over.
bool WorkspaceWindow::closing_with_key(const std::pair<QString, QString>& key) const {
    for (const auto& c : closing_)
        if (c.tab->key == key) return true;
    return false;
}

// Tries, in order, a tab that already holds the target, an untouched current tab and a new one.
// Returns null if the window is closing, or if an earlier tab for the same target is still being
// cleaned up.
MainWindow* WorkspaceWindow::open_path(const QString& path) {
    if (shut_down_ || closing_window_) return nullptr;
    const CanonicalTarget target = canonical_target(path);
    if (DocumentTab* existing = live_with_key(target.key)) {
        tabs_->setCurrentWidget(existing->page);
        // A tab that is busy, holds work or has a session is only brought to the front. One that
        // has none of these, such as after a failed open, falls through and opens the target again
        // in place.
        if (is_blocked(*existing) || has_work(*existing) || existing->page->_state.sid) {
            existing->page->set_status(
                talvenor::tr(QStringLiteral("이미 열린 문서로 이동했습니다.")));
            return existing->page;
        }
    }
    if (closing_with_key(target.key)) {
        if (MainWindow* page = active_page())
            page->set_status(talvenor::tr(
                QStringLiteral("이 문서의 연결을 정리하고 있습니다. 잠시 후 다시 여세요.")));
        return nullptr;
    }
    DocumentTab* tab = live_with_key(target.key);
    if (!tab) tab = reusable_current();
    if (!tab) {
        open_blank();
        tab = current_tab();
    }
    if (!tab) return nullptr;
    // Set before the controller is called, so a second request for the same target finds this tab
    // even while the first is still opening.
    tab->key = target.key;
    tab->source = target.target;
    tab->kind = target.kind;
    tabs_->setCurrentWidget(tab->page);
    try {
        // A bundle is opened by its resolved target. A project gets the path as named, which may
        // be the session file rather than the project folder.
        if (target.kind == QLatin1String("bundle"))
            tab->controller->open_bundle(target.target, true);
        else
            tab->controller->open_path(target.opened);
    } catch (const std::exception& e) {
        // The key stays on the tab after a failure, so another attempt lands in the same tab.
        tab->page->show_error(LocalizedText::plain(QString::fromUtf8(e.what())));
    }
    sync_tabs();
    return tab->page;
}

void WorkspaceWindow::open_dialog() {
    if (shut_down_ || closing_window_) return;
    const auto chosen = choose_folder(
        this, talvenor::tr(QStringLiteral("프로젝트 또는 .talvenor 번들 열기")).text());
    if (chosen) open_path(*chosen);
}

void WorkspaceWindow::import_music() {
    if (shut_down_ || closing_window_) return;
    const auto chosen = choose_file(this, talvenor::tr(QStringLiteral("MIDI 가져오기")).text(),
                                    QStringLiteral("MIDI (*.mid *.midi)"));
    if (!chosen) return;
    // completeBaseName drops only the last suffix, so "song.v2.mid" suggests the title "song.v2".
    // Nothing is imported yet: new_document still asks for a folder and a title, and cancelling
    // either ends the import.
    new_document(mode_of(KindId::music), std::nullopt, QFileInfo(*chosen).completeBaseName(),
                 *chosen);
}

void WorkspaceWindow::import_audio() {
    if (shut_down_ || closing_window_) return;
    const auto chosen = choose_file(this, talvenor::tr(QStringLiteral("오디오 가져오기")).text(),
                                    QStringLiteral("Audio (*.wav *.mp3)"));
    if (!chosen) return;
    new_document(mode_of(KindId::audio), std::nullopt, QFileInfo(*chosen).completeBaseName(),
                 *chosen);
}

// Asks for folder, then size for a pixel document, then title. Tabs are touched only after the
// last answer, so cancelling at any question leaves the workspace as it was.
void WorkspaceWindow::new_document(const QString& mode, std::optional<QSize> size,
                                   const QString& title, const std::optional<QString>& source) {
    if (shut_down_ || closing_window_) return;
    const auto folder =
        choose_folder(this, talvenor::tr(QStringLiteral("새 프로젝트를 저장할 폴더")).text());
    if (!folder) return;
    const KindTraits* kind = kind_of_mode(mode.toStdString());
    // A size passed by the caller skips the dialog. After this block a pixel document has a size,
    // which the create call below dereferences.
    if (kind && kind->id == KindId::pixel && !size) {
        PixelSizeDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted || !dialog.chosen()) return;
        size = dialog.chosen();
    }
    const auto chosenTitle =
        ask_text(this, talvenor::tr(QStringLiteral("새 프로젝트")).text(),
                 talvenor::tr(QStringLiteral("문서 제목")).text(),
                 title.isEmpty() ? talvenor::tr(QStringLiteral("새로운 작업")).text() : title);
    // A title of spaces only counts as cancelling.
    if (!chosenTitle || chosenTitle->trimmed().isEmpty()) return;
    const CanonicalTarget target = canonical_target(*folder);
    if (DocumentTab* existing = live_with_key(target.key)) {
        tabs_->setCurrentWidget(existing->page);
        // An open document is never replaced by a new one in the same folder. Only a tab with the
        // same key but no session, work or running task is taken over further down.
        if (is_blocked(*existing) || has_work(*existing) || existing->page->_state.sid) {
            existing->page->set_status(talvenor::tr(QStringLiteral(
                "이미 열린 프로젝트를 유지했습니다. 새 문서는 다른 폴더에 만드세요.")));
            return;
        }
    }
    if (closing_with_key(target.key)) {
        if (MainWindow* page = active_page())
            page->set_status(talvenor::tr(
                QStringLiteral("이 문서의 연결을 정리하고 있습니다. 잠시 후 다시 여세요.")));
        return;
    }
    DocumentTab* tab = live_with_key(target.key);
    if (!tab) tab = reusable_current();
    if (!tab) {
        open_blank();
        tab = current_tab();
    }
    if (!tab) return;
    tab->key = target.key;
    tab->source = target.target;
    tab->kind = QStringLiteral("project");
    tabs_->setCurrentWidget(tab->page);
    // Pixel documents use the chosen size, and other known kinds pass the import source along, if
    // there is one. A mode without a kind creates the project from folder and title alone.
    if (kind && kind->id == KindId::pixel)
        tab->controller->create_project(target.target, chosenTitle->trimmed(), mode, size->width(),
                                        size->height());
    else if (kind)
        tab->controller->create_project(target.target, chosenTitle->trimmed(), mode, 1024, 768,
                                        source);
    else
        tab->controller->create_project(target.target, chosenTitle->trimmed());
    sync_tabs();
}

void WorkspaceWindow::switch_tab(int offset) {
    const int count = tabs_->count();
    if (count == 0) return;
    // Adding count before the second remainder keeps the result from going negative. With three
    // tabs, going back from 0 gives -1 % 3 = -1, then -1 + 3 = 2; going forward from 2 gives 3 % 3
    // = 0.
    tabs_->setCurrentIndex(((tabs_->currentIndex() + offset) % count + count) % count);
}

// Decides whether a tab may close: running or uncertain work refuses, a recording this tab can
// stop refuses, and unsaved work asks. Each of these first brings the tab to the front, so the
// message is seen beside its document. Nothing is closed here.
bool WorkspaceWindow::preflight(DocumentTab& tab) {
    if (is_blocked(tab)) {
        tabs_->setCurrentWidget(tab.page);
        tab.page->show_error(talvenor::tr(QStringLiteral(
            "작업 중이거나 변경 결과가 확인되지 않았습니다. 결과를 확인한 뒤 탭을 닫으세요.")));
        return false;
    }
    // Only a connected tab can stop its recording; a read-only one leaves it
    // to whoever owns the writer.
    const QString& connection = tab.page->_state.connection;
    if (records(tab) &&
        (connection == QLatin1String("owned") || connection == QLatin1String("attached"))) {
        tabs_->setCurrentWidget(tab.page);
        tab.page->show_error(talvenor::tr(QStringLiteral("기록을 먼저 종료한 뒤 탭을 닫으세요.")));
        return false;
    }
    if (!has_work(tab)) return true;
    tabs_->setCurrentWidget(tab.page);
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("unsavedWorkQuestion"));
    box.setWindowTitle(talvenor::tr(QStringLiteral("저장하지 않은 작업이 있습니다")).text());
    box.setTextFormat(Qt::PlainText);
    box.setText(
        talvenor::tr(QStringLiteral("이 탭에는 저장하지 않은 문서 변경이나 미적용 문서·AI 문맥 "
                                    "초안이 있습니다. 닫으면 저장하지 않은 작업을 버립니다."))
            .text());
    auto* keep =
        box.addButton(talvenor::tr(QStringLiteral("열어 두기")).text(), QMessageBox::RejectRole);
    auto* discard =
        box.addButton(talvenor::tr(QStringLiteral("저장하지 않은 작업 버리고 닫기")).text(),
                      QMessageBox::DestructiveRole);
    keep->setObjectName(QStringLiteral("keepOpenButton"));
    discard->setObjectName(QStringLiteral("discardAndCloseButton"));
    // Enter and Escape both keep the tab open; discarding takes a deliberate click.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    // Compared with the discard button, so closing the box in some other way also keeps the tab.
    return box.clickedButton() == discard;
}

// Returns false when the tab stays. An index of -1 has no widget and ends up here as a null tab.
// Closing the last tab opens a blank one, unless the whole window is closing.
bool WorkspaceWindow::close_tab(int index) {
    auto* page = qobject_cast<MainWindow*>(tabs_->widget(index));
    DocumentTab* tab = tab_for(page);
    if (!tab || !preflight(*tab)) return false;
    remove_tab(tab);
    if (entries_.empty() && !closing_window_) open_blank();
    sync_tabs();
    return true;
}

// Takes a tab out of the window without asking, so callers run preflight first unless they are
// shutting down. The GUI part ends here; the controller is closed on a thread, and the entry waits
// in closing_ until that is done.
void WorkspaceWindow::remove_tab(DocumentTab* tab) {
    Controller* c = tab->controller;
    // Set before the thread starts, so work still running can see the cancel flag early. The timer
    // is stopped here because a QTimer must be stopped from the thread it lives in.
    c->closing = true;
    c->cancel_event->store(true);
    c->timer->stop();
    // Editors first (they stop feeding the player), then the sound, then the
    // recording panel's preview: nothing of a closed tab plays or composes on.
    for (DocumentEditor* e :
         {tab->page->_pixel_editor, tab->page->_music_editor, tab->page->_audio_editor})
        e->shutdown();
    if (AudioPlayback* playback = audio_playback_of(tab->page)) playback->shutdown();
    if (c->recording_panel) c->recording_panel->shutdown();
    std::unique_ptr<DocumentTab> owned;
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->get() == tab) {
            // Ownership moves out before the erase, which would otherwise destroy the tab still
            // used below.
            owned = std::move(*it);
            entries_.erase(it);
            break;
        }
    // The entry has already left entries_, so the sync set off by removeTab no longer visits this
    // page. removeTab does not delete the page.
    const int index = tabs_->indexOf(tab->page);
    if (index >= 0) tabs_->removeTab(index);
    tab->page->hide();
    // Without a parent the page cannot be destroyed along with the window's widgets while the
    // thread is still closing its controller.
    tab->page->setParent(nullptr);
    MainWindow* page = tab->page;
    // Closing the controller may take a while, so it runs off the GUI thread. An exception is
    // turned into text, because it must not leave the thread, and the queued call brings the
    // outcome back to the window's own thread.
    QThread* thread = QThread::create([this, c, page] {
        QString error;
        try {
            c->close();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, page, error] { on_cleanup_completed(page, error); }, Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("talvenor-close-document"));
    // Recorded before the thread starts, so the entry is there for closing_with_key and for the
    // completion that follows.
    closing_.push_back({std::move(owned), thread});
    thread->start();
}

void WorkspaceWindow::on_cleanup_completed(MainWindow* page, const QString& error) {
    // After shutdown the record is gone and the page was already released there.
    bool found = false;
    for (auto it = closing_.begin(); it != closing_.end(); ++it)
        if (it->tab->page == page) {
            // The completion is posted from inside the thread's function, so the thread may not
            // have ended yet. Deleting a running QThread aborts the program, hence the wait.
            it->thread->wait();
            delete it->thread;
            closing_.erase(it);
            found = true;
            break;
        }
    if (!found) return;
    // The closed page is no longer visible, so its error is shown on the tab in sight, if there is
    // one.
    if (!error.isEmpty())
        if (MainWindow* active = active_page()) active->show_error(LocalizedText::plain(error));
    page->deleteLater();
    // The last cleanup of a closing window calls close() again, and closeEvent now accepts because
    // closing_ is empty.
    if (closing_window_ && !shut_down_ && closing_.empty()) close();
}

AliasDialog* WorkspaceWindow::alias_dialog() const {
    return alias_dialog_.data();
}

// The dialog is made on first use and then kept. Its source asks for the active page at each
// refresh, so the window follows tab switches while it is open.
void WorkspaceWindow::show_connect() {
    if (!connect_dialog_)
        connect_dialog_ = new ConnectDialog(
            [this]() -> std::pair<QString, Json> {
                const MainWindow* page = active_page();
                if (!page) return {};
                return {page->_state.root, page->_state.image_inputs.data};
            },
            this);
    // Shows the current project at once when the dialog is reopened.
    connect_dialog_->refresh();
    connect_dialog_->show();
    connect_dialog_->raise();
    connect_dialog_->activateWindow();
}

void WorkspaceWindow::show_aliases() {
    if (!alias_dialog_) alias_dialog_ = new AliasDialog(this);
    alias_dialog_->show();
    alias_dialog_->raise();
    alias_dialog_->activateWindow();
}

// Closing takes two passes. The first asks about the tabs, starts their cleanup and ignores the
// event; the second comes from on_cleanup_completed and is accepted.
void WorkspaceWindow::closeEvent(QCloseEvent* event) {
    // An alias command in flight would lose the answer that says what was saved.
    if (alias_dialog_ && alias_dialog_->busy()) {
        alias_dialog_->raise();
        event->ignore();
        return;
    }
    if (closing_window_) {
        // Reached by the second pass, or when the user tries to close again while cleanup threads
        // are still running.
        if (closing_.empty())
            event->accept();
        else
            event->ignore();
        return;
    }
    // Questions come before any removal. If the first tab's work may be discarded but the second
    // is kept open, both tabs remain.
    for (auto& t : entries_)
        if (!preflight(*t)) {
            event->ignore();
            return;
        }
    // Set before the tabs go, so no new tab can be opened from here on.
    closing_window_ = true;
    while (!entries_.empty()) remove_tab(entries_.front().get());
    if (!closing_.empty())
        event->ignore();
    else
        event->accept();
}

// Ends everything without asking, and returns at once on a second call, such as the one from the
// destructor. Unlike closeEvent it waits for the cleanup threads.
void WorkspaceWindow::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    sync_timer_->stop();
    // Language changes must not reach the window while its tabs are being taken down.
    if (unsubscribe_) unsubscribe_();
    closing_window_ = true;
    while (!entries_.empty()) remove_tab(entries_.front().get());
    // All writers drain in parallel against one deadline.
    const QDeadlineTimer deadline(18000);
    // The deadline of 18000 ms is shared, not given anew: if the first thread takes 10 seconds, at
    // most 8 remain for the others together.
    for (auto& c : closing_) c.thread->wait(deadline);
    for (auto& c : closing_) {
        // Only a finished thread is deleted and its page released; an unfinished one may still be
        // using both the controller and the page.
        if (c.thread->isFinished()) {
            delete c.thread;
            c.tab->page->deleteLater();
        }
        // A controller that did not finish in time is abandoned with its thread.
    }
    closing_.clear();
}

void WorkspaceWindow::choose_sound_font() {
    // The file dialog starts in the folder of the font now in use, or in the system sound font
    // folder when none is found.
    const QString current = find_sound_font(chosen_sound_font());
    const QString path = QFileDialog::getOpenFileName(
        this, talvenor::tr(QStringLiteral("사운드 폰트 선택…")).text(),
        current.isEmpty() ? QStringLiteral("/usr/share/sounds/sf2") : QFileInfo(current).path(),
        talvenor::tr(QStringLiteral("사운드 폰트 (*.sf2 *.sf3)")).text());
    if (path.isEmpty()) return;
    set_chosen_sound_font(path);
    // Passes the font to the players in the tabs already open, so they need not be reopened.
    for (const auto& t : entries_)
        for (MusicPlayback* music : t->page->findChildren<MusicPlayback*>())
            music->set_sound_font(path);
}

void WorkspaceWindow::on_current_changed() {
    // Drops the connections to the previous page first, or its actions would go on refreshing the
    // proxies from the background.
    for (const auto& c : watched_) disconnect(c);
    watched_.clear();
    watched_page_ = active_page();
    // Only the tab in sight is heard.
    for (const auto& t : entries_)
        if (t->page != watched_page_) {
            if (AudioPlayback* playback = audio_playback_of(t->page)) playback->stop();
            if (auto* music = t->page->findChild<MusicPlayback*>()) music->stop();
        }
    if (watched_page_)
        for (const char* raw : kRoutedActions)
            if (QAction* a = watched_page_->action(QString::fromLatin1(raw)))
                watched_.push_back(connect(a, &QAction::changed, this, [this] {
                    // Refreshes the whole set whichever action changed, reading from
                    // watched_page_, so buttons react at once instead of at the next tick.
                    for (auto& [name, proxy] : proxies_) {
                        QAction* target = watched_page_ ? watched_page_->action(name) : nullptr;
                        proxy->setEnabled(target && target->isEnabled() && !closing_window_);
                    }
                }));
    sync_tabs();
}

// Maintains the "AI 변경" mark of a tab. With revision 4 seen, an agent's revision 5 in a background
// tab sets the mark; showing the tab records 5 as seen and clears it. Revisions by other actors
// never set it.
void note_agent_changes(DocumentTab& t, const StateRecord& s, bool shown) {
    const Json id = s.doc.is_object() ? s.doc.value("id", Json()) : Json();
    const QString doc = id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString();
    // Stays -1 when the document has no revisions, which keeps the tab in its starting state.
    qint64 latest = -1;
    bool agent = false;  // an agent made a revision the tab has not shown
    if (s.revisions.is_array())
        for (const Json& r : s.revisions) {
            if (!r.is_object() || !r.contains("rev") || !r["rev"].is_number_integer()) continue;
            // The list may hold revisions of other documents; they neither raise latest nor set
            // the mark.
            if (r.value("doc", Json()) != id) continue;
            const qint64 rev = r["rev"].get<qint64>();
            latest = std::max(latest, rev);
            // After a switch to another document the old seen_rev says nothing, so an agent
            // revision of the new one counts whatever its number.
            if (r.value("actor", Json()) == "agent" && (doc != t.seen_doc || rev > t.seen_rev))
                agent = true;
        }
    // A negative seen_rev means nothing has been recorded yet: the existing history is taken as
    // seen, so a freshly opened project is not marked for old agent work.
    if (shown || t.seen_rev < 0) {
        t.seen_doc = doc;
        t.seen_rev = latest;
        t.agent_changed = false;
        return;
    }
    // Only sets the mark. It outlives later passes until the tab is shown.
    if (agent) t.agent_changed = true;
}

// Derives titles, labels, check marks and enabled states from current state, so it can be called
// at any time and as often as needed. A title with all its marks reads "● REC · AI 변경 · Song • ·
// 작업 중".
void WorkspaceWindow::sync_tabs() {
    if (!status_) return;
    for (const auto& t : entries_) {
        const int index = tabs_->indexOf(t->page);
        // An entry can exist without a tab for a moment, as in open_blank before addTab.
        if (index < 0) continue;
        const StateRecord& s = t->page->_state;
        QString title;
        // A bundle is named after its file and marked as an editing copy, even if the document has
        // a title. Otherwise the title comes first, then the folder name, then the text for a new
        // document.
        if (t->kind == QLatin1String("bundle") && t->source)
            title = talvenor::tr(QStringLiteral("{name} · 편집 사본"),
                                 {{QStringLiteral("name"), QFileInfo(*t->source).fileName()}})
                        .text();
        else if (!s.title.isEmpty())
            title = s.title;
        else if (t->source)
            title = QFileInfo(*t->source).fileName();
        else
            title = talvenor::tr(QStringLiteral("새 문서")).text();
        note_agent_changes(*t, s, tabs_->currentWidget() == t->page);
        if (t->agent_changed)
            title.prepend(talvenor::tr(QStringLiteral("AI 변경")).text() + QStringLiteral(" · "));
        if (has_work(*t)) title += QStringLiteral(" •");
        // The same mark in both languages, so a running recording reads alike everywhere.
        if (records(*t)) title.prepend(QStringLiteral("● REC · "));
        if (t->controller->working)
            title += QStringLiteral(" · ") + talvenor::tr(QStringLiteral("작업 중")).text();
        // Skips unchanged titles, as this runs five times a second and setting a text makes the
        // tab bar lay itself out again.
        if (tabs_->tabText(index) != title) tabs_->setTabText(index, title);
        QString tip = t->source.value_or(QString());
        if (s.sid) tip += QLatin1Char('\n') + *s.sid;
        // Folder names and session ids are data: never read as rich text.
        tabs_->setTabToolTip(index, safe_tip(tip));
    }
    if (MainWindow* page = active_page()) {
        status_->setText(page->status_text());
        // The window title reuses the finished tab text, recording and working marks included,
        // without the dot for unsaved work.
        QString title = tabs_->tabText(tabs_->currentIndex());
        title.remove(QStringLiteral(" •"));
        setWindowTitle(title + talvenor::tr(QStringLiteral(" — 탈베노르")).text());
    } else {
        status_->setText(talvenor::tr(QStringLiteral("문서를 닫고 있습니다.")).text());
    }
    tab_count_->setText(talvenor::tr(QStringLiteral("문서 {count}개"),
                                     {{QStringLiteral("count"), int(entries_.size())}})
                            .text());
    const Controller* active = active_controller();
    // Reflects the tab in sight only; work in other tabs shows in their titles.
    busy_->setVisible(active && active->working);
    // Repeats the update made on action changes, and also covers the case of no page or a closing
    // window, where the proxies must be off.
    for (auto& [name, proxy] : proxies_) {
        QAction* target = watched_page_ ? watched_page_->action(name) : nullptr;
        proxy->setEnabled(target && target->isEnabled() && !closing_window_);
    }
    for (QAction* a : creation_actions_) a->setEnabled(!closing_window_ && !shut_down_);
    const QString language = get_language();
    for (auto& [locale, a] : language_actions_) a->setChecked(locale == language);
    language_button_->setText(
        talvenor::tr(QStringLiteral("언어")).text() + QStringLiteral(" · ") +
        (language == QLatin1String("ko") ? QStringLiteral("한국어") : QStringLiteral("English")));
    QString theme = current_theme();
    // An unknown theme name is shown as paper, so one entry is always checked.
    if (theme != QLatin1String("graphite") && theme != QLatin1String("midnight"))
        theme = QStringLiteral("paper");
    for (auto& [id, a] : theme_actions_) a->setChecked(id == theme);
    // These Korean names are translation sources and go through tr below.
    const char* themeName = theme == QLatin1String("graphite")   ? "그래파이트"
                            : theme == QLatin1String("midnight") ? "미드나이트"
                                                                 : "페이퍼";
    theme_button_->setText(talvenor::tr(QStringLiteral("테마")).text() + QStringLiteral(" · ") +
                           talvenor::tr(QString::fromUtf8(themeName)).text());
}

// Bound texts are renewed first, then sync_tabs rebuilds the titles and button labels composed in
// code, which retranslate does not know.
void WorkspaceWindow::retranslate_workspace() {
    retranslate(this);
    sync_tabs();
}

}  // namespace talvenor
