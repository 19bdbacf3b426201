// Standard MIDI files (format 0 and 1) to and from music documents. Reading
// keeps every event the piano roll does not show, so a file read and written
// again plays the same; what cannot be kept exactly is reported as a warning.
#pragma once

#include <QByteArray>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "music/music_contract.h"

namespace talvenor::core {

// A file that cannot be read as a music document; the message says why.
class MidiError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MidiImport {
    MusicDocument document;
    std::vector<std::string> warnings;  // at most kMaxMidiWarnings
    std::size_t warning_count = 0;      // every warning, also those not kept
    Json metadata;                      // format, ppq, chunk and event counts
};

inline constexpr std::size_t kMaxMidiWarnings = 64;

// Parses a standard MIDI file into a validated music document. Throws MidiError.
MidiImport read_midi(const QByteArray& bytes);

// A format 1 file: a conductor track with the tempo and meter maps, then one
// track per document track, each ending at the document's length.
QByteArray write_midi(const MusicDocument& document);

}  // namespace talvenor::core
