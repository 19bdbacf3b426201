// The strip at the top of a document page that shows and drives the
// project-wide AI write gate. It only asks; the controller sends the requests
// on a connection of their own and reports back through set_pending.
#pragma once

#include <QFrame>
#include <optional>
#include <tuple>

#include "base/json.h"
#include "shell/i18n.h"
#include "store/state_record.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace talvenor {

class AiControlPanel : public QFrame {
    Q_OBJECT
  public:
    explicit AiControlPanel(QWidget* parent = nullptr);

    void set_state(const StateRecord& state, bool available, bool drafts, bool resume_busy);
    void set_pending(const std::optional<Json>& pending, bool busy = false,
                     const LocalizedText& error = {}, bool resolved_status = false);
    QLineEdit* instruction() const { return instruction_; }

    // What is shown, for the page's own checks and for tests.
    QString status_text() const;
    QString message_text() const;

  Q_SIGNALS:
    void requested(const QString& action, const QString& instruction);
    void query_requested();
    void retry_requested();
    void resolve_requested();
    // The "Connect an AI client" link (shown while no agent is connected).
    void connect_requested();

  private:
    void render();
    QString gate_state() const;
    LocalizedText gate_label() const;

    std::optional<std::tuple<QString, QString, Json>> identity_;
    Json data_ = Json::object();
    std::optional<Json> pending_;
    bool busy_ = false;
    bool available_ = false;
    bool drafts_ = false;
    bool resume_busy_ = false;
    LocalizedText error_;
    bool resolved_ = false;

    QLabel* status_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* resume_ = nullptr;
    QLineEdit* instruction_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* connect_ = nullptr;  // link to the "Connect an AI client" window
    QPushButton* query_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* resolve_ = nullptr;
};

}  // namespace talvenor
