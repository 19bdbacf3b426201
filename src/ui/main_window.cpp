// Construction of the document page: actions, menus, tool bar, panels.
#include "ui/main_window.h"

#include <QAction>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "shell/button_rows.h"
#include "shell/fitted_tabs.h"
#include "shell/flow_layout.h"
#include "shell/i18n_widgets.h"
#include "ui/ai_control_panel.h"
#include "ui/document_editor.h"
#include "ui/input_panel.h"
#include "ui/preview_view.h"
#include "ui/vector_canvas.h"

namespace talvenor {

namespace {
// Makes a wrapping label in plain text, so markup inside project data shows literally. With a
// source the label is bound and follows the language; with none, as for session_line_ and
// object_count_, it stays unbound and its text is left to whoever sets it later.
QLabel* muted(QWidget* parent, const QString& source = {}) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("mutedLabel"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (!source.isEmpty()) bind_text(label, source);
    return label;
}

// Unlike muted, this binds its source in every case and leaves wrapping off; build_preview_pane
// turns wrapping on for the canvas line.
QLabel* section(QWidget* parent, const QString& source) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("sectionTitle"));
    label->setTextFormat(Qt::PlainText);
    bind_text(label, source);
    return label;
}

// The first column is the source text, the second a marker that is only tested for null: non-null
// means the domain is disabled and gets the planned suffix. Position is the row index in
// domainList_, and the count 5 is repeated in the loops of build_sidebar and set_domain_texts, so
// a new entry has to change all three.
const char* const kDomainSources[5][2] = {{"2D · 벡터 / 이미지", nullptr},
                                          {"3D · 모델링 / CAD", "planned"},
                                          {"동영상", "planned"},
                                          {"음성 / 사운드", nullptr},
                                          {"연주 / 뮤직", nullptr}};
}  // namespace

// Qt shows a tooltip as rich text when the string looks like markup. Swapping the angle brackets
// for the similar single quotation marks keeps such a string literal: "a<b>" becomes "a‹b›", with
// its length unchanged.
QString safe_tip(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('<'), QChar(0x2039)).replace(QLatin1Char('>'), QChar(0x203A));
    return out;
}

// The build order matters. build_menus puts the actions into menus, and build_preview_pane makes
// four of them the default actions of its zoom buttons, so build_actions has to run before both.
MainWindow::MainWindow(QWidget* parent, const EditorFactory& editors)
    : QMainWindow(parent), editor_factory_(editors) {
    bind_text(this, QStringLiteral("탈베노르"), kSetWindowTitle);
    resize(1400, 900);
    setMinimumSize(980, 650);
    build_actions();
    build_menus();
    build_central();
    auto* bar = statusBar();
    statusLabel_ = new QLabel(bar);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setTextFormat(Qt::PlainText);
    bar->addWidget(statusLabel_, 1);
    busy_label_ = new QLabel(bar);
    busy_label_->setTextFormat(Qt::PlainText);
    bind_text(busy_label_, QStringLiteral("작업 중"));
    busy_indicator_ = new QProgressBar(bar);
    // Equal minimum and maximum put QProgressBar into its indeterminate mode, a moving bar without
    // a percentage.
    busy_indicator_->setRange(0, 0);
    busy_indicator_->setFixedWidth(100);
    busy_indicator_->setTextVisible(false);
    bind_text(busy_indicator_, QStringLiteral("작업 진행 중"), kSetAccessibleName);
    // Permanent widgets sit at the right end of the status bar and are not covered by temporary
    // messages, while statusLabel_ takes the remaining width through its stretch of 1.
    bar->addPermanentWidget(busy_label_);
    bar->addPermanentWidget(busy_indicator_);
    busy_label_->hide();
    busy_indicator_->hide();
    // Applied only after the panels and the status bar exist, so the page starts through the same
    // set_state call that retranslate_ui uses later.
    set_state(StateRecord{});
    // Subscribed last, because retranslate_ui reaches into the tabs, the domain rows and the state
    // set up above.
    unsubscribe_ = subscribe_language([this](const QString&) { retranslate_ui(); }, this);
}

// The language callback captures this, so the subscription is ended here, before the members and
// child widgets it reaches are destroyed.
MainWindow::~MainWindow() {
    if (unsubscribe_) unsubscribe_();
}

// Each action becomes a direct child of the window with an object name. action() finds it by that
// name, and the loop at the end of this method collects it by that parentage, so an action with
// another parent would be missed by both.
void MainWindow::build_actions() {
    // Fills the member through the reference and also returns the pointer, so a shortcut can be
    // chained onto the call. The text is bound rather than set, which lets retranslate_ui refresh
    // it.
    auto make = [this](QAction*& member, const char* name, const QString& source) {
        member = new QAction(this);
        member->setObjectName(QString::fromLatin1(name));
        bind_text(member, source);
        return member;
    };
    auto* style = this->style();
    make(_new, "actionNew", QStringLiteral("새 프로젝트"))->setShortcut(QKeySequence::New);
    _new->setIcon(style->standardIcon(QStyle::SP_FileIcon));
    connect(_new, &QAction::triggered, this, &MainWindow::new_requested);
    make(_open, "actionOpen", QStringLiteral("열기"))->setShortcut(QKeySequence::Open);
    _open->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
    connect(_open, &QAction::triggered, this, &MainWindow::open_requested);
    make(_save, "actionSaveBundle", QStringLiteral("번들 저장"))->setShortcut(QKeySequence::Save);
    _save->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
    connect(_save, &QAction::triggered, this, &MainWindow::save_requested);
    // Each entry holds the address of a member that is still to be filled, because the loop below
    // creates the action. The last column is the format string that export_requested carries to
    // its listeners.
    const struct {
        QAction** member;
        const char* name;
        const char* source;
        const char* format;
    } exports[] = {
        {&_export_png, "actionExportPng", "PNG 내보내기", "png"},
        {&_export_svg, "actionExportSvg", "SVG 내보내기", "svg"},
        {&export_indexed_, "actionExportIndexedPng", "인덱스 PNG 내보내기", "indexed_png"},
        {&_export_pixel, "actionExportPixel", "도트 원본 내보내기", "pixel"},
        {&_export_sheet, "actionExportSheet", "스프라이트시트 내보내기", "spritesheet"},
        {&_export_midi, "actionExportMidi", "MIDI 내보내기", "midi"},
        {&_export_music, "actionExportMusic", "음악 원본 내보내기", "music"},
        {&_export_wav, "actionExportWav", "WAV 내보내기", "wav"}};
    for (const auto& e : exports) {
        make(*e.member, e.name, QString::fromUtf8(e.source));
        // The lambda keeps its own QString, since the table and the loop's reference into it are
        // gone by the time the action is triggered.
        const QString format = QString::fromLatin1(e.format);
        connect(*e.member, &QAction::triggered, this,
                [this, format] { Q_EMIT export_requested(format); });
    }
    make(_refresh, "actionRefresh", QStringLiteral("새로고침"))->setShortcut(Qt::Key_F5);
    _refresh->setIcon(style->standardIcon(QStyle::SP_BrowserReload));
    connect(_refresh, &QAction::triggered, this, &MainWindow::refresh_requested);
    make(_zoom_in, "actionZoomIn", QStringLiteral("확대"))->setShortcut(QKeySequence::ZoomIn);
    // The numbers passed to zoom_target_call are 0 for zooming in, 1 for zooming out, 2 for
    // fitting and 3 for actual size; the target is chosen when the action fires, not here.
    connect(_zoom_in, &QAction::triggered, this, [this] { zoom_target_call(0); });
    make(_zoom_out, "actionZoomOut", QStringLiteral("축소"))->setShortcut(QKeySequence::ZoomOut);
    connect(_zoom_out, &QAction::triggered, this, [this] { zoom_target_call(1); });
    make(_fit, "actionFit", QStringLiteral("화면에 맞춤"))
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+0")));
    connect(_fit, &QAction::triggered, this, [this] { zoom_target_call(2); });
    // Made without the helper because "100%" reads the same in every language and needs no
    // binding. The parent and object name are still set, so action() and the loop below find it
    // like the others.
    _actual = new QAction(QStringLiteral("100%"), this);
    _actual->setObjectName(QStringLiteral("actionActualSize"));
    _actual->setShortcut(QKeySequence(QStringLiteral("Ctrl+1")));
    connect(_actual, &QAction::triggered, this, [this] { zoom_target_call(3); });
    make(_apply_action, "actionApplyEdit", QStringLiteral("변경 적용"))
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    connect(_apply_action, &QAction::triggered, this, &MainWindow::_submit_edit);
    make(_undo, "actionUndo", QStringLiteral("내 최근 변경 취소"))->setShortcut(QKeySequence::Undo);
    connect(_undo, &QAction::triggered, this,
            [this] { Q_EMIT history_requested(QStringLiteral("undo")); });
    make(_redo, "actionRedo", QStringLiteral("내 변경 다시 실행"))->setShortcut(QKeySequence::Redo);
    connect(_redo, &QAction::triggered, this,
            [this] { Q_EMIT history_requested(QStringLiteral("redo")); });
    make(_close, "actionClose", QStringLiteral("닫기"))->setShortcut(QKeySequence::Close);
    connect(_close, &QAction::triggered, this, &QWidget::close);
    make(_install_engine, "actionInstallEngine", QStringLiteral("제작 엔진 설치"));
    connect(_install_engine, &QAction::triggered, this, &MainWindow::engine_install_requested);
    make(_choose_engine, "actionChooseEngine", QStringLiteral("기존 제작 엔진 선택"));
    connect(_choose_engine, &QAction::triggered, this, &MainWindow::engine_choose_requested);
    // Shortcuts work while the page is embedded or stands alone.
    for (QAction* a : findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) addAction(a);
}

// Menus and tool bar share the same QAction objects, so enabling or renaming an action once shows
// in both places. Titles start empty and are bound straight after, which gives them their text and
// keeps them following the language. _apply_action is put in no menu here, so its Ctrl+Return
// shortcut depends on the addAction loop in build_actions.
void MainWindow::build_menus() {
    auto* bar = menuBar();
    auto* edit = bar->addMenu(QString());
    bind_text(edit, QStringLiteral("편집"), kSetTitle);
    edit->addActions({_undo, _redo});
    auto* file = bar->addMenu(QString());
    bind_text(file, QStringLiteral("파일"), kSetTitle);
    file->addActions({_new, _open});
    file->addSeparator();
    file->addActions({_save, _export_png, _export_svg, export_indexed_, _export_pixel,
                      _export_sheet, _export_midi, _export_music, _export_wav});
    file->addSeparator();
    file->addAction(_close);
    auto* view = bar->addMenu(QString());
    bind_text(view, QStringLiteral("보기"), kSetTitle);
    view->addActions({_zoom_in, _zoom_out, _fit, _actual});
    view->addSeparator();
    view->addAction(_refresh);
    auto* tools = bar->addMenu(QString());
    bind_text(tools, QStringLiteral("도구"), kSetTitle);
    tools->addActions({_install_engine, _choose_engine});

    auto* toolbar = addToolBar(QString());
    bind_text(toolbar, QStringLiteral("프로젝트 작업"), kSetWindowTitle);
    toolbar->setObjectName(QStringLiteral("projectToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->addActions({_new, _open});
    toolbar->addSeparator();
    // Only two of the eight exports get a tool bar button; the file menu lists all of them.
    toolbar->addActions({_save, _export_png, _export_svg});
    toolbar->addSeparator();
    toolbar->addAction(_refresh);
    toolbar->addSeparator();
    toolbar->addActions({_undo, _redo});
}

// Stacks the error banner, the AI control panel and the three-pane splitter from top to bottom.
// Only the splitter has a stretch factor, so it takes the spare height, and the banner takes no
// room while it is hidden.
void MainWindow::build_central() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("workspace"));
    auto* layout = new QVBoxLayout(central);
    central_layout_ = layout;
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);

    errorBanner_ = new QFrame(central);
    errorBanner_->setObjectName(QStringLiteral("errorBanner"));
    auto* errorLayout = new QHBoxLayout(errorBanner_);
    errorMessage_ = new QLabel(errorBanner_);
    errorMessage_->setObjectName(QStringLiteral("errorMessage"));
    errorMessage_->setTextFormat(Qt::PlainText);
    errorMessage_->setWordWrap(true);
    // Selectable by mouse and keyboard, so an error text can be copied out of the banner.
    errorMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    bind_text(errorMessage_, QStringLiteral("작업 오류"), kSetAccessibleName);
    auto* dismiss = new QPushButton(errorBanner_);
    dismiss->setObjectName(QStringLiteral("dismissErrorButton"));
    bind_text(dismiss, QStringLiteral("닫기"));
    // A second binding on the same button, for another property: the visible text stays short
    // while assistive tools get the full phrase. Both are refreshed by retranslate_ui.
    bind_text(dismiss, QStringLiteral("오류 메시지 닫기"), kSetAccessibleName);
    connect(dismiss, &QPushButton::clicked, errorBanner_, &QWidget::hide);
    errorLayout->addWidget(errorMessage_, 1);
    errorLayout->addWidget(dismiss, 0, Qt::AlignTop);
    errorBanner_->hide();
    layout->addWidget(errorBanner_);

    _ai_control = new AiControlPanel(central);
    connect(_ai_control, &AiControlPanel::requested, this, &MainWindow::ai_control_requested);
    connect(_ai_control, &AiControlPanel::connect_requested, this,
            &MainWindow::connect_client_requested);
    connect(_ai_control, &AiControlPanel::query_requested, this,
            &MainWindow::ai_control_query_requested);
    connect(_ai_control, &AiControlPanel::retry_requested, this,
            &MainWindow::ai_control_retry_requested);
    connect(_ai_control, &AiControlPanel::resolve_requested, this,
            &MainWindow::ai_control_resolve_requested);
    layout->addWidget(_ai_control);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    // Dragging a handle stops at a pane's minimum width instead of folding it away. The minimums
    // of 180, 300 and 300 plus two handles of 6 come to 792, which fits the 956 left of the
    // smallest window width after the layout's margins.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(6);
    sidebar_ = build_sidebar();
    // Replaces the name "panel" given inside build_sidebar, so a lookup or style rule by object
    // name has to use "sidebarPanel" for this pane.
    sidebar_->setObjectName(QStringLiteral("sidebarPanel"));
    splitter->addWidget(sidebar_);
    splitter->addWidget(build_preview_pane());
    splitter->addWidget(build_inspector());
    // With factors 0, 1 and 0 the side panes keep their width when the window is resized, and the
    // preview absorbs the difference.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 0);
    // These act as proportions: they add up to 1350, and QSplitter spreads any difference from its
    // real width over the panes by relative size.
    splitter->setSizes({230, 760, 360});
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
}

// The frame is created without a parent; the splitter takes ownership when build_central adds it.
// The same holds for the preview pane and the inspector.
QWidget* MainWindow::build_sidebar() {
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("panel"));
    panel->setMinimumWidth(180);
    panel->setMaximumWidth(400);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(section(panel, QStringLiteral("프로젝트")));
    projectTitle_ = new QLabel(panel);
    projectTitle_->setObjectName(QStringLiteral("projectTitle"));
    projectTitle_->setWordWrap(true);
    projectTitle_->setTextFormat(Qt::PlainText);
    layout->addWidget(projectTitle_);
    projectRoot_ = new QLineEdit(panel);
    projectRoot_->setObjectName(QStringLiteral("projectRoot"));
    projectRoot_->setReadOnly(true);
    bind_text(projectRoot_, QStringLiteral("프로젝트 경로"), kSetAccessibleName);
    bind_text(projectRoot_, QStringLiteral("프로젝트를 열면 경로가 표시됩니다"),
              kSetPlaceholderText);
    layout->addWidget(projectRoot_);
    session_line_ = muted(panel);
    session_line_->setAccessibleName(QStringLiteral("session"));
    layout->addWidget(session_line_);
    layout->addSpacing(10);
    layout->addWidget(section(panel, QStringLiteral("도구 분야")));
    domainList_ = new ButtonRows(panel);
    domainList_->setObjectName(QStringLiteral("domainList"));
    bind_text(domainList_, QStringLiteral("도구 분야 · 2D·음악·사운드"), kSetAccessibleName);
    domainList_->setMaximumHeight(204);
    // Rows are added without text here and filled by set_domain_texts, which fetches them by
    // index, so all five must be in the list before it runs. The rows marked as planned, 3D and
    // video, are disabled.
    for (int i = 0; i < 5; ++i) {
        auto* row = new ButtonRow;
        domainList_->addItem(row);
        if (kDomainSources[i][1]) row->setEnabled(false);
    }
    set_domain_texts();
    domainList_->setCurrentRow(0);
    layout->addWidget(domainList_);
    layout->addSpacing(10);
    layout->addWidget(section(panel, QStringLiteral("작업 이력")));
    history_hint_ = muted(panel, QStringLiteral("프로젝트를 열면 저장된 이력이 표시됩니다."));
    layout->addWidget(history_hint_);
    revisionList_ = new ButtonRows(panel);
    revisionList_->setObjectName(QStringLiteral("revisionList"));
    bind_text(revisionList_, QStringLiteral("작업 이력"), kSetAccessibleName);
    // The signal also carries the previous row, which the handler does not need. It may fire with
    // a null row when the list loses its current one, as with any current-item notification.
    connect(revisionList_, &ButtonRows::currentItemChanged, this,
            [this](ButtonRow* c, ButtonRow*) { on_history_current(c); });
    layout->addWidget(revisionList_, 1);
    return panel;
}

// Builds each text from its source instead of extending what the row shows, so running it again on
// a language change does not pile up the planned suffix. Called once from build_sidebar and again
// from retranslate_ui, because these composed texts are not bound.
void MainWindow::set_domain_texts() {
    for (int i = 0; i < 5; ++i) {
        ButtonRow* row = domainList_->item(i);
        QString text = talvenor::tr(QString::fromUtf8(kDomainSources[i][0])).text();
        if (kDomainSources[i][1]) {
            text += talvenor::tr(QStringLiteral("  ·  계획")).text();
            // The row's own setToolTip takes a column number first and hides the base class
            // version; the qualified call reaches the plain button tooltip.
            row->QPushButton::setToolTip(
                talvenor::tr(
                    QStringLiteral(
                        "계획 중인 분야입니다. 현재 앱에서는 2D 작업을 사용할 수 있습니다."))
                    .text());
        }
        row->setText(text);
    }
}

// Builds the zoom header, then a stack of five pages: the canvas, the empty state and the three
// editors. The canvas and editors must exist before their signals are connected, and the stack
// before the handler that shows or hides the hint and canvas tools by the current page.
QWidget* MainWindow::build_preview_pane() {
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("panel"));
    panel->setMinimumWidth(300);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(10, 10, 10, 10);
    // The canvas line gets a row of its own: at the narrowest window the
    // geometry, revision and four zoom buttons do not fit on one line.
    canvas_line_ = section(panel, QStringLiteral("캔버스"));
    canvas_line_->setWordWrap(true);
    layout->addWidget(canvas_line_);
    // The mode and zoom controls wrap onto a second line in a narrow pane.
    auto* header = new FlowLayout;
    header->set_right_aligned(true);
    zoom_label_ = muted(panel);
    zoom_label_->setWordWrap(false);
    // A placeholder until the first zoom_changed arrives from the preview.
    zoom_label_->setText(QStringLiteral("—"));
    zoom_label_->setAccessibleName(QStringLiteral("zoom"));
    header->addWidget(zoom_label_);
    // A null label means the button shows its action's own text; the two with a label show a short
    // sign instead.
    const struct {
        QAction* action;
        const char* label;
    } buttons[] = {{_zoom_out, "\u2212"}, {_zoom_in, "+"}, {_actual, nullptr}, {_fit, nullptr}};
    for (const auto& b : buttons) {
        auto* button = new QToolButton(panel);
        button->setDefaultAction(b.action);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        if (b.label) {
            // The action's own text would replace the short label on every change.
            button->setText(QString::fromUtf8(b.label));
            // b is captured by value, since the array is local to this method. The button is the
            // context object, so the connection ends with it.
            connect(b.action, &QAction::changed, button,
                    [button, b] { button->setText(QString::fromUtf8(b.label)); });
        }
        header->addWidget(button);
    }
    layout->addLayout(header);

    stack_ = new QStackedWidget(panel);
    stack_->setObjectName(QStringLiteral("previewStack"));
    _canvas = new VectorCanvas(stack_);
    // Both members point at one widget: _preview is used for zooming and paging. Replacing the
    // canvas means updating both.
    _preview = _canvas;
    // Turns the scale factor into a rounded percentage, so 1.25 shows as 125%. Only the preview
    // feeds this label here; the editors are not connected to it.
    connect(_preview, &PreviewView::zoom_changed, this, [this](double zoom) {
        zoom_label_->setText(QString::number(qRound(zoom * 100)) + QLatin1Char('%'));
    });
    emptyState_ = new QWidget(stack_);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    emptyLayout->addStretch(1);
    emptyTitle_ = new QLabel(emptyState_);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setWordWrap(true);
    emptyTitle_->setTextFormat(Qt::PlainText);
    emptyBody_ = new QLabel(emptyState_);
    emptyBody_->setObjectName(QStringLiteral("emptyBody"));
    emptyBody_->setAlignment(Qt::AlignCenter);
    emptyBody_->setWordWrap(true);
    emptyBody_->setTextFormat(Qt::PlainText);
    emptyLayout->addWidget(emptyTitle_);
    emptyLayout->addWidget(emptyBody_);
    emptyLayout->addSpacing(12);
    auto* buttons2 = new QHBoxLayout;
    buttons2->addStretch(1);
    empty_new_ = new QPushButton(emptyState_);
    empty_new_->setObjectName(QStringLiteral("primaryButton"));
    bind_text(empty_new_, QStringLiteral("새 프로젝트"));
    connect(empty_new_, &QPushButton::clicked, this, &MainWindow::new_requested);
    empty_open_ = new QPushButton(emptyState_);
    empty_open_->setObjectName(QStringLiteral("openProjectButton"));
    bind_text(empty_open_, QStringLiteral("프로젝트 열기"));
    connect(empty_open_, &QPushButton::clicked, this, &MainWindow::open_requested);
    buttons2->addWidget(empty_new_);
    buttons2->addWidget(empty_open_);
    buttons2->addStretch(1);
    emptyLayout->addLayout(buttons2);
    emptyLayout->addStretch(1);
    // Asks the factory first and falls back to a placeholder when there is no factory or it
    // returns null. The three editor members are therefore set in every case, and the connections
    // below need no null check. The mode strings must match the ones editor_for compares.
    const auto make = [this](const char* mode, const char* title) -> DocumentEditor* {
        const QString m = QString::fromLatin1(mode);
        if (editor_factory_)
            if (DocumentEditor* e = editor_factory_(m, stack_)) return e;
        return new PlaceholderEditor(m, QString::fromUtf8(title), stack_);
    };
    _pixel_editor = make("pixel", "2D · 도트");
    _music_editor = make("music", "연주 · 뮤직");
    _audio_editor = make("audio", "음성 · 사운드");
    // A stacked widget makes its first page current, so the preview is the page in front until
    // something switches it.
    stack_->addWidget(_preview);
    stack_->addWidget(emptyState_);
    stack_->addWidget(_pixel_editor);
    stack_->addWidget(_music_editor);
    stack_->addWidget(_audio_editor);
    canvas_tools_ = build_canvas_tools(panel);
    layout->addWidget(canvas_tools_);
    layout->addWidget(stack_, 1);
    preview_hint_ = muted(
        panel, QStringLiteral("드래그: 이동  ·  Ctrl/⌘ + 휠: 확대  ·  화면에 맞춤: Ctrl/⌘ + 0"));
    preview_hint_->setObjectName(QStringLiteral("previewHint"));
    layout->addWidget(preview_hint_);
    // The hint speaks of the preview's gestures; the kinds' editors carry
    // their own hint lines, and a second, wrong one would mislead.
    connect(stack_, &QStackedWidget::currentChanged, preview_hint_, [this] {
        QWidget* shown = stack_->currentWidget();
        // The empty state keeps the gesture hint but not the canvas tools, while the editors get
        // neither. The test compares widgets, not indices, so reordering the pages does not affect
        // it.
        preview_hint_->setVisible(shown == _preview || shown == emptyState_);
        canvas_tools_->setVisible(shown == _preview);
    });

    connect(_pixel_editor, &DocumentEditor::edit_requested, this,
            &MainWindow::pixel_edit_requested);
    connect(_music_editor, &DocumentEditor::edit_requested, this,
            &MainWindow::music_edit_requested);
    connect(_audio_editor, &DocumentEditor::edit_requested, this,
            &MainWindow::audio_edit_requested);
    // Each editor has its own edit signal above, but undo and redo from all three join the
    // window's own actions in history_requested. A change of draft runs _update_actions.
    for (DocumentEditor* e : {_pixel_editor, _music_editor, _audio_editor}) {
        connect(e, &DocumentEditor::undo_requested, this,
                [this] { Q_EMIT history_requested(QStringLiteral("undo")); });
        connect(e, &DocumentEditor::redo_requested, this,
                [this] { Q_EMIT history_requested(QStringLiteral("redo")); });
        connect(e, &DocumentEditor::draft_changed, this, &MainWindow::_update_actions);
    }
    return panel;
}

// Puts the read-only reason, the conflict banner and the recovery button above the tabs, so they
// stay in view whichever tab is open. The tabs are added in the fixed order objects, findings,
// inputs, recordings, and set_inspector_tab_titles addresses them by that position.
QWidget* MainWindow::build_inspector() {
    auto* panel = new QFrame;
    inspector_ = panel;
    panel->setObjectName(QStringLiteral("panel"));
    panel->setMinimumWidth(300);
    panel->setMaximumWidth(620);
    auto* layout = new QVBoxLayout(panel);
    inspector_layout_ = layout;
    layout->setContentsMargins(12, 12, 12, 12);
    readOnlyReason_ = new QLabel(panel);
    readOnlyReason_->setObjectName(QStringLiteral("readOnlyReason"));
    readOnlyReason_->setWordWrap(true);
    readOnlyReason_->setTextFormat(Qt::PlainText);
    layout->addWidget(readOnlyReason_);

    _conflict_banner = new QFrame(panel);
    _conflict_banner->setObjectName(QStringLiteral("conflictBanner"));
    auto* bannerLayout = new QVBoxLayout(_conflict_banner);
    conflict_message_ = new QLabel(_conflict_banner);
    conflict_message_->setObjectName(QStringLiteral("conflictMessage"));
    conflict_message_->setWordWrap(true);
    conflict_message_->setTextFormat(Qt::PlainText);
    bind_text(conflict_message_, QStringLiteral("편집 충돌과 결과 확인"), kSetAccessibleName);
    conflict_message_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    // Row buttons wrap their long recovery texts instead of clipping them.
    auto* reloadRow = new ButtonRow;
    // Used here as a plain push button outside a list, so a click must not leave it in a checked
    // state.
    reloadRow->setCheckable(false);
    reload_button_ = reloadRow;
    reload_button_->setParent(_conflict_banner);
    reload_button_->setObjectName(QStringLiteral("reloadDraftButton"));
    bind_text(reload_button_, QStringLiteral("초안 버리고 최신 내용 읽기"));
    connect(reload_button_, &QPushButton::clicked, this, &MainWindow::reload_draft);
    auto* retryRow = new ButtonRow;
    retryRow->setCheckable(false);
    retry_button_ = retryRow;
    retry_button_->setParent(_conflict_banner);
    retry_button_->setObjectName(QStringLiteral("retryRequestButton"));
    bind_text(retry_button_, QStringLiteral("같은 요청 결과 다시 확인"));
    connect(retry_button_, &QPushButton::clicked, this, &MainWindow::retry_requested);
    bannerLayout->addWidget(conflict_message_);
    bannerLayout->addWidget(reload_button_);
    bannerLayout->addWidget(retry_button_);
    _conflict_banner->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    _conflict_banner->hide();
    layout->addWidget(_conflict_banner);

    recovery_button_ = new QPushButton(panel);
    recovery_button_->setObjectName(QStringLiteral("recoveryButton"));
    bind_text(recovery_button_, QStringLiteral("보관된 초안과 회수 사본 보기"));
    connect(recovery_button_, &QPushButton::clicked, this, &MainWindow::show_draft_backup);
    recovery_button_->hide();
    layout->addWidget(recovery_button_);

    // The four titles are wider than the inspector; behind scroll arrows the
    // later tabs could not be seen at all, so the long titles shorten instead.
    inspector_tabs_ = new FittedTabWidget(panel);
    inspector_tabs_->setObjectName(QStringLiteral("inspectorTabs"));
    auto* objects = new QWidget;
    auto* objLayout = new QVBoxLayout(objects);
    object_count_ = muted(objects);
    object_count_->setAccessibleName(QStringLiteral("objectCount"));
    objLayout->addWidget(object_count_);
    objectTree_ = new ButtonRows(objects);
    objectTree_->setObjectName(QStringLiteral("objectTree"));
    bind_text(objectTree_, QStringLiteral("객체와 레이어"), kSetAccessibleName);
    connect(objectTree_, &ButtonRows::currentItemChanged, this,
            [this](ButtonRow* c, ButtonRow*) { on_object_current(c); });
    // Keep a few rows in sight even when the recovery box takes the panel's top.
    objectTree_->setMinimumHeight(116);
    objLayout->addWidget(objectTree_, 1);
    auto* form = new QFormLayout;
    // Some platform styles keep form fields at their size hint by default; this lets them fill the
    // inspector's width on every platform.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    selectedId_ = new QLineEdit(objects);
    selectedId_->setObjectName(QStringLiteral("selectedId"));
    selectedId_->setReadOnly(true);
    bind_text(selectedId_, QStringLiteral("선택한 객체 ID"), kSetAccessibleName);
    textEditor_ = new QPlainTextEdit(objects);
    textEditor_->setObjectName(QStringLiteral("textEditor"));
    // Tab moves on to the next field instead of being inserted, so keyboard users can leave the
    // editor.
    textEditor_->setTabChangesFocus(true);
    textEditor_->setMinimumHeight(74);
    textEditor_->setMaximumHeight(122);
    bind_text(textEditor_, QStringLiteral("선택한 객체의 문구"), kSetAccessibleName);
    fillEditor_ = new QLineEdit(objects);
    fillEditor_->setObjectName(QStringLiteral("fillEditor"));
    bind_text(fillEditor_, QStringLiteral("선택한 객체의 칠 색상"), kSetAccessibleName);
    bind_text(fillEditor_, QStringLiteral("#172a31 또는 none"), kSetPlaceholderText);
    auto* idLabel = new QLabel(objects);
    bind_text(idLabel, QStringLiteral("선택 ID"));
    auto* textLabel = new QLabel(objects);
    bind_text(textLabel, QStringLiteral("문구"));
    auto* fillLabel = new QLabel(objects);
    bind_text(fillLabel, QStringLiteral("칠"));
    form->addRow(idLabel, selectedId_);
    form->addRow(textLabel, textEditor_);
    form->addRow(fillLabel, fillEditor_);
    object_form_ = new QWidget(objects);
    object_form_->setObjectName(QStringLiteral("objectForm"));
    auto* formLayout = new QVBoxLayout(object_form_);
    formLayout->setContentsMargins(0, 0, 0, 0);
    // The fields were created as children of objects; adding their layout here moves them under
    // object_form_. Hiding or disabling that one widget then covers the fields, the apply button
    // and the hint together.
    formLayout->addLayout(form);
    objLayout->addWidget(object_form_);
    // textChanged fires for text set by code as well as for typing, in both editors, so filling
    // the form from a selection also reaches on_form_changed.
    connect(textEditor_, &QPlainTextEdit::textChanged, this, &MainWindow::on_form_changed);
    connect(fillEditor_, &QLineEdit::textChanged, this, &MainWindow::on_form_changed);
    applyEditButton_ = new QPushButton(objects);
    applyEditButton_->setObjectName(QStringLiteral("applyEditButton"));
    bind_text(applyEditButton_, QStringLiteral("변경 적용"));
    connect(applyEditButton_, &QPushButton::clicked, this, &MainWindow::_submit_edit);
    formLayout->addWidget(applyEditButton_);
    edit_hint_ = muted(objects, QStringLiteral("객체를 선택하면 문구와 칠을 수정할 수 있습니다."));
    edit_hint_->setAccessibleName(QStringLiteral("editHint"));
    formLayout->addWidget(edit_hint_);
    // At the window's smallest size the form and its apply button would fall
    // off the bottom; the tab scrolls instead of clipping them.
    auto* objectsScroll = new QScrollArea;
    objectsScroll->setObjectName(QStringLiteral("objectsScroll"));
    // Lets the content grow with the tab when there is room; scrolling starts only below its
    // minimum height. With the horizontal bar switched off, the content has to fit the width of
    // the inspector.
    objectsScroll->setWidgetResizable(true);
    objectsScroll->setFrameShape(QFrame::NoFrame);
    objectsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    objectsScroll->setWidget(objects);
    inspector_tabs_->addTab(objectsScroll, QString());

    findingsTree_ = new ButtonRows;
    findingsTree_->setObjectName(QStringLiteral("findingsTree"));
    bind_text(findingsTree_, QStringLiteral("검사 결과"), kSetAccessibleName);
    connect(findingsTree_, &ButtonRows::itemActivated, this,
            [this](ButtonRow* r, int) { on_finding_activated(r); });
    inspector_tabs_->addTab(findingsTree_, QString());

    _input_panel = new InputPanel;
    _input_panel->setObjectName(QStringLiteral("inputPanel"));
    // Three of the panel's signals are passed on here. preview_requested is not among them, so its
    // listener has to connect to _input_panel directly.
    connect(_input_panel, &InputPanel::import_requested, this, &MainWindow::image_import_requested);
    connect(_input_panel, &InputPanel::context_requested, this,
            &MainWindow::context_select_requested);
    connect(_input_panel, &InputPanel::error, this, &MainWindow::show_error);
    inspector_tabs_->addTab(_input_panel, QString());
    // The controller replaces this with the recordings panel.
    QLabel* recordingNote =
        muted(nullptr, QStringLiteral("기록과 동영상 내보내기는 다음 업데이트에서 제공됩니다."));
    recordingNote->setAlignment(Qt::AlignCenter);
    recording_placeholder_ = recordingNote;
    // A replacement has to go in at index 3 again, because set_inspector_tab_titles writes the
    // recordings title to that position.
    inspector_tabs_->addTab(recording_placeholder_, QString());
    // Needs all four tabs in place, as it sets titles by index; until then they are empty.
    set_inspector_tab_titles();
    layout->addWidget(inspector_tabs_, 1);
    return panel;
}

// Writes titles for tabs 0, 2 and 3, so the indices must follow the addTab order in
// build_inspector; tab 1, the findings, gets no title from this method. Tab titles are not bound,
// which is why retranslate_ui calls this again.
void MainWindow::set_inspector_tab_titles() {
    inspector_tabs_->set_tab_title(0, talvenor::tr(QStringLiteral("객체 · 레이어")).text());
    inspector_tabs_->set_tab_title(2, talvenor::tr(QStringLiteral("입력 · AI 문맥")).text());
    inspector_tabs_->set_tab_title(3, talvenor::tr(QStringLiteral("기록 · 동영상")).text());
}

// Sends a zoom command to the editor of the current mode, or to the preview when the mode has
// none: with mode "pixel", 0 calls zoom_by(1.25) on the pixel editor. The factors 1.25 and 0.8 are
// reciprocal, so one step in and one step out cancel. Any number other than 0, 1 or 2 means actual
// size.
void MainWindow::zoom_target_call(int which) {
    const QString& mode = _state.mode;
    DocumentEditor* editor = editor_for(mode);
    if (editor) {
        if (which == 0)
            editor->zoom_by(1.25);
        else if (which == 1)
            editor->zoom_by(0.8);
        else if (which == 2)
            editor->fit_canvas();
        else
            editor->actual_size();
        return;
    }
    if (which == 0)
        _preview->zoom_by(1.25);
    else if (which == 1)
        _preview->zoom_by(0.8);
    else if (which == 2)
        _preview->fit_canvas();
    else
        _preview->actual_size();
}

// Returns null for every other mode, including an empty one; zoom_target_call reads that as the
// preview being the target.
DocumentEditor* MainWindow::editor_for(const QString& mode) const {
    if (mode == QLatin1String("pixel")) return _pixel_editor;
    if (mode == QLatin1String("music")) return _music_editor;
    if (mode == QLatin1String("audio")) return _audio_editor;
    return nullptr;
}

// Returns null for an unknown name. Only direct children are searched, which matches the parent
// given to the actions in build_actions.
QAction* MainWindow::action(const QString& object_name) const {
    return findChild<QAction*>(object_name, Qt::FindDirectChildrenOnly);
}

QString MainWindow::status_text() const {
    return statusLabel_->text();
}

// Refreshes the bound texts first, then redoes what is composed by hand: tab titles, domain rows
// and everything set_state derives from the record. Status, error and conflict are kept as content
// rather than as displayed strings, so they can be rendered again in the new language.
void MainWindow::retranslate_ui() {
    // Taken before set_state and put back after it, so the current message survives whatever
    // set_state does to the status line.
    const auto status = status_content_;
    retranslate(this);
    finding_rows_.reset();
    set_inspector_tab_titles();
    set_domain_texts();
    // A copy, so the argument does not alias _state while set_state is working.
    const StateRecord current = _state;
    set_state(current);
    if (status) set_status(*status);
    if (error_content_) render_error();
    if (conflict_content_) conflict_message_->setText(conflict_content_->render());
}

}  // namespace talvenor
