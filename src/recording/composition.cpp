/*
 * Turns a recording and a source time into one finished image. compose_frame samples the recording
 * once, and the canvas, the banner and the footer are all painted from that single sample, so they
 * describe the same moment. The optional banner texts are built first because the layout depends
 * on how many there are; the layout then supplies the boxes and font sizes for the painting steps.
 * Text goes through draw_line with a font from frame_font, which relies on a per-locale family
 * cache shared under a mutex.
 */
#include "recording/composition.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <map>
#include <mutex>

#include "recording/frame_layout.h"

namespace talvenor {

namespace {

const QColor kBackground(0x10, 0x17, 0x22);
const QColor kBannerRunning(0x23, 0x42, 0x54);
const QColor kBannerPaused(0x59, 0x46, 0x27);
const QColor kBannerTitle(0xff, 0xff, 0xff);
const QColor kBannerDetail(0xe1, 0xe6, 0xed);
const QColor kFooter(0x19, 0x22, 0x30);
const QColor kFooterTitle(0xa5, 0xb5, 0xc8);
const QColor kFooterPrompt(0xea, 0xf0, 0xf7);

// Starts from the application font, so when none of the preferred families is installed the text
// still has a usable font. The size is in pixels, which keeps text in proportion to the frame
// whatever the screen's DPI.
QFont frame_font(const QString& locale, int pixelSize) {
    QFont font = QGuiApplication::font();
    const QStringList families = frame_font_families(locale);
    if (!families.isEmpty()) font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

// A cutWidth of zero or less draws the text whole; a positive one shortens it with an ellipsis at
// the right end. The metrics are taken for the painter's own device so that the measured width
// matches what is painted.
void draw_line(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
               const QColor& colour, int cutWidth) {
    painter.setFont(font);
    painter.setPen(colour);
    const QString shown =
        cutWidth > 0
            ? QFontMetricsF(font, painter.device()).elidedText(text, Qt::ElideRight, cutWidth)
            : text;
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace

// Filters the preferred names down to those installed, keeping their order. Both lists are used
// for either locale, because a frame can mix Korean and Latin text; the locale decides which list
// leads. The result may be empty and is cached even then, so a font installed later is not noticed
// for a locale already asked for. The lock covers the lookup as well as the map.
QStringList frame_font_families(const QString& locale) {
    static std::mutex lock;
    static std::map<QString, QStringList> cache;
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = cache.find(locale); it != cache.end()) return it->second;
    const QStringList korean{"Noto Sans KR", "Apple SD Gothic Neo", "Malgun Gothic",
                             "Nanum Gothic"};
    const QStringList latin{"Segoe UI", "Helvetica Neue", "Noto Sans", "Arial"};
    const QStringList preferred = locale == QLatin1String("ko") ? korean + latin : latin + korean;
    const QStringList installed = QFontDatabase::families();
    QStringList found;
    for (const QString& family : preferred)
        if (installed.contains(family, Qt::CaseInsensitive)) found.push_back(family);
    cache.emplace(locale, found);
    return found;
}

QString prompt_source_label(const QString& source, const QString& locale) {
    const bool ko = locale == QLatin1String("ko");
    if (source == QLatin1String("app"))
        return ko ? QStringLiteral("앱 입력") : QStringLiteral("App input");
    if (source == QLatin1String("manual"))
        return ko ? QStringLiteral("직접 등록") : QStringLiteral("Manual entry");
    if (source == QLatin1String("agent_reported"))
        return ko ? QStringLiteral("AI 기록") : QStringLiteral("AI reported");
    if (source == QLatin1String("adapter"))
        return ko ? QStringLiteral("연결 어댑터") : QStringLiteral("Adapter");
    // An unknown source is painted as it stands and does not fail the frame.
    return source;
}

// Arguments are checked before anything is sampled or painted: width 160 to 4096, height 90 to
// 2160, locale "ko" or "en". A violation throws RecordingError.
QImage compose_frame(const Recording& recording, double source_ms, int width, int height,
                     bool include_prompts, const QString& locale) {
    if (width < 160 || width > 4096 || height < 90 || height > 2160)
        throw RecordingError("Video dimensions exceed their bounds");
    if (locale != QLatin1String("ko") && locale != QLatin1String("en"))
        throw RecordingError("Video prompt display settings are invalid");
    // Qt's font database and text painting need a QGuiApplication; a plain QCoreApplication fails
    // this cast too.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw RecordingError("Create the native Qt application before composing video text");
    const bool ko = locale == QLatin1String("ko");

    const Sample sample = recording.sample(source_ms);
    const QImage snapshot = sample.frame ? recording.image(*sample.frame) : QImage();

    // These lines appear only when prompts are included, while the banner itself is painted
    // whenever the sample has a control marker.
    QStringList bannerLines;
    if (sample.control && include_prompts) {
        const ControlMarker& m = *sample.control;
        if (m.resume_text)
            bannerLines << (ko ? QStringLiteral("재개 지시: ")
                               : QStringLiteral("Resume instruction: ")) +
                               m.resume_text->simplified();
        // Shows the overall total beside the last item's summary only. The empty check is what
        // makes back() valid.
        if (m.human_changes && !m.human_changes->items.empty()) {
            const QString total = QString::number(m.human_changes->total);
            const QString summary = m.human_changes->items.back().summary.simplified();
            bannerLines << (ko ? QStringLiteral("직접 편집 ") + total + QStringLiteral("건 · ") +
                                     summary
                               : QStringLiteral("Human edits: ") + total + QStringLiteral(" · ") +
                                     summary);
        }
    }
    const FrameLayout layout =
        frame_layout(width, height, include_prompts, sample.control != nullptr,
                     static_cast<int>(bannerLines.size()));

    // Every pixel ends up opaque, so premultiplied and straight RGBA bytes are
    // the same; painting premultiplied is the raster engine's fast path.
    QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
    // Filling the whole image first gives every pixel full alpha, including areas that nothing is
    // painted over later.
    out.fill(kBackground);
    {
        QPainter painter(&out);
        const bool pixelMode = recording.source_mode == QLatin1String("pixel");
        // Smoothing is off for pixel recordings so that enlarged pixels keep hard edges; other
        // recordings are scaled smoothly.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !pixelMode);
        // Without a frame at this time, or without room left between banner and footer, the
        // background simply stays visible.
        if (!snapshot.isNull() && layout.free_area.width() > 0 && layout.free_area.height() > 0)
            painter.drawImage(
                canvas_target(layout.free_area, snapshot.width(), snapshot.height(), pixelMode),
                snapshot);

        if (sample.control) {
            const ControlMarker& m = *sample.control;
            painter.fillRect(QRectF(0, 0, width, layout.banner_height),
                             m.state == QLatin1String("running") ? kBannerRunning : kBannerPaused);
            const QString title = frame_time_stamp(static_cast<double>(m.elapsed_ms)) +
                                  QStringLiteral("  ") + control_label(m, locale);
            // simplified() was applied to the optional texts because each one has a single-line
            // box; the elision here and below handles lines that are too long.
            draw_line(painter, layout.banner_title_box(width), title,
                      frame_font(locale, layout.title_pixel_size), kBannerTitle, layout.text_width);
            const QFont detail = frame_font(locale, layout.detail_pixel_size);
            QStringList lines{ko ? QStringLiteral("AI 추론 중단은 지원하지 않습니다.")
                                 : QStringLiteral("Stopping AI inference is unavailable.")};
            lines += bannerLines;
            for (int i = 0; i < lines.size(); ++i)
                draw_line(painter, layout.banner_line_box(width, i), lines[i], detail,
                          kBannerDetail, layout.text_width);
        }

        if (include_prompts) {
            painter.fillRect(QRectF(0, height - layout.footer_height, width, layout.footer_height),
                             kFooter);
            const QFont font = frame_font(locale, layout.footer_pixel_size);
            // The heading is short fixed text, so it passes 0 and is never shortened.
            draw_line(painter, layout.footer_title_box(width, height),
                      ko ? QStringLiteral("프롬프트 기록 · 최근 3개")
                         : QStringLiteral("Prompt history · latest 3"),
                      font, kFooterTitle, 0);
            int i = 0;
            for (const Prompt& p : sample.recent_prompts) {
                const QString line = frame_time_stamp(static_cast<double>(p.elapsed_ms)) +
                                     QStringLiteral("  ") + prompt_source_label(p.source, locale) +
                                     QStringLiteral("  ·  ") + p.text.simplified();
                draw_line(painter, layout.footer_line_box(width, height, i++), line, font,
                          kFooterPrompt, layout.text_width);
            }
        }
    }
    // The inner block has already destroyed the painter, so the image is no longer being painted
    // on. This changes the format label without converting any bytes, which is correct only while
    // every pixel is opaque.
    out.reinterpretAsFormat(QImage::Format_RGBA8888);
    return out;
}

}  // namespace talvenor
