// The one interface through which the page and the controller hold the editor
// of a document kind (pixel, music, audio), without knowing which it is.
#pragma once

#include <QWidget>

#include "base/json.h"
#include "shell/i18n.h"
#include "store/state_record.h"

namespace talvenor {

class DocumentEditor : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;

    // The state record carries the editor's validated document and snapshot
    // key (absent outside its mode); each editor takes its own kind's members,
    // so callers never need to know which kind they hold.
    virtual void set_state(const StateRecord& record, const Json& edit_context, bool editable) = 0;
    virtual void set_busy(bool busy) = 0;
    virtual void set_submit_blocked(bool blocked) = 0;
    virtual bool has_draft() const = 0;
    virtual bool can_submit() const = 0;
    virtual void submit_draft() = 0;
    // Accepted only when request_id is empty or equals the pending payload's.
    virtual void complete_mutation(const QString& request_id) = 0;
    virtual void mark_error(const LocalizedText& message, bool uncertain) = 0;
    virtual void discard_draft(bool force) = 0;
    virtual void rebase_draft() = 0;
    virtual void zoom_by(double factor) = 0;
    virtual void actual_size() = 0;
    virtual void fit_canvas() = 0;
    virtual void shutdown() = 0;

  Q_SIGNALS:
    void edit_requested(const talvenor::Json& payload);
    void draft_changed();
    void undo_requested();
    void redo_requested();
};

// Stands in for an editor that is not built yet: says so, holds no draft and
// never submits, so the page and controller treat it like any other editor.
class PlaceholderEditor : public DocumentEditor {
    Q_OBJECT
  public:
    // mode: "pixel", "music" or "audio"; title_source: the catalogue source of its heading.
    PlaceholderEditor(const QString& mode, const QString& title_source, QWidget* parent = nullptr);

    void set_state(const StateRecord& record, const Json&, bool) override;
    void set_busy(bool) override {}
    void set_submit_blocked(bool) override {}
    bool has_draft() const override { return false; }
    bool can_submit() const override { return false; }
    void submit_draft() override {}
    void complete_mutation(const QString&) override {}
    void mark_error(const LocalizedText&, bool) override {}
    void discard_draft(bool) override {}
    void rebase_draft() override {}
    void zoom_by(double) override {}
    void actual_size() override {}
    void fit_canvas() override {}
    void shutdown() override {}
    bool has_model() const { return has_model_; }

  private:
    QString mode_;
    bool has_model_ = false;
};

}  // namespace talvenor
