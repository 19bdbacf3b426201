// Driving a workspace and its document pages as a user does: clicks on what
// is shown and enabled, the tool bar's own buttons, the shown revision, and
// the command-line tools the flows make and check their files with.
#pragma once

#include <sys/types.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/json.h"
#include "shell/button_rows.h"
#include "shell/i18n.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

namespace talvenor::test {

// The revision the page shows, or -1 without a document.
inline std::int64_t rev_of(const MainWindow* page) {
    const Json rev = page->_state.doc.value("rev", Json());
    return rev.is_number_integer() ? rev.get<std::int64_t>() : -1;
}

inline void click(QWidget* w) {
    QVERIFY2(w && w->isVisible() && w->isEnabled(),
             "widget must be visible and enabled to be clicked");
    QTest::mouseClick(w, Qt::LeftButton);
}

// The workspace tool bar's button for one of its own actions, by its text.
inline QToolButton* creation_button(WorkspaceWindow& w, const QString& text) {
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("workspaceToolbar"));
    for (QAction* a : bar->actions())
        if (a->text() == text) return qobject_cast<QToolButton*>(bar->widgetForAction(a));
    return nullptr;
}

// A JSON string's text, or an empty string for anything else.
inline QString json_text(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

inline Json item_by_id(const MainWindow* page, const QString& id) {
    for (const Json& item : page->_state.items)
        if (json_text(item.value("id", Json())) == id) return item;
    return Json();
}

inline ButtonRow* row_with_id(MainWindow* page, const QString& id) {
    auto* tree = page->findChild<ButtonRows*>(QStringLiteral("objectTree"));
    for (int i = 0; i < tree->count(); ++i)
        if (tree->item(i)->data(0, Qt::UserRole).toString() == id) return tree->item(i);
    return nullptr;
}

// The first object that takes text, as the user would pick it.
inline QString first_text_object(const MainWindow* page) {
    for (const Json& item : page->_state.items)
        if (item.value("text", Json()).is_string() &&
            item.value("text_truncated", Json(false)) == Json(false))
            return json_text(item["id"]);
    return {};
}

inline void replace_text(QWidget* editor, const QString& text) {
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, text);
}

inline QToolButton* toolbar_button(WorkspaceWindow& w, const QString& proxyName) {
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("workspaceToolbar"));
    auto* action = w.findChild<QAction*>(QStringLiteral("proxy_") + proxyName);
    return bar && action ? qobject_cast<QToolButton*>(bar->widgetForAction(action)) : nullptr;
}

// Presses the button of the next modal message box once it shows.
inline void answer_next_question(const QString& buttonName) {
    QTimer::singleShot(0, [buttonName] {
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() != nullptr, 5000);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QTest::mouseClick(box->findChild<QPushButton*>(buttonName), Qt::LeftButton);
    });
}
// Creates a project through the empty page's New button and waits until it
// is editable; null when that never happens.
inline MainWindow* create_through_new_button(WorkspaceWindow& w, int wait_ms) {
    MainWindow* page = w.active_page();
    // The kinds' editors carry their own (hidden) primary buttons.
    QPushButton* button = nullptr;
    for (auto* b : page->findChildren<QPushButton*>(QStringLiteral("primaryButton")))
        if (b->isVisible() && b->isEnabled()) button = b;
    if (!button) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    const bool ready = QTest::qWaitFor(
        [&] { return page->_state.editable && page->_state.sid.has_value(); }, wait_ms);
    return ready ? page : nullptr;
}

// The attached core process that carries a tab's gate requests for the
// project's session, or 0 when none runs.
inline pid_t attached_writer_pid(const QString& project, const QString& sid) {
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmd("/proc/" + entry + "/cmdline");
        if (!cmd.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = cmd.readAll();
        if (line.contains("talvenor-core") && line.contains("--attach-session") &&
            line.contains(sid.toUtf8()) && line.contains(project.toUtf8()))
            return pid_t(entry.toInt());
    }
    return 0;
}

// Points this process at the runtime folder of this build, in English.
inline void use_built_runtime() {
    set_language(QStringLiteral("en"));
    qputenv("TALVENOR_RUNTIME",
            (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
}

// A shown workspace whose new-project questions answer with folder and
// title; setup, when given, runs for its first controller and every later one.
inline std::unique_ptr<WorkspaceWindow> answering_workspace(
    const QString& folder, const QString& title,
    const std::function<void(Controller*)>& setup = {}) {
    auto w = std::make_unique<WorkspaceWindow>();
    w->choose_folder = [folder](QWidget*, const QString&) {
        return std::optional<QString>(folder);
    };
    w->ask_text = [title](QWidget*, const QString&, const QString&, const QString&) {
        return std::optional<QString>(title);
    };
    if (setup) {
        for (Controller* c : w->controllers()) setup(c);
        w->controller_setup = setup;
    }
    w->resize(1280, 900);
    w->show();
    return w;
}

// Runs a tool and returns its standard output, or a null string on failure.
inline QString run_tool(const QString& program, const QStringList& args, int wait_ms = 30000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(wait_ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace talvenor::test
