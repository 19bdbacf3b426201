/*
 * Saves a window's normal geometry and maximised flag as a small JSON file and restores them at
 * the next start. remember_window_frame ties the steps together: it loads the file, fits the frame
 * to the current screens, applies it and then attaches a FrameKeeper, which writes the file again
 * on a close event. A file that cannot be used leaves the geometry untouched, and the keeper is
 * attached all the same.
 */
#include "shell/window_frame.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include "base/json.h"
#include "base/safe_file.h"

namespace talvenor {

namespace {

constexpr int kMaxFrameBytes = 1024;
constexpr int kMaxSide = 100000;

// Refuses a number outside low to kMaxSide, so that later QRect sums of position and size stay far
// from int overflow: at most 100000 + 100000.
std::optional<int> bounded(const Json& v, const char* key, int low) {
    const Json* m = member(v, key);
    if (!m || !is_strict_integer(*m)) return std::nullopt;
    const auto n = strict_int64(*m);
    if (!n || *n < low || *n > kMaxSide) return std::nullopt;
    return int(*n);
}

// Saves the frame whenever the window it watches is asked to close; a close
// the window then refuses (work to save first) keeps the same frame anyway.
class FrameKeeper : public QObject {
  public:
    FrameKeeper(QWidget* window, QString path) : QObject(window), path_(std::move(path)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            auto* window = static_cast<QWidget*>(watched);
            // normalGeometry() gives the unmaximised rectangle even while the window is maximised.
            save_window_frame(path_, {window->normalGeometry(), window->isMaximized()});
        }
        // The event is observed, not consumed, so the window still handles its own close.
        return false;
    }

  private:
    QString path_;
};

}  // namespace

QString window_frame_path() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/window.json");
}

std::optional<WindowFrame> load_window_frame(const QString& path) {
    try {
        const auto id = look(path);
        if (!id || !id->regular || id->size < 1 || id->size > kMaxFrameBytes) return std::nullopt;
        OpenedFile f = open_regular_nofollow(path, kMaxFrameBytes);
        const Json v = parse_json(read_fd_limited(f.fd.get(), kMaxFrameBytes));
        if (!v.is_object() || v.value("version", Json()) != 1) return std::nullopt;
        const auto x = bounded(v, "x", -kMaxSide), y = bounded(v, "y", -kMaxSide);
        const auto w = bounded(v, "width", 1), h = bounded(v, "height", 1);
        const Json* maximized = member(v, "maximized");
        if (!x || !y || !w || !h || !maximized || !maximized->is_boolean()) return std::nullopt;
        return WindowFrame{QRect(*x, *y, *w, *h), maximized->get<bool>()};
    } catch (...) {
        return std::nullopt;
    }
}

bool save_window_frame(const QString& path, const WindowFrame& frame) {
    if (path.isEmpty() || !frame.normal.isValid()) return false;
    Json v{{"version", 1},
           {"x", frame.normal.x()},
           {"y", frame.normal.y()},
           {"width", frame.normal.width()},
           {"height", frame.normal.height()},
           {"maximized", frame.maximized}};
    const QByteArray bytes = QByteArray::fromStdString(dump_compact(v)) + '\n';
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    if (const auto id = look(path); id && !id->regular) return false;
    QSaveFile file(path);
    // Without the fallback, a folder that allows no temporary file makes open() fail; the old file
    // is not overwritten in place, where an interrupted write could leave half a record.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<QRect> placed_frame(const QRect& stored, const QList<QRect>& screens,
                                  const QSize& minimum) {
    const QRect* best = nullptr;
    qint64 bestArea = 0;
    for (const QRect& screen : screens) {
        const QRect shared = screen.intersected(stored);
        // Disjoint rectangles intersect to an empty one of area 0, which the strict comparison
        // rejects; on a tie the earlier screen stays. Two sides of 100000 give 10^10, hence the
        // 64-bit product.
        const qint64 area = qint64(shared.width()) * shared.height();
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    if (!best) return std::nullopt;
    const QSize size = stored.size().boundedTo(best->size()).expandedTo(minimum);
    QRect placed(stored.topLeft(), size);
    // Fully on the screen, its title bar first when it cannot fit.
    if (placed.right() > best->right()) placed.moveRight(best->right());
    if (placed.bottom() > best->bottom()) placed.moveBottom(best->bottom());
    // Left and top are corrected after right and bottom, so they win when the minimum size exceeds
    // the screen. An 800x600 frame stored at (1800, 100) on a 1920x1080 screen at (0, 0) ends at x
    // = 2599, is moved back to end at 1919 and so starts at x = 1120.
    if (placed.left() < best->left()) placed.moveLeft(best->left());
    if (placed.top() < best->top()) placed.moveTop(best->top());
    return placed;
}

void remember_window_frame(QWidget* window, const QString& path) {
    if (path.isEmpty()) return;
    if (const auto frame = load_window_frame(path)) {
        QList<QRect> screens;
        for (const QScreen* s : QGuiApplication::screens()) screens << s->availableGeometry();
        if (const auto placed = placed_frame(frame->normal, screens, window->minimumSize())) {
            // The normal geometry is set before the maximised state, so that un-maximising returns
            // to it.
            window->setGeometry(*placed);
            if (frame->maximized)
                window->setWindowState(window->windowState() | Qt::WindowMaximized);
        }
    }
    new FrameKeeper(window, path);
}

}  // namespace talvenor
