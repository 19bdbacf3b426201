// Painting one replay frame: the committed canvas visible at a source time,
// fitted into the frame, with the write-gate banner and the prompt footer.
// Callable from any thread once the Qt GUI application object exists.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include "recording/recording.h"

namespace talvenor {

// An opaque RGBA8888 image of width × height.
QImage compose_frame(const Recording& recording, double source_ms, int width = 1920,
                     int height = 1080, bool include_prompts = true,
                     const QString& locale = QStringLiteral("ko"));

// The installed preferred font families for a frame locale, in order (cached).
QStringList frame_font_families(const QString& locale);
// Prompt source label painted into frames.
QString prompt_source_label(const QString& source, const QString& locale);

}  // namespace talvenor
