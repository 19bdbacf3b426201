// The document page's recordings tab: start and stop recording the current
// document, register prompts and link one's own edits to them, browse the
// document's recordings and export one as an MP4 video. It only raises
// requests and shows what the controller gives it.
#pragma once

#include <QScrollArea>
#include <map>

#include "base/json.h"
#include "recording/panel/recording_preview.h"
#include "shell/i18n.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace talvenor {

class ButtonRow;
class ButtonRows;

// Minutes and seconds of a duration in milliseconds ("01:15" for 75000).
QString minutes_seconds(double ms);

class RecordingPanel : public QScrollArea {
    Q_OBJECT
  public:
    // A composer and a timeline builder replace the exporter's own for the preview.
    explicit RecordingPanel(QWidget* parent = nullptr, FrameComposer composer = {},
                            TimelineBuilder builder = {});

    void set_session(const Json& summary, bool editable);
    bool select_recording(const QString& recording_id);
    void set_prompt_options(const Json& prompts);
    void prompt_registered(const Json& prompt);
    Json export_options() const;
    void set_encoder(const Json& info);
    void set_operation_busy(bool busy);
    void set_export_busy(bool busy);
    void set_export_progress(double value, const QString& message = {});
    bool has_unsubmitted_prompt() const;
    void set_recording(RecordingPtr recording);
    void open_preview();
    void shutdown();
    RecordingPreview* preview() const { return preview_; }

    QString linked_prompt_id() const { return linked_prompt_id_; }
    QString selected_recording_id() const { return selected_id_; }
    QString session_line() const;

  Q_SIGNALS:
    void start_requested();
    void stop_requested();
    void open_requested(const QString& recording_id);
    void prompt_requested(const QString& text);
    void recording_selected(const QString& recording_id);
    void linked_prompt_changed(const QString& prompt_id);
    void export_requested(const talvenor::Json& options);
    void cancel_export_requested();
    void select_encoder_requested();

  private:
    void retranslate_panel();
    void render_rows();
    void render_prompts();
    void render_session_line();
    void render_encoder();
    void settings_changed();
    void update_controls();
    QString row_text(const Json& summary) const;
    QString active_id() const;

    Json session_ = Json::object();
    bool editable_ = false;
    bool operation_busy_ = false;
    bool export_busy_ = false;
    std::vector<std::pair<QString, Json>> summaries_;  // in list order
    std::map<QString, ButtonRow*> rows_;
    QString selected_id_;
    QString active_recording_id_;
    std::vector<std::pair<QString, Json>> prompts_;
    std::map<QString, ButtonRow*> prompt_rows_;
    QString linked_prompt_id_;
    std::optional<QString> submitted_prompt_;
    Json encoder_;
    bool loading_ = false;

    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* session_line_ = nullptr;
    ButtonRows* list_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    QPushButton* register_ = nullptr;
    QPushButton* open_preview_ = nullptr;
    RecordingPreview* preview_ = nullptr;
    RecordingPtr model_;
    ButtonRows* links_ = nullptr;
    QDoubleSpinBox* speed_ = nullptr;
    std::vector<std::pair<double, QPushButton*>> presets_;
    QCheckBox* include_prompts_ = nullptr;
    QCheckBox* hold_ = nullptr;
    QDoubleSpinBox* hold_seconds_ = nullptr;
    QLabel* timing_ = nullptr;
    QLabel* encoder_line_ = nullptr;
    QPushButton* choose_encoder_ = nullptr;
    QPushButton* export_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progress_message_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace talvenor
