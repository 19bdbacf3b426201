// Draws the spin box and combo box arrow icons (18 × 12 RGBA chevrons, shown
// at 9 × 6) for every theme into <out>/<theme>/{up,down}[-disabled].png, and
// the tool bar's overflow mark (a double chevron pointing on) as more.png.
// Run at build time; the images are compiled into the application resources.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

struct ThemeColours {
    const char* id;
    const char* text;
    const char* disabled;
};

const ThemeColours kThemes[] = {
    {"paper", "#24322e", "#718078"},
    {"graphite", "#edf1ef", "#7b8982"},
    {"midnight", "#edf1ff", "#7988a6"},
};

QImage chevron(bool up, const QColor& colour) {
    QImage img(18, 12, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 3.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setPen(pen);
    // Open end spans columns 3..14; the stroke covers rows 3..9 (down) or 2..8 (up).
    QPainterPath path;
    if (up) {
        path.moveTo(4.0, 8.0);
        path.lineTo(9.0, 3.6);
        path.lineTo(14.0, 8.0);
    } else {
        path.moveTo(4.0, 4.0);
        path.lineTo(9.0, 8.4);
        path.lineTo(14.0, 4.0);
    }
    p.drawPath(path);
    p.end();
    return img;
}

// Two chevrons side by side, pointing right: the tool bar has more to show.
QImage more(const QColor& colour) {
    QImage img(20, 20, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    for (const double x : {4.0, 10.0}) {
        QPainterPath path;
        path.moveTo(x, 5.0);
        path.lineTo(x + 5.0, 10.0);
        path.lineTo(x, 15.0);
        p.drawPath(path);
    }
    p.end();
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: arrow_icons <output folder>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (const ThemeColours& t : kThemes) {
        const QString dir = out + QLatin1Char('/') + QLatin1String(t.id);
        QDir().mkpath(dir);
        const bool ok =
            chevron(true, QColor(t.text)).save(dir + QStringLiteral("/up.png")) &&
            chevron(false, QColor(t.text)).save(dir + QStringLiteral("/down.png")) &&
            chevron(true, QColor(t.disabled)).save(dir + QStringLiteral("/up-disabled.png")) &&
            chevron(false, QColor(t.disabled)).save(dir + QStringLiteral("/down-disabled.png")) &&
            more(QColor(t.text)).save(dir + QStringLiteral("/more.png"));
        if (!ok) {
            std::fprintf(stderr, "arrow_icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
