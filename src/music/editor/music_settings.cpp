/*
 * Reads and writes three lasting preferences through a QSettings object built afresh in each call,
 * so no value is cached here. Until a key has been stored, the font path is empty, notes sound,
 * and the ruler does not count bars.
 */
#include "music/editor/music_settings.h"

#include <QSettings>

namespace talvenor {

namespace {
const QString kSoundFont = QStringLiteral("music/sound_font");
const QString kAudition = QStringLiteral("music/sound_notes");
const QString kBars = QStringLiteral("music/ruler_bars");
}  // namespace

QString chosen_sound_font() {
    return QSettings().value(kSoundFont).toString();
}

void set_chosen_sound_font(const QString& path) {
    QSettings().setValue(kSoundFont, path);
}

bool notes_sound_while_editing() {
    return QSettings().value(kAudition, true).toBool();
}

void set_notes_sound_while_editing(bool on) {
    QSettings().setValue(kAudition, on);
}

bool ruler_counts_bars() {
    return QSettings().value(kBars, false).toBool();
}

void set_ruler_counts_bars(bool on) {
    QSettings().setValue(kBars, on);
}

}  // namespace talvenor
