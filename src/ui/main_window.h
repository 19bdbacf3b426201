// The page of one document tab: history on the left, the canvas or the kind's
// editor in the middle, objects, the edit form and findings on the right. It
// never touches files or the writer: it renders the state record its
// controller hands it, keeps the user's unapplied drafts, and turns every user
// request into a signal that the controller acts on.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <map>
#include <optional>

#include "base/json.h"
#include "shell/i18n.h"
#include "store/state_record.h"

class QAction;
class QBoxLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QWidget;

namespace talvenor {

class ButtonRow;
class ButtonRows;
class DocumentEditor;
class FittedTabWidget;
class PreviewView;
class VectorCanvas;
class AiControlPanel;
class InputPanel;

// (project root, session id, document id, object id)
using DraftKey = std::array<QString, 4>;

struct RememberedDraft {
    Json item;
    QString text;
    QString fill;
    Json context;  // null when none
    QString request_id;
    int cursor = 0;
    int anchor = 0;
    int fill_cursor = 0;
    bool conflicted = false;
    LocalizedText message;
};

// Signature of what a bundle save covers: (sid, doc id, rev, context rev, asset ids).
struct DocumentSignature {
    QString sid;
    QString doc;
    Json rev;
    Json context_rev;
    Json asset_ids;
    bool operator==(const DocumentSignature&) const = default;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Makes the editor of a mode ("pixel", "music", "audio") as a child of the
    // given parent; null keeps the placeholder that says the editor is coming.
    using EditorFactory = std::function<DocumentEditor*(const QString& mode, QWidget* parent)>;

    explicit MainWindow(QWidget* parent = nullptr, const EditorFactory& editors = {});
    ~MainWindow() override;

    // Presentation (state, busy, messages).
    void set_state(const StateRecord& state);
    void set_busy(bool busy);
    // The project-and-history panel and the inspector, shown or collapsed.
    void set_panels_wanted(bool sidebar, bool inspector);
    QWidget* inspector_panel() const { return inspector_; }
    void show_error(const LocalizedText& message);
    void set_status(const LocalizedText& message);
    void _update_actions();
    void _update_ai_control();

    // Drafts and conflicts.
    void show_conflict(const LocalizedText& message, bool uncertain = false);
    void complete_mutation(const std::optional<DraftKey>& draft_key);
    // The writer answered the request that was in doubt (success, conflict or
    // error): the page unlocks and every draft stays where it was.
    void end_uncertainty();
    void accept_edit();
    void reload_draft();
    void show_draft_backup();
    bool has_unapplied_drafts() const;
    // The recordings tab's panel is made above the page; whoever makes it
    // installs it here, with how to tell whether it holds an unregistered prompt.
    void set_recording_panel(QWidget* panel, std::function<bool()> has_unsubmitted_prompt);
    std::optional<DocumentSignature> document_signature() const;
    bool has_unsaved_document() const;
    void mark_saved(const std::optional<DocumentSignature>& signature = std::nullopt);

    void retranslate_ui();

    // The editor of a mode ("pixel", "music", "audio"), or null.
    DocumentEditor* editor_for(const QString& mode) const;
    QAction* action(const QString& object_name) const;
    QString status_text() const;

    // Members the controller and the workspace read or write directly.
    StateRecord _state;
    bool _busy = false;
    bool _draft_dirty = false;
    bool _conflicted = false;
    bool _uncertain = false;
    bool _input_pending = false;
    bool _recording_export_busy = false;
    Json _draft_context;  // {sid, doc, base_rev} or null
    QString _draft_request_id;
    std::optional<Json> _draft_backup;
    std::map<DraftKey, RememberedDraft> _drafts;
    std::optional<DraftKey> _active_draft_key;
    Json _selected_item;  // null when none

    PreviewView* _preview = nullptr;
    // The same view as _preview: the vector canvas with its drawing draft.
    VectorCanvas* _canvas = nullptr;
    AiControlPanel* _ai_control = nullptr;
    InputPanel* _input_panel = nullptr;
    DocumentEditor* _pixel_editor = nullptr;
    DocumentEditor* _music_editor = nullptr;
    DocumentEditor* _audio_editor = nullptr;
    EditorFactory editor_factory_;
    QFrame* _conflict_banner = nullptr;

    // Actions (object names in comments are what the workspace looks up).
    QAction* _new = nullptr;
    QAction* _open = nullptr;
    QAction* _save = nullptr;
    QAction* _export_png = nullptr;
    QAction* _export_svg = nullptr;
    QAction* _export_pixel = nullptr;
    QAction* _export_sheet = nullptr;
    QAction* export_indexed_ = nullptr;
    QAction* _export_midi = nullptr;
    QAction* _export_music = nullptr;
    QAction* _export_wav = nullptr;
    QAction* _refresh = nullptr;
    QAction* _zoom_in = nullptr;
    QAction* _zoom_out = nullptr;
    QAction* _fit = nullptr;
    QAction* _actual = nullptr;
    QAction* _apply_action = nullptr;
    QAction* _undo = nullptr;
    QAction* _redo = nullptr;
    QAction* _close = nullptr;
    QAction* _install_engine = nullptr;
    QAction* _choose_engine = nullptr;

  Q_SIGNALS:
    void open_requested();
    void new_requested();
    void refresh_requested();
    void export_requested(const QString& format);
    void save_requested();
    void select_revision(int revision);
    void edit_requested(const talvenor::Json& fields);
    void history_requested(const QString& action);
    void retry_requested();
    void draft_reload_requested();
    void engine_install_requested();
    void engine_choose_requested();
    void pixel_edit_requested(const talvenor::Json& fields);
    // The canvas draft's payload: {ops, edit}.
    void canvas_edit_requested(const talvenor::Json& fields);
    void music_edit_requested(const talvenor::Json& fields);
    void audio_edit_requested(const talvenor::Json& fields);
    void ai_control_requested(const QString& action, const QString& text);
    void connect_client_requested();
    void ai_control_query_requested();
    void ai_control_retry_requested();
    void ai_control_resolve_requested();
    void image_import_requested();
    void context_select_requested(const talvenor::Json& fields);

  private:
    // Construction (main_window.cpp).
    void build_actions();
    void build_menus();
    void build_central();
    QWidget* build_sidebar();
    QWidget* build_preview_pane();
    QWidget* build_inspector();
    void set_domain_texts();
    void zoom_target_call(int which);
    QWidget* build_canvas_tools(QWidget* parent);
    void sync_canvas_selection();

    // State rendering (main_window_state.cpp).
    void render_history(const Json& revisions, const Json& current_rev);
    void render_objects(const Json& items, const QString& keep_id);
    void render_findings(const Json& findings);
    void set_inspector_tab_titles();
    void render_error();
    void on_history_current(ButtonRow* current);
    void on_finding_activated(ButtonRow* row);
    QString identity_text() const;

    // Form and drafts (main_window_form.cpp).
    void remember_draft();
    void update_recovery_button();
    // Keeps the conflict banner where it can be seen: in the inspector, or in
    // the central column while the inspector is hidden.
    void place_conflict_banner(bool in_inspector);
    // Shows the side panels and the inspector as the person chose; the
    // inspector also stays hidden in the kinds whose editor has no use for it.
    void show_panels();
    void on_object_current(ButtonRow* row);
    void on_form_changed();
    bool form_has_changes() const;
    bool item_takes_text(const Json& item) const;
    void _update_form();
    void _submit_edit();
    std::optional<DraftKey> key_for(const QString& object_id) const;
    Json latest_context() const;
    void load_form_for_current_row();

    std::optional<LocalizedText> status_content_;
    std::optional<LocalizedText> error_content_;
    std::optional<LocalizedText> conflict_content_;
    std::optional<DocumentSignature> saved_signature_;
    bool loading_form_ = false;
    bool syncing_canvas_ = false;
    std::map<QString, Json> items_by_id_;
    std::map<QString, ButtonRow*> tree_by_id_;
    std::map<qint64, ButtonRow*> history_by_rev_;
    std::optional<Json> finding_rows_;
    QStringList item_order_;

    // Widgets.
    QFrame* errorBanner_ = nullptr;
    QLabel* errorMessage_ = nullptr;
    QLabel* projectTitle_ = nullptr;
    QLineEdit* projectRoot_ = nullptr;
    QLabel* session_line_ = nullptr;
    ButtonRows* domainList_ = nullptr;
    QLabel* history_hint_ = nullptr;
    ButtonRows* revisionList_ = nullptr;
    QLabel* canvas_line_ = nullptr;
    QLabel* zoom_label_ = nullptr;
    QLabel* preview_hint_ = nullptr;
    QWidget* canvas_tools_ = nullptr;
    QLabel* canvas_draft_line_ = nullptr;
    QPushButton* canvas_discard_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyBody_ = nullptr;
    QPushButton* empty_new_ = nullptr;
    QPushButton* empty_open_ = nullptr;
    QWidget* inspector_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* object_form_ = nullptr;  // the vector objects' text and fill form
    bool sidebar_wanted_ = true, inspector_wanted_ = true;
    QBoxLayout* central_layout_ = nullptr;
    QBoxLayout* inspector_layout_ = nullptr;
    QLabel* readOnlyReason_ = nullptr;
    QLabel* conflict_message_ = nullptr;
    QPushButton* reload_button_ = nullptr;
    QPushButton* retry_button_ = nullptr;
    QPushButton* recovery_button_ = nullptr;
    FittedTabWidget* inspector_tabs_ = nullptr;
    QLabel* object_count_ = nullptr;
    ButtonRows* objectTree_ = nullptr;
    QLineEdit* selectedId_ = nullptr;
    QPlainTextEdit* textEditor_ = nullptr;
    QLineEdit* fillEditor_ = nullptr;
    QPushButton* applyEditButton_ = nullptr;
    QLabel* edit_hint_ = nullptr;
    ButtonRows* findingsTree_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* busy_label_ = nullptr;
    QProgressBar* busy_indicator_ = nullptr;
    QWidget* recording_placeholder_ = nullptr;
    std::function<bool()> recording_prompt_pending_;
    Unsubscribe unsubscribe_;

    friend class MainWindowProbe;
};

// An object's outline (x0, y0, x1, y1) from its stored box (x, y, width,
// height), or null when it has none.
Json outline_of(const Json& item);

// Replaces "<" and ">" so a tooltip is never taken for rich text.
QString safe_tip(const QString& text);

}  // namespace talvenor
