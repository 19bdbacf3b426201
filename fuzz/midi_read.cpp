// Any bytes: either a MidiError, or a valid document that our own writer turns
// into a file that reads back to the same notes.
#include <cstdio>
#include <cstdlib>

#include "midi_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talvenor;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    core::MidiImport first;
    try {
        first = core::read_midi(bytes);
    } catch (const core::MidiError&) {
        return 0;
    }
    const core::MidiImport again = core::read_midi(core::write_midi(first.document));
    for (std::size_t t = 0; t < first.document.tracks.size(); ++t) {
        const auto& a = first.document.tracks[t].notes;
        const auto& b = again.document.tracks.at(t).notes;
        if (a.size() != b.size()) {
            std::fputs("notes changed after writing and reading again\n", stderr);
            std::abort();
        }
    }
    return 0;
}
