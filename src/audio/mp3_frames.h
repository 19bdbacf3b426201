// Recognises MPEG audio in a picked MP3 before it reaches the platform decoder.
// A file that carries an ID3 tag or a frame sync but no run of real frames
// would leave that decoder waiting for ever, reporting neither end nor error.
#pragma once

#include <QByteArray>

namespace talvenor {

// True when, after an optional ID3v2 tag, the bytes hold an MPEG audio frame
// whose successor header sits exactly where its length says, or a single frame
// that ends the file. This is how decoders recognise the stream themselves, so
// random bytes that happen to look like one header do not pass.
bool has_mpeg_audio_frames(const QByteArray& bytes);

}  // namespace talvenor
