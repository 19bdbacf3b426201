// A closed audio session written by hand into a temporary project: one
// asset, one clip over it, and the committed mix, each artifact referenced by
// size and SHA-256 as the writer would, so a page can open and play it
// without a writer.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

#include "audio/audio_contract.h"
#include "base/json.h"
#include "base/sha256.h"

namespace talvenor::test {

// A canonical 48 kHz PCM16 WAV whose samples come from sample(frame, channel)
// in full-scale units.
inline QByteArray pcm16_wav(std::int64_t frames, int channels,
                            const std::function<double(std::int64_t, int)>& sample) {
    QByteArray h;
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i) h.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](quint16 v) {
        h.append(char(v & 0xff));
        h.append(char(v >> 8));
    };
    const quint32 data = quint32(frames * channels * 2);
    h.append("RIFF");
    u32(36 + data);
    h.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(quint16(channels));
    u32(48000);
    u32(48000 * 2 * channels);
    u16(quint16(2 * channels));
    u16(16);
    h.append("data");
    u32(data);
    h.reserve(h.size() + qsizetype(data));
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const double v = std::clamp(sample(f, c), -1.0, 32767.0 / 32768.0);
            u16(quint16(std::int16_t(std::lround(v * 32768.0))));
        }
    return h;
}

class AudioSessionFixture {
  public:
    QString root() const { return dir_.path(); }
    QString asset_path() const { return asset_path_; }
    QString manifest() const { return root() + "/.talvenor/native/session.json"; }

    // Writes a file into the project and returns its reference.
    Json add(const QString& rel, const QByteArray& bytes) {
        const QString p = root() + "/" + rel;
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        return Json{
            {"path", rel.toStdString()}, {"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}};
    }

    // The asset (a stereo WAV) placed as one clip over a document as long as
    // it, the given mix, and the asset's waveform record; returns the manifest.
    QString write(const QByteArray& asset, std::int64_t frames, const QByteArray& mix,
                  const Json& waveform) {
        const std::string sha = sha256_hex(asset);
        asset_path_ = ".talvenor/assets/" + QString::fromStdString(sha) + ".wav";
        add(asset_path_, asset);
        Json doc = to_json(new_audio_document());
        doc["length_samples"] = frames;
        doc["assets"] = Json::array({{{"id", "a1"},
                                      {"name", "tone"},
                                      {"sha256", sha},
                                      {"path", asset_path_.toStdString()},
                                      {"bytes", asset.size()},
                                      {"frames", frames},
                                      {"channels", 2},
                                      {"sample_rate", 48000}}});
        doc["tracks"][0]["clips"] = Json::array({{{"id", "c1"},
                                                  {"asset_id", "a1"},
                                                  {"source_start", 0},
                                                  {"length", frames},
                                                  {"timeline_start", 0},
                                                  {"gain", 1},
                                                  {"fade_in", 0},
                                                  {"fade_out", 0},
                                                  {"mute", false}}});
        Json session = parse_json(std::string_view(
            R"({"kind": "talvenor.native-session", "version": 1, "status": "closed", "sid": "s1", "mode": "audio", "doc": {"id": "d1", "rev": 3, "canvas": [3, 2], "title": "Tone"}, "edit_context": {"sid": "s1", "doc": "d1", "base_rev": 3, "shared": false}, "current": {}, "revisions": []})"));
        session["current"]["audio"] = add("doc.audio.json", QByteArray::fromStdString(doc.dump()));
        session["current"]["wav"] = add("mix.wav", mix);
        session["audio_sources"] = Json{{"a1",
                                         {{"sha256", sha},
                                          {"path", asset_path_.toStdString()},
                                          {"frames", frames},
                                          {"channels", 2},
                                          {"filename", "tone.wav"},
                                          {"waveform", waveform}}}};
        add(".talvenor/native/session.json", QByteArray::fromStdString(session.dump()));
        return manifest();
    }

  private:
    QTemporaryDir dir_;
    QString asset_path_;
};

// A two-bin summary that passes validation for a stereo asset of `frames`.
inline Json two_bin_waveform(std::int64_t frames) {
    Json peak{{"min", Json::array({-0.5, -0.25})},
              {"max", Json::array({0.5, 0.25})},
              {"rms", Json::array({0.3, 0.1})}};
    return Json{{"frames", frames}, {"channels", 2}, {"bins", 2}, {"peaks", {peak, peak}}};
}

}  // namespace talvenor::test
