// The "Connect an AI client" window: the ready-to-paste client configuration
// for the open project (the mcpServers JSON and the plain command line, both
// starting the writer with --join), copy buttons, and the agents connected to
// the project now, as the writer lists them in the session file.
#pragma once

#include <QDialog>
#include <functional>

#include "base/json.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QTimer;

namespace talvenor {

class ConnectDialog : public QDialog {
    Q_OBJECT
  public:
    // `project` returns the open project's folder (empty without one) and the
    // session's image_inputs record, which lists the connected clients.
    using ProjectSource = std::function<std::pair<QString, Json>()>;
    explicit ConnectDialog(ProjectSource source, QWidget* parent = nullptr);

    // Reads the project and its connected agents again (a timer does it every second).
    void refresh();
    void copy_configuration();
    void copy_command();

    // The agents connected now: "name (vision on)" lines, for tests and the list.
    QStringList agents() const;
    QString configuration() const;

  private:
    void _retranslate();

    ProjectSource source_;
    QString root_;
    Json inputs_;
    QLabel* project_ = nullptr;
    QPlainTextEdit* json_ = nullptr;
    QLineEdit* command_ = nullptr;
    QPushButton* copy_json_ = nullptr;
    QPushButton* copy_command_ = nullptr;
    QListWidget* agents_ = nullptr;
    QLabel* none_ = nullptr;
    QTimer* timer_ = nullptr;
};

// The agents with a live connection in a session's image_inputs record.
QStringList connected_agents(const Json& image_inputs);

}  // namespace talvenor
