// Where the main window was: its normal (unmaximised) frame and whether it
// was maximised, kept in a small file of the user's own so the next start
// opens where the person left it — but never off every screen, and never
// larger than the screen it lands on.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <optional>

class QWidget;

namespace talvenor {

struct WindowFrame {
    QRect normal;
    bool maximized = false;
    bool operator==(const WindowFrame&) const = default;
};

// window.json in the per-application configuration folder.
QString window_frame_path();

// nullopt for a missing, unreadable, oversized or malformed file.
std::optional<WindowFrame> load_window_frame(const QString& path);
// Best effort: a frame that cannot be kept is simply forgotten.
bool save_window_frame(const QString& path, const WindowFrame& frame);

// The stored frame placed on the given screens' available areas: shrunk to the
// screen holding most of it (not below minimum), moved fully onto it, or
// nullopt when it lies on no screen at all (a screen since unplugged).
std::optional<QRect> placed_frame(const QRect& stored, const QList<QRect>& screens,
                                  const QSize& minimum);

// Restores a window from path (when the file holds a frame that fits a
// screen) and keeps its frame there whenever it closes.
void remember_window_frame(QWidget* window, const QString& path);

}  // namespace talvenor
