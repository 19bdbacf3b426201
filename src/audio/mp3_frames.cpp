#include "audio/mp3_frames.h"

#include <array>
#include <cstdint>
#include <optional>

namespace talvenor {

namespace {

struct FrameHeader {
    int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;    // 3 layer I, 2 layer II, 1 layer III
    int sample_rate = 0;
    qsizetype length = 0;
};

// Bit rates in kbit/s by table, then index 1..14 (0 is free format, 15 is invalid).
constexpr std::array<std::array<int, 15>, 5> kBitRates{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},  // MPEG-2/2.5 layers II, III
}};

std::optional<FrameHeader> header_at(const QByteArray& bytes, qsizetype at) {
    if (at + 4 > bytes.size()) return std::nullopt;
    const auto b = [&](qsizetype i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return std::nullopt;
    FrameHeader h;
    h.version = (b(1) >> 3) & 3;
    h.layer = (b(1) >> 1) & 3;
    const int rateIndex = b(2) >> 4;
    const int sampleIndex = (b(2) >> 2) & 3;
    const int padding = (b(2) >> 1) & 1;
    if (h.version == 1 || h.layer == 0 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3)
        return std::nullopt;
    constexpr int kRates[3] = {44100, 48000, 32000};
    h.sample_rate = kRates[sampleIndex] >> (h.version == 3 ? 0 : h.version == 2 ? 1 : 2);
    const bool mpeg1 = h.version == 3;
    const int table = mpeg1 ? 3 - h.layer : (h.layer == 3 ? 3 : 4);
    const qsizetype bitRate =
        qsizetype(kBitRates[static_cast<std::size_t>(table)][static_cast<std::size_t>(rateIndex)]) *
        1000;
    if (h.layer == 3)
        h.length = (12 * bitRate / h.sample_rate + padding) * 4;
    else if (h.layer == 1 && !mpeg1)
        h.length = 72 * bitRate / h.sample_rate + padding;
    else
        h.length = 144 * bitRate / h.sample_rate + padding;
    return h;
}

qsizetype audio_start(const QByteArray& bytes) {
    // ID3v2: "ID3", version, flags, then a 28-bit size in four 7-bit bytes;
    // a footer flag adds ten more bytes.
    if (bytes.size() < 10 || !bytes.startsWith("ID3")) return 0;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<std::uint8_t>(bytes[i]) & 0x7F);
    const bool footer = (static_cast<std::uint8_t>(bytes[5]) & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

}  // namespace

bool has_mpeg_audio_frames(const QByteArray& bytes) {
    for (qsizetype at = audio_start(bytes); at + 4 <= bytes.size(); ++at) {
        const auto first = header_at(bytes, at);
        if (!first) continue;
        const qsizetype next = at + first->length;
        if (next == bytes.size()) return true;
        const auto second = header_at(bytes, next);
        if (second && second->version == first->version && second->layer == first->layer &&
            second->sample_rate == first->sample_rate)
            return true;
    }
    return false;
}

}  // namespace talvenor
