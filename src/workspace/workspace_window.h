// The application's only top-level window: document tabs, each pairing one
// page with one controller that owns or attaches to that document's writer.
// Decides which tab a path opens in, routes the menus and shortcuts to the
// active page, refuses to drop unconfirmed work, and closes each tab's writer
// on a background thread so the window stays responsive.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "shell/i18n.h"

class QAction;
class QLabel;
class QProgressBar;
class QTabWidget;
class QThread;
class QTimer;
class QToolButton;

namespace talvenor {

class Controller;
class MainWindow;
struct StateRecord;

class AliasDialog;
class ConnectDialog;

struct DocumentTab {
    MainWindow* page = nullptr;
    Controller* controller = nullptr;
    std::optional<std::pair<QString, QString>> key;  // (kind, normalised path)
    std::optional<QString> source;
    QString kind = QStringLiteral("empty");
    // The last revision shown in this tab, and whether an agent has changed
    // the project since while the tab was in the background (marked until shown).
    QString seen_doc;
    qint64 seen_rev = -1;
    bool agent_changed = false;
};

// Marks a background tab whose project an agent changed since the tab was
// last shown (agent_changed), from the revisions of its state; a shown tab
// records what it shows and loses the mark.
void note_agent_changes(DocumentTab& tab, const StateRecord& state, bool shown);

struct CanonicalTarget {
    std::pair<QString, QString> key;
    QString target;
    QString kind;
    // What the controller opens: the session file itself when one was named
    // (shown, never given a writer), else the target.
    QString opened;
};
CanonicalTarget canonical_target(const QString& path);

class WorkspaceWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit WorkspaceWindow(const std::optional<QString>& session = std::nullopt,
                             const std::optional<QString>& project = std::nullopt,
                             const std::optional<QString>& engine = std::nullopt,
                             QWidget* parent = nullptr);
    ~WorkspaceWindow() override;

    MainWindow* open_path(const QString& path);
    MainWindow* open_blank();
    void open_dialog();
    void new_document(const QString& mode = QStringLiteral("vector"),
                      std::optional<QSize> size = std::nullopt, const QString& title = QString(),
                      const std::optional<QString>& source = std::nullopt);
    // A MIDI file chosen by the user becomes a new music project.
    void import_music();
    // A WAV or MP3 file chosen by the user becomes a new sound project.
    void import_audio();
    void switch_tab(int offset);
    bool close_tab(int index);
    void shutdown();
    void show_aliases();
    // The "Connect an AI client" window (Tools menu, and the AI control strip's link).
    void show_connect();
    AliasDialog* alias_dialog() const;

    std::vector<MainWindow*> pages() const;
    std::vector<Controller*> controllers() const;
    MainWindow* active_page() const;
    Controller* active_controller() const;
    QTabWidget* tabs() const { return tabs_; }
    // A tab's unsaved or unapplied work, and whether it is blocked.
    bool has_work(const DocumentTab& tab) const;
    bool is_blocked(const DocumentTab& tab) const;
    // Whether the tab's document has a recording running.
    bool records(const DocumentTab& tab) const;
    // Replaces the folder and text questions of new controllers (unattended runs).
    std::function<void(Controller*)> controller_setup;
    // Folder chooser of the workspace's own open and new flows.
    std::function<std::optional<QString>(QWidget*, const QString&)> choose_folder;
    // File chooser of the import flows (title, filter).
    std::function<std::optional<QString>(QWidget*, const QString&, const QString&)> choose_file;
    std::function<std::optional<QString>(QWidget*, const QString&, const QString&, const QString&)>
        ask_text;

  Q_SIGNALS:
    void language_requested(const QString& locale);
    void theme_requested(const QString& theme);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    DocumentTab* tab_for(MainWindow* page);
    DocumentTab* current_tab();
    DocumentTab* reusable_current();
    DocumentTab* live_with_key(const std::pair<QString, QString>& key);
    bool closing_with_key(const std::pair<QString, QString>& key) const;
    bool preflight(DocumentTab& tab);
    void remove_tab(DocumentTab* tab);
    void on_cleanup_completed(MainWindow* page, const QString& error);
    void sync_tabs();
    void on_current_changed();
    // Asks for a sound font file; every open music player uses it from then on.
    void choose_sound_font();
    void build_actions();
    void retranslate_workspace();

    std::optional<QString> engine_;
    std::vector<std::unique_ptr<DocumentTab>> entries_;
    struct Closing {
        std::unique_ptr<DocumentTab> tab;
        QThread* thread = nullptr;
    };
    std::vector<Closing> closing_;
    bool shut_down_ = false;
    bool closing_window_ = false;
    QTabWidget* tabs_ = nullptr;
    QPointer<AliasDialog> alias_dialog_;
    QPointer<ConnectDialog> connect_dialog_;
    QAction* connect_action_ = nullptr;
    // View: the pages' project-and-history panel and inspector, remembered.
    QAction* sidebar_action_ = nullptr;
    QAction* inspector_action_ = nullptr;
    void apply_panels();
    QAction* aliases_action_ = nullptr;
    QTimer* sync_timer_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* tab_count_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QToolButton* language_button_ = nullptr;
    QToolButton* theme_button_ = nullptr;
    std::vector<std::pair<QString, QAction*>> proxies_;
    // Building a whole page only to read its action texts cost a fifth of
    // start-up; the first real page lends them instead.
    void adopt_action_looks(const MainWindow& page);
    bool action_looks_adopted_ = false;
    std::vector<QAction*> creation_actions_;
    std::vector<std::pair<QString, QAction*>> language_actions_;
    std::vector<std::pair<QString, QAction*>> theme_actions_;
    QPointer<MainWindow> watched_page_;
    std::vector<QMetaObject::Connection> watched_;
    Unsubscribe unsubscribe_;
};

}  // namespace talvenor
