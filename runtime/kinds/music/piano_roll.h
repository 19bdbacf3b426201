// A small piano-roll picture of a music document, so a person or an AI can
// see the shape of the music without playing it: bars, the notes of every
// track in its own colour, muted tracks dimmed.
#pragma once

#include <QByteArray>
#include <QImage>

#include "music/music_contract.h"

namespace talvenor::core {

inline constexpr int kRollWidth = 1024;
inline constexpr int kRollHeight = 384;

QImage render_piano_roll(const MusicDocument& document);

}  // namespace talvenor::core
