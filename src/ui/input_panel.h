// The document page's inputs tab: the project's library of imported images
// and the AI context composed from regions of them. Composing is a local
// draft bound to the document revision and context revision it began on;
// confirming raises one revision-bound selection request. Nothing here
// delivers anything to a model.
#pragma once

#include <QScrollArea>
#include <map>
#include <optional>
#include <vector>

#include "base/json.h"
#include "shell/i18n.h"
#include "store/state_record.h"
#include "ui/image_region_view.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace talvenor {

class ButtonRow;
class ButtonRows;

// One library image as the panel holds it.
struct InputAsset {
    Json data;  // the session's asset record
    QByteArray preview_data;
    std::optional<LocalizedText> preview_error;
};

class InputPanel : public QScrollArea {
    Q_OBJECT
  public:
    // (root, session id, document id)
    using Identity = std::array<QString, 3>;
    struct SavedDraft {
        std::vector<std::pair<QString, Region>> items;
        Json base;
        std::int64_t base_context_rev = 0;
        QString request_id;
        std::map<QString, Region> regions;
        std::optional<QString> client_id;
        QString target_client;
        QString target_model;
        QString modality;
        int max_side = 1024;
    };

    explicit InputPanel(QWidget* parent = nullptr);

    void set_state(const StateRecord& state, bool busy, bool uncertain);
    void accept_mutation();
    void conflict();
    void reload_context();
    // The asset of the library's current row, or null.
    const InputAsset* _current_asset() const;
    // The four region fields as they stand.
    Region region() const;
    bool in_conflict() const { return conflict_; }
    QString status_text() const;

    // Read and written by the controller and the page.
    std::map<QString, InputAsset> _assets;
    std::map<Identity, SavedDraft> _context_drafts;
    bool _dirty = false;
    ImageRegionView* preview = nullptr;

  Q_SIGNALS:
    void import_requested();
    void context_requested(const talvenor::Json& request);
    void preview_requested(const QString& asset_id);
    void error(const talvenor::LocalizedText& message);

  private:
    bool can_change() const;
    void load_confirmed_context();
    void restore(const SavedDraft& draft);
    SavedDraft current_draft() const;
    void user_change();
    void render_library();
    void render_clients();
    void render_status();
    void render_selection_line();
    void asset_selected();
    void region_edited();
    void put_region(const Region& r);
    void update_enabling();
    void add_or_update();
    void submit();
    Json reduced_edit_context() const;
    Json inputs() const;
    QString current_asset_id() const;
    bool region_valid() const;
    std::vector<QString> agent_clients() const;
    void retranslate_panel();

    StateRecord state_;
    std::optional<Identity> identity_;
    std::map<QString, ButtonRow*> rows_;
    std::vector<QString> order_;
    std::vector<std::pair<QString, Region>> items_;
    std::map<QString, Region> regions_;
    std::map<QString, ButtonRow*> client_rows_;
    std::optional<QString> selected_client_id_;
    Json base_;  // {sid, doc, base_rev} or null
    std::int64_t base_context_rev_ = 0;
    QString request_id_;
    bool loading_ = false;
    bool busy_ = false;
    bool uncertain_ = false;
    bool conflict_ = false;
    QString requested_preview_;  // the preview last asked for, so a failure is not re-asked forever

    QPushButton* import_ = nullptr;
    ButtonRows* library_ = nullptr;
    QLabel* asset_line_ = nullptr;
    std::array<QSpinBox*, 4> fields_{};
    QPushButton* whole_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* selection_line_ = nullptr;
    QRadioButton* metadata_only_ = nullptr;
    QRadioButton* include_image_ = nullptr;
    ButtonRows* clients_ = nullptr;
    QLineEdit* client_ = nullptr;
    QLineEdit* model_ = nullptr;
    QSpinBox* max_side_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* reload_ = nullptr;
    QLabel* status_ = nullptr;
    ImageRegionView* derived_ = nullptr;
};

}  // namespace talvenor
