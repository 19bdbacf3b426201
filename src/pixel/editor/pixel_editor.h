// The pixel editor: shows one frame of an indexed pixel document, turns
// gestures and panel actions into pixel operations kept as a local draft
// (previewed on a copy with the writer's own semantics), and hands the draft
// to the controller on Apply. A draft stays bound to the edit context it was
// made on: when the writer's document moves, the draft is kept and marked
// conflicted, never dropped or merged behind the user's back.
#pragma once

#include <QMap>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "model/draft.h"
#include "pixel/pixel_contract.h"
#include "ui/draft_editor.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;
class QGridLayout;

namespace talvenor {

class ButtonRow;
class ButtonRows;
class DraftActionRow;
class PixelCanvas;

class PixelEditor : public DraftEditor {
    Q_OBJECT
  public:
    static constexpr int kMaxOperations = 256;

    explicit PixelEditor(QWidget* parent = nullptr);
    ~PixelEditor() override;

    // DocumentEditor
    void set_state(const StateRecord& record, const Json& edit_context, bool editable) override;
    void set_busy(bool busy) override;
    void discard_draft(bool force) override;
    void rebase_draft() override;
    void zoom_by(double factor) override;
    void actual_size() override;
    void fit_canvas() override;
    void shutdown() override;

    // The latest validated document (or null), the state's edit context, its
    // editable flag and the pixel snapshot's SHA-256.
    void set_pixel_state(std::shared_ptr<const PixelDocument> model, const Json& edit_context,
                         bool editable, const std::optional<QString>& snapshot_key);
    // Completion of a request; answers whether the editor took it.
    bool complete(const QString& request_id);
    QString selected_frame_id() const { return frame_id; }
    void set_tool(const QString& tool);
    void toggle_playback();
    bool playing() const;
    PixelCanvas* canvas() const { return canvas_; }
    // The working document: the draft's base with the draft previewed on it.
    const PixelDocument* working_document() const { return draft_.working().get(); }
    // The draft entry point of every gesture and panel action.
    bool _append(const Json& operation);

    Draft<PixelDocument> draft_;
    QString frame_id, layer_id;
    int selected_index = 1;
    int _play_index = 0;

  Q_SIGNALS:
    void new_requested(int width, int height, const QString& title);

  protected:
    DraftState& state() override { return draft_; }
    void draft_ended() override;
    void render_working() override { _render(); }
    void update_draft_controls() override { _update_controls(); }
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Layout (pixel_editor.cpp) and panels (pixel_panels.cpp).
    QWidget* build_tools();
    QWidget* build_side_panel();
    QWidget* build_coordinate_rows();
    void on_gesture_started();
    void on_gesture(const Json& gesture);
    void _render();
    void _render_lists();
    void _render_palette();
    void _update_controls();
    void update_status();
    void update_selection_label();
    void recompose();
    void stop_playback();
    void play_step();
    void on_language_changed();

    void apply_colour();
    void choose_colour();
    void add_colour();
    void add_layer();
    void toggle_visibility();
    void duplicate_frame();
    void add_blank_frame();
    void delete_layer();
    void move_layer(int step);
    void rename_layer();
    void apply_layer_opacity();
    void show_layer_name();
    void move_frame(int step);
    void apply_duration();
    void paint_at_coordinates();
    void move_selection();
    void flip_selection(const char* axis);
    Json drawing_op(const char* op) const;
    static QString new_identifier(const char* prefix);

    PixelCanvas* canvas_ = nullptr;
    QScrollArea* canvas_scroll_ = nullptr;
    QLabel* status_ = nullptr;
    QMap<QString, QPushButton*> tool_buttons_;
    QCheckBox* filled_ = nullptr;
    QCheckBox* apply_each_ = nullptr;
    QCheckBox* onion_ = nullptr;
    QCheckBox* grid_ = nullptr;
    QSpinBox* zoom_box_ = nullptr;
    QPushButton* play_ = nullptr;
    std::unique_ptr<DraftActionRow> actions_;

    QWidget* swatch_grid_ = nullptr;
    QGridLayout* swatch_layout_ = nullptr;
    std::vector<QPushButton*> _palette_buttons;
    std::vector<QString> swatch_keys_;  // what each swatch last showed
    QLineEdit* colour_entry_ = nullptr;
    QPushButton* colour_apply_ = nullptr;
    QPushButton* colour_choose_ = nullptr;
    QPushButton* colour_add_ = nullptr;
    ButtonRows* layer_list_ = nullptr;
    QMap<QString, ButtonRow*> _layer_rows;
    QPushButton* layer_add_ = nullptr;
    QPushButton* layer_toggle_ = nullptr;
    QPushButton* layer_delete_ = nullptr;
    QPushButton* layer_down_ = nullptr;
    QPushButton* layer_up_ = nullptr;
    QLineEdit* layer_name_ = nullptr;
    QSpinBox* layer_opacity_ = nullptr;
    QPushButton* layer_opacity_apply_ = nullptr;
    QPushButton* frame_blank_ = nullptr;
    ButtonRows* frame_list_ = nullptr;
    QMap<QString, ButtonRow*> _frame_rows;
    QPushButton* frame_duplicate_ = nullptr;
    QPushButton* frame_earlier_ = nullptr;
    QPushButton* frame_later_ = nullptr;
    QSpinBox* duration_ = nullptr;
    QPushButton* duration_apply_ = nullptr;

    QSpinBox* x_box_ = nullptr;
    QSpinBox* y_box_ = nullptr;
    QPushButton* paint_here_ = nullptr;
    QLabel* hover_ = nullptr;
    QLabel* selection_label_ = nullptr;
    QSpinBox* dx_box_ = nullptr;
    QSpinBox* dy_box_ = nullptr;
    QPushButton* move_ = nullptr;
    QPushButton* flip_h_ = nullptr;
    QPushButton* flip_v_ = nullptr;

    QTimer* play_timer_ = nullptr;
    bool playing_ = false;
    // The canvas follows the view's size until the person picks a zoom.
    bool auto_fit_ = false;
    bool fitting_ = false;
    Unsubscribe language_;
};

}  // namespace talvenor
