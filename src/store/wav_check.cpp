/*
 * Walks the chunks of a RIFF/WAVE file held in memory and reads what its fmt and data chunks
 * declare. Both readers check the 12-byte file header, then hop from chunk to chunk by declared
 * size. One returns as soon as it meets fmt; the other goes on to data and needs fmt to have come
 * before it. They share only the little-endian helpers.
 */
#include "store/wav_check.h"

#include <cstring>

namespace talvenor {

namespace {
std::uint32_t le32(const char* p) {
    // Unsigned bytes keep values of 0x80 and above from being sign-extended before the shifts.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 |
           std::uint32_t(u[3]) << 24;
}
std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint16_t(u[0] | u[1] << 8);
}
}  // namespace

std::optional<WavFormat> read_wav_format(const QByteArray& b) {
    const char* d = b.constData();
    const std::int64_t n = b.size();
    if (n < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        return std::nullopt;
    for (std::int64_t pos = 12; pos + 8 <= n;) {
        // Held in 64 bits so that adding a declared size near 4 GiB to a position cannot overflow.
        const std::int64_t size = le32(d + pos + 4);
        const std::int64_t body = pos + 8;
        if (std::memcmp(d + pos, "fmt ", 4) == 0) {
            if (size < 16 || body + size > n) return std::nullopt;
            WavFormat f;
            f.tag = le16(d + body);
            if (f.tag == 0xFFFE && size >= 40) f.tag = le16(d + body + 24);
            f.channels = le16(d + body + 2);
            f.sample_rate = static_cast<int>(le32(d + body + 4));
            f.bits_per_sample = le16(d + body + 14);
            return f;
        }
        // Chunks are padded to an even length: a 5-byte body at 20 puts the next chunk at 26.
        pos = body + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<WavFacts> read_wav_facts(const QByteArray& b) {
    const char* d = b.constData();
    const std::int64_t n = b.size();
    if (n < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavFacts facts;
    bool haveFmt = false;
    std::int64_t pos = 12;
    while (pos + 8 <= n) {
        const std::int64_t size = le32(d + pos + 4);
        const std::int64_t body = pos + 8;
        if (std::memcmp(d + pos, "fmt ", 4) == 0) {
            if (size < 16 || body + size > n) return std::nullopt;
            const std::uint16_t format = le16(d + body);
            facts.channels = le16(d + body + 2);
            facts.sample_rate = static_cast<int>(le32(d + body + 4));
            const int bits = le16(d + body + 14);
            (void)format;
            // Besides refusing odd widths, this keeps frameBytes below from being zero.
            if (facts.channels < 1 || bits % 8 != 0 || bits == 0) return std::nullopt;
            facts.sample_width = bits / 8;
            haveFmt = true;
        } else if (std::memcmp(d + pos, "data", 4) == 0) {
            if (!haveFmt || body + size > n) return std::nullopt;  // ends early
            const std::int64_t frameBytes = std::int64_t(facts.channels) * facts.sample_width;
            // Whole frames only: 16-bit stereo has 4-byte frames, so 4000 bytes are 1000 frames
            // and 4002 are refused.
            if (size % frameBytes != 0) return std::nullopt;
            facts.frames = size / frameBytes;
            facts.data_offset = body;
            facts.data_bytes = size;
            return facts;
        }
        pos = body + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace talvenor
