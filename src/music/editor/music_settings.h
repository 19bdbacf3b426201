// The person's music choices that outlive a session: the sound font,
// whether notes sound while editing and what the ruler counts. Kept apart from the appearance
// preferences, whose file holds exactly the language and theme.
#pragma once

#include <QString>

namespace talvenor {

// Empty: none chosen, the usual locations are searched.
QString chosen_sound_font();
void set_chosen_sound_font(const QString& path);
bool notes_sound_while_editing();
void set_notes_sound_while_editing(bool on);
// Whether the ruler counts bars and beats rather than quarter notes.
bool ruler_counts_bars();
void set_ruler_counts_bars(bool on);

}  // namespace talvenor
