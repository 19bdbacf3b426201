/*
 * Holds the fixed table of editable kinds and their export formats, and answers lookups by mode,
 * id, operations key or format name. Each lookup scans the table in order and returns a pointer or
 * reference into static data, so callers may keep the result but do not own it.
 */
#include "model/kind_traits.h"

#include <cstdlib>

#include "model/artifact_limits.h"

namespace talvenor {

namespace {

// The kind rows hold spans over these arrays, which therefore need static storage.
constexpr ExportFormat kVectorExports[] = {
    {"png", ".png", "PNG (*.png)", "talvenor.png", true},
    {"svg", ".svg", "SVG (*.svg)", "talvenor.svg", true},
};
constexpr ExportFormat kPixelExports[] = {
    {"png", ".png", "PNG (*.png)", "talvenor.png", true},
    {"indexed_png", ".png", "PNG (*.png)", "talvenor.indexed.png", true},
    {"pixel", ".pixel.json", "JSON (*.json)", "talvenor.pixel.json", true},
    {"spritesheet", ".sheet.png", "PNG (*.png)", "talvenor.sheet.png", true},
};
constexpr ExportFormat kMusicExports[] = {
    {"midi", ".mid", "MIDI (*.mid *.midi)", "talvenor.mid", true},
    {"music", ".music.json", "Music JSON (*.music.json)", "talvenor.music.json", true},
    {"png", ".png", "PNG (*.png)", "talvenor.png", true},
    {"wav", ".wav", "WAV (*.wav)", "talvenor.wav", false},
};
constexpr ExportFormat kAudioExports[] = {
    {"wav", ".wav", "WAV (*.wav)", "talvenor.wav", true},
    {"png", ".png", "PNG (*.png)", "talvenor.png", true},
};

}  // namespace

const std::vector<KindTraits>& editable_kinds() {
    // Built on the first call and constant afterwards, which keeps the addresses of its rows
    // valid.
    static const std::vector<KindTraits> kinds{
        {"pixel", "pixel_ops", "pixel", 256, true, KindId::pixel, kPixelExports, kExportBytesLimit,
         "독립 앱에서 도트 수정", true},
        {"music", "music_ops", "music", 256, false, KindId::music, kMusicExports, kExportBytesLimit,
         "독립 앱에서 음표·트랙 수정", false},
        {"audio", "audio_ops", "audio", 256, false, KindId::audio, kAudioExports, kAudioBytesLimit,
         "독립 앱에서 오디오 클립 수정", false},
    };
    return kinds;
}

const KindTraits* kind_of_mode(std::string_view mode) {
    for (const KindTraits& k : editable_kinds())
        if (k.mode == mode) return &k;
    return nullptr;
}

const KindTraits& kind_traits(KindId id) {
    for (const KindTraits& k : editable_kinds())
        if (k.id == id) return k;
    std::abort();  // every id has its row
}

const KindTraits* kind_of_arguments(const Json& arguments) {
    if (!arguments.is_object()) return nullptr;
    // Row order decides when several keys are present: arguments with both pixel_ops and music_ops
    // count as pixel. Only the key's presence matters here, not its value.
    for (const KindTraits& k : editable_kinds())
        if (arguments.contains(std::string(k.ops_key))) return &k;
    return nullptr;
}

std::span<const ExportFormat> export_formats_of(std::string_view mode) {
    // Vector has no row among the editable kinds, so it is answered before the lookup.
    if (mode == "vector") return kVectorExports;
    const KindTraits* kind = kind_of_mode(mode);
    return kind ? kind->exports : std::span<const ExportFormat>();
}

const ExportFormat* export_format_of(std::string_view mode, std::string_view format) {
    // Names repeat between modes with different entries, so the search stays within one mode. The
    // span is a temporary, but the entry it views is static.
    for (const ExportFormat& f : export_formats_of(mode))
        if (f.format == format) return &f;
    return nullptr;
}

}  // namespace talvenor
