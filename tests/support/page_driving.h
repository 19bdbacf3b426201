// Driving a workspace and its document pages as a user does: clicks on what
// is shown and enabled, the tool bar's own buttons, the shown revision, and
// the command-line tools the flows make and check their files with.
#pragma once

#include <QAction>
#include <QProcess>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <cstdint>

#include "base/json.h"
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

// Runs a tool and returns its standard output, or a null string on failure.
inline QString run_tool(const QString& program, const QStringList& args, int wait_ms = 30000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(wait_ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace talvenor::test
