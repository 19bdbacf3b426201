// Multitrack audio documents behind the kind interface. Staged WAV files of
// any flavour become canonical 48 kHz assets under .talvenor/assets/, named
// by their SHA-256; every revision carries its source, the committed mix and
// a waveform picture, and the session file describes each asset with its
// waveform summary so the app never decodes audio to draw it.
#include <QFileInfo>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "audio/audio_operations.h"
#include "audio_codec.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "kinds/source_kind.h"
#include "kinds/staged_input.h"
#include "model/kind_traits.h"
#include "pixel_render.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

// Passed to read_staged as the limit on the staged file, 268,435,456 bytes. It bounds the file
// only; import_wav checks the length of the audio separately, after decoding.
constexpr qint64 kMaxStagedWavBytes = 256 * 1024 * 1024;
// Also the resolution of MixSummary: each picture column has its own statistics, so this width
// decides how finely summarise can tell changed parts of a mix from unchanged ones.
constexpr int kPictureWidth = 1024;
constexpr int kPictureHeight = 256;
// Waveform bins per channel, shared by all assets of a document, so the
// session file stays small however many assets there are.
constexpr int kWaveformBudget = 8192;

// The concrete document behind the KindDocument pointers that the AudioKind methods receive; make
// builds it and audio_of unwraps it.
struct AudioHeld : KindDocument {
    AudioDocument document;
};

// The cast is not checked at run time, so it holds only for documents that came from make. The
// reference lives as long as the held document does.
const AudioDocument& audio_of(const KindDocument& d) {
    return static_cast<const AudioHeld&>(d).document;
}

DocumentPtr make(AudioDocument document) {
    auto d = std::make_shared<AudioHeld>();
    d->document = std::move(document);
    return d;
}

// Decoded assets by SHA-256. An asset never changes under its name, so the
// decoded samples stay valid; the cache is emptied when it grows past about
// a gigabyte of samples.
class AssetCache {
  public:
    // Returns null on a miss. The caller shares ownership, so samples it already holds stay alive
    // when a later put empties the cache.
    std::shared_ptr<const PcmAudio> get(const std::string& sha) {
        std::lock_guard lock(mutex_);
        auto it = items_.find(sha);
        return it == items_.end() ? nullptr : it->second;
    }
    void put(const std::string& sha, std::shared_ptr<const PcmAudio> audio) {
        std::lock_guard lock(mutex_);
        // The test runs before the new entry is added, and overflow drops all entries at once
        // instead of picking old ones. An entry larger than the limit is therefore still stored,
        // in an emptied cache.
        if (samples_ + audio->samples.size() > kMaxSamples) {
            items_.clear();
            samples_ = 0;
        }
        samples_ += audio->samples.size();
        items_[sha] = std::move(audio);
    }

  private:
    // Counts samples, not bytes: 268,435,456 of them, which at four bytes a sample is the gigabyte
    // named above.
    static constexpr std::size_t kMaxSamples = 256u * 1024u * 1024u;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const PcmAudio>> items_;
    std::size_t samples_ = 0;
};

// One cache for the whole process, built on first use. Entries are found by hash alone, so a hit
// in asset_audio is answered without reading the store.
AssetCache& cache() {
    static AssetCache c;
    return c;
}

// Waveform summaries by asset and bin count: an asset never changes under
// its hash, and every revision of a document describes all of its assets.
Json waveform_of(const std::string& sha, const PcmAudio& audio, int bins) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, Json> summaries;
    // Held while the summary is computed as well, so two threads asking for the same asset do the
    // work once and the second one finds the finished entry.
    std::lock_guard lock(mutex);
    // The bin count belongs to the key because render divides a fixed budget among the assets:
    // adding an asset can change the bins of those already there.
    const auto key = std::make_pair(sha, bins);
    if (auto it = summaries.find(key); it != summaries.end()) return it->second;
    // The map is emptied as a whole at 256 summaries. Callers receive a copy, so nothing they hold
    // is affected.
    if (summaries.size() >= 256) summaries.clear();
    return summaries[key] = waveform_summary(audio, bins);
}

// Gives the decoded samples of an asset the document already records. The cache comes first, and
// import_wav fills it for a fresh import; only a miss reads the file and checks it against the
// record.
std::shared_ptr<const PcmAudio> asset_audio(const ProjectStore& store, const AudioAsset& asset) {
    if (auto hit = cache().get(asset.sha256)) return hit;
    // The limit passed is one byte above the recorded size, which leaves room for a longer file to
    // show as longer. Size is compared before the hash, so a file of the wrong length is refused
    // without hashing.
    const QByteArray bytes = store.read_relative(asset.path, asset.bytes + 1);
    if (bytes.size() != asset.bytes || sha256_hex(bytes) != asset.sha256)
        throw ToolError("store_damaged",
                        "The audio asset " + asset.id + " does not match its record.");
    std::shared_ptr<const PcmAudio> audio;
    try {
        audio = std::make_shared<const PcmAudio>(decode_wav(bytes));
    } catch (const AudioError&) {
        // Only reachable through a file that arrived whole but unreadable
        // (a loaded bundle's asset, say).
        throw ToolError("store_damaged", "The audio asset " + asset.id + " cannot be read.");
    }
    // Reached only after size, hash and decoding have all passed, so a damaged file never enters
    // the cache under the asset's hash.
    cache().put(asset.sha256, audio);
    return audio;
}

// What one import yields: the record that goes into the audio document, and the description kept
// beside it in context.state["sources"], which render merges into the session's asset records.
struct ImportedAsset {
    AudioAsset asset;
    Json source;  // the session's description: file name, provenance, original path
};

// Reads a staged WAV, resamples it to 48 kHz when needed and stores it as a
// canonical asset (staged with the change; an asset already on disk is
// content-addressed and kept).
ImportedAsset import_wav(KindContext& context, const Json& op, const std::string& assetId) {
    // op is either the argument object of open or a single asset_import operation from apply; both
    // carry the same path, original_path and provenance members.
    const Json* pathArg = member(op, "path");
    if (!pathArg || !pathArg->is_string())
        throw ToolError("invalid_ops", "asset_import needs path, the staged WAV file.");
    const std::string path = pathArg->get<std::string>();
    const QByteArray bytes = read_staged(context.store, path, kMaxStagedWavBytes);
    PcmAudio pcm;
    // The decoder's AudioError becomes a ToolError that keeps its reason and names the staged
    // path, so the caller learns which file of a batch was refused.
    try {
        pcm = decode_wav(bytes);
    } catch (const AudioError& e) {
        throw ToolError("invalid_audio", std::string("The WAV file was refused: ") + e.what(),
                        Json{{"path", path}});
    }
    // Length can be judged only after decoding, since the size of the staged file also depends on
    // its format. At 48 kHz the 600 seconds of the message are 28,800,000 frames.
    if (pcm.frames < 1 || pcm.frames > audio::MAX_SAMPLES)
        throw ToolError("invalid_audio", "The audio must last from one sample to 600 seconds.",
                        Json{{"path", path}});
    // The hash is taken of this re-encoded WAV, not of the staged bytes, so staged files of
    // different flavours that decode to the same samples share one asset file.
    const QByteArray wav = encode_wav_pcm16(pcm);
    const std::string sha = sha256_hex(wav);
    const std::string assetPath = ".talvenor/assets/" + sha + ".wav";
    const QFileInfo existing(context.store.absolute(assetPath));
    // A file under this name whose size differs counts as absent and is staged again.
    if (!existing.exists() || existing.size() != wav.size()) context.staged.add(assetPath, wav);
    // Later reads decode the stored PCM16 bytes; keep exactly those samples.
    cache().put(sha, std::make_shared<const PcmAudio>(decode_wav(wav)));
    std::string original;
    if (const Json* o = member(op, "original_path"); o && o->is_string())
        original = o->get<std::string>();
    // The staged path may bear a temporary name, so the file name of original_path is preferred
    // when one is given.
    const std::string name = file_name_of(original.empty() ? path : original);
    ImportedAsset out;
    // Only the name inside the document is cut to 80 code points. The source description below
    // keeps the whole file name, and render lets that one win in the session record.
    out.asset = AudioAsset{
        assetId, cut_code_points(name, 80), sha, assetPath, wav.size(), pcm.frames, pcm.channels};
    out.source = Json{{"filename", name}};
    if (!original.empty()) out.source["original_path"] = original;
    // Copied as it came, without looking inside; a null counts as not given.
    if (const Json* p = member(op, "provenance"); p && !p->is_null()) out.source["provenance"] = *p;
    return out;
}

// The asset in the document's own JSON form. open puts it into a source that
// validate_audio_document reads, and apply puts it into an asset_add operation, so member names
// must stay those the two accept.
Json asset_json(const AudioAsset& a) {
    return Json{{"id", a.id},
                {"name", a.name},
                {"sha256", a.sha256},
                {"path", a.path},
                {"bytes", a.bytes},
                {"frames", a.frames},
                {"channels", a.channels},
                {"sample_rate", audio::SAMPLE_RATE}};
}

// A clip that plays its asset from the first frame at unit gain without fades. Both callers pass
// the asset's full frame count as length, which keeps the clip inside its asset.
Json clip_json(const std::string& id, const std::string& assetId, std::int64_t start,
               std::int64_t length) {
    return Json{{"id", id},         {"asset_id", assetId},     {"source_start", 0},
                {"length", length}, {"timeline_start", start}, {"gain", 1},
                {"fade_in", 0},     {"fade_out", 0},           {"mute", false}};
}

// ids names the tracks, clips or assets concerned; it stays an empty array for findings about the
// mix as a whole.
Json finding(const char* rule, const char* sev, std::string msg, Json ids = Json::array()) {
    return Json{{"rule", rule}, {"sev", sev}, {"msg", std::move(msg)}, {"ids", std::move(ids)}};
}

// peak and rms are fractions of 32767, while full_scale is a plain count over all channels.
struct MixLevels {
    double peak = 0;
    double rms = 0;
    std::size_t full_scale = 0;  // samples at the clipping limit
};

// A sample of a canonical mix WAV.
int wav_sample(const QByteArray& wav, std::int64_t index) {
    // Skips the 44-byte header of the WAV. index counts single samples, so channel c of frame f is
    // at f * channels + c. There is no range check; callers must stay within the data.
    const auto* p = reinterpret_cast<const unsigned char*>(wav.constData()) + 44 + 2 * index;
    // Samples are little-endian, and the step through uint16 restores the sign: bytes FF 7F give
    // 32767, bytes 00 80 give 0x8000, which becomes -32768.
    return std::int16_t(std::uint16_t(p[0] | (p[1] << 8)));
}

// What the picture and the levels need of a mix, per picture column and
// channel, in exact integers: a summary brought up to date column by column
// equals one made of the whole mix.
struct ColumnStats {
    // Both start at zero, so lo <= 0 <= hi holds even when a column's samples all lie on one side;
    // the drawn bar then still reaches the centre line.
    int lo = 0, hi = 0;  // from silence outwards
    // Needs 64 bits: one sample can add 32768 squared, about 1.07 billion, so two of them already
    // overflow an int. Ten minutes of stereo stay near 6.2e16, far below the limit.
    long long square = 0;
    long long full = 0;  // samples at the clipping limit
};

// Belongs to one particular mix: channels and frames fix the column borders, so columns may be
// carried over only to a mix where both are equal.
struct MixSummary {
    int channels = 0;
    std::int64_t frames = 0;
    std::vector<ColumnStats> columns;  // column x, channel c at x * channels + c
};

// The frames a picture column draws; columns cover the mix exactly once
// when it has at least one frame per column.
std::pair<std::int64_t, std::int64_t> column_frames(int x, std::int64_t frames) {
    // With 48,000 frames, column 0 covers frames 0 to 46 and column 1 covers 46 to 93, the end
    // being excluded. One column's end is the next one's start, so no frame is missed or read
    // twice.
    const std::int64_t first = x * frames / kPictureWidth;
    // Gives each column at least one frame in short mixes. With 512 frames, columns 0 and 1 both
    // get frame 0, and column 1023 gets frame 511.
    const std::int64_t last = std::max(first + 1, (x + 1) * frames / kPictureWidth);
    return {first, std::min(last, frames)};
}

// Builds each channel's statistics from zero and then replaces the stored entry, so it serves
// equally for a fresh summary and for refreshing a column copied from an earlier one.
void summarise_column(const QByteArray& wav, MixSummary& s, int x) {
    const auto [first, last] = column_frames(x, s.frames);
    for (int c = 0; c < s.channels; ++c) {
        ColumnStats st;
        for (std::int64_t f = first; f < last; ++f) {
            const int v = wav_sample(wav, f * s.channels + c);
            st.lo = std::min(st.lo, v);
            st.hi = std::max(st.hi, v);
            st.square += (long long)v * v;
            // Adds one for 32767, -32767 and -32768. The value is already an int, so taking the
            // absolute value of -32768 does not overflow.
            st.full += std::abs(v) >= 32767;
        }
        s.columns[std::size_t(x * s.channels + c)] = st;
    }
}

// The summary of a mix; with the summary of the mix it was made from and the
// frames that changed, only the columns holding changed frames are read.
MixSummary summarise(const QByteArray& wav, int channels, const MixSummary* previous,
                     const FrameRanges* changed) {
    MixSummary s;
    s.channels = std::max(1, channels);
    // Two bytes a sample after the header: 192,044 bytes of stereo hold 96,000 samples, which are
    // 48,000 frames. The channel count is at least one here, so the division is always defined.
    s.frames = (wav.size() - 44) / 2 / s.channels;
    // Old columns are usable only when channels and frames are unchanged, because another length
    // moves every column border. In any other case all columns are read from the new mix.
    const bool update =
        previous && changed && previous->channels == s.channels && previous->frames == s.frames;
    if (update)
        s.columns = previous->columns;
    else
        s.columns.resize(std::size_t(kPictureWidth * s.channels));
    for (int x = 0; x < kPictureWidth && s.frames > 0; ++x) {
        if (update) {
            const auto [first, last] = column_frames(x, s.frames);
            // Column and changed range both exclude their end. A change covering 93 to 100 leaves
            // column 46 to 93 alone and touches the column that starts at 93.
            const bool touched = std::any_of(changed->begin(), changed->end(), [&](const auto& r) {
                return r.first < last && first < r.second;
            });
            if (!touched) continue;
        }
        summarise_column(wav, s, x);
    }
    return s;
}

// Read from the stored mix, so they are the same however it was rendered.
MixLevels levels(const QByteArray& wav, const MixSummary& summary) {
    MixLevels l;
    const std::int64_t count = summary.frames * summary.channels;
    int peak = 0;
    long long square = 0;
    // From 1024 frames on, each sample lies in exactly one column, so adding up the columns gives
    // exact totals without reading the mix again. In a shorter mix the same sample would be
    // counted several times.
    if (summary.frames >= kPictureWidth) {
        for (const ColumnStats& st : summary.columns) {
            // lo is never positive, so -lo is the size of the lowest excursion and the larger of
            // the two is the column's peak.
            peak = std::max({peak, -st.lo, st.hi});
            square += st.square;
            l.full_scale += std::size_t(st.full);
        }
    } else {
        // Short mixes: columns share frames, so the samples are read directly.
        for (std::int64_t i = 0; i < count; ++i) {
            const int v = std::abs(wav_sample(wav, i));
            peak = std::max(peak, v);
            square += (long long)v * v;
            l.full_scale += v >= 32767;
        }
    }
    // A sample of -32768 gives slightly more than 1, because the scale is the positive limit.
    l.peak = peak / 32767.0;
    // An empty mix keeps rms at 0 instead of dividing by zero. Samples alternating between 16384
    // and -16384 give about 0.5.
    if (count > 0) l.rms = std::sqrt(double(square) / double(count)) / 32767.0;
    return l;
}

// What helps someone mixing: a mix that clips or is silent, assets no clip
// uses, tracks that hold nothing or cannot be heard, clips that overlap on a
// track (they are summed).
Json audio_findings(const AudioDocument& doc, const MixLevels& mix) {
    Json list = Json::array();
    std::size_t clips = 0;
    bool anySolo = false;
    // Solo has to be known before the main loop, since a solo track further down also silences the
    // tracks listed above it.
    for (const AudioTrack& t : doc.tracks) anySolo = anySolo || t.solo;
    std::set<std::string> used;
    for (const AudioTrack& t : doc.tracks) {
        clips += t.clips.size();
        // Muted clips and clips on muted tracks count as well, so unused_asset means that no clip
        // refers to the asset, not that it cannot be heard.
        for (const AudioClip& c : t.clips) used.insert(c.asset_id);
        // The chain reports at most one of these per track, in this order: an empty track that is
        // also muted is only called empty.
        if (t.clips.empty())
            list.push_back(finding("empty_track", "info", "Track " + t.id + " has no clips.",
                                   Json::array({t.id})));
        else if (t.mute)
            list.push_back(finding("muted_track", "info", "Track " + t.id + " is muted.",
                                   Json::array({t.id})));
        else if (anySolo && !t.solo)
            list.push_back(finding("silenced_by_solo", "info",
                                   "Track " + t.id + " is silent while another track is solo.",
                                   Json::array({t.id})));
        // Compares each clip with the one listed just before it. Clips that merely touch are not
        // reported: one starting at 0 with length 100 and the next at 100 give 100 > 100, which is
        // false.
        for (std::size_t i = 1; i < t.clips.size(); ++i) {
            const AudioClip& a = t.clips[i - 1];
            const AudioClip& b = t.clips[i];
            if (a.timeline_start + a.length > b.timeline_start)
                list.push_back(finding("overlapping_clips", "info",
                                       "Clips " + a.id + " and " + b.id + " overlap on track " +
                                           t.id + "; they play summed.",
                                       Json::array({a.id, b.id})));
        }
    }
    for (const AudioAsset& a : doc.assets)
        if (!used.count(a.id))
            list.push_back(finding("unused_asset", "info",
                                   "Asset " + a.id + " (" + a.name + ") is placed by no clip.",
                                   Json::array({a.id})));
    // Clipping is tested first. Silence is reported only when there are clips, so a new document
    // without any does not warn, and comparing with 0 is exact because the peak comes from an
    // integer.
    if (mix.full_scale > 0)
        list.push_back(finding("mix_clipping", "warning",
                               "The mix reaches full scale in " + std::to_string(mix.full_scale) +
                                   " samples and is clipped there; lower clip or track gains."));
    else if (clips > 0 && mix.peak == 0)
        list.push_back(finding("silent_mix", "warning", "The mix is silent."));
    return list;
}

// Draws one horizontal lane per channel from the summary alone, without the samples. A mix of no
// frames shows just the centre lines.
QImage mix_picture(const MixSummary& summary) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    image.fill(QColor("#14232e"));
    QPainter p(&image);
    const int lanes = summary.channels;
    const double laneH = double(kPictureHeight) / lanes;
    for (int c = 0; c < lanes; ++c) {
        // For stereo each lane is 128 pixels high, with centres at 64 and 192.
        const double centre = laneH * (c + 0.5);
        p.fillRect(QRectF(0, centre, kPictureWidth, 1), QColor("#2f4655"));
        for (int x = 0; x < kPictureWidth && summary.frames > 0; ++x) {
            const ColumnStats& st = summary.columns[std::size_t(x * lanes + c)];
            const double hi = st.hi / 32767.0f, lo = st.lo / 32767.0f;
            // Two pixels stay free at each edge of the lane. In the first stereo lane a full-scale
            // sample rises 62 pixels from the centre at 64, up to y = 2.
            const double top = centre - hi * (laneH / 2 - 2);
            const double bottom = centre - lo * (laneH / 2 - 2);
            // A silent column has no height of its own, so it is drawn one pixel high and the
            // waveform shows no gaps.
            p.fillRect(QRectF(x, top, 1, std::max(1.0, bottom - top)), QColor("#83d2db"));
        }
    }
    return image;
}

// The latest mix rendered, kept for the next revision to start from: most
// edits change a few seconds of a long mix.
struct LastMix {
    // Guards the three members below, which must change together: wav and summary describe the mix
    // that sha256 names. previous_mix clears the hash when it takes the mix away.
    std::mutex mutex;
    std::string sha256;
    QByteArray wav;
    MixSummary summary;
};

// One slot for the process, whichever document was rendered last. When another document has
// replaced the mix, previous_mix falls back to the stored file.
LastMix& last_mix() {
    static LastMix m;
    return m;
}

// The mix WAV of the revision being followed, when it can be had and is
// what its reference says.
// what its reference says, with its summary when this process made it.
std::optional<QByteArray> previous_mix(const KindContext& context,
                                       std::optional<MixSummary>& summary) {
    // The reference that render put into the previous revision's snapshot under "wav". Without it
    // there is no base, and the caller renders the whole mix.
    const Json* ref = member(context.previous_snap, "wav");
    if (!ref || !ref->is_object()) return std::nullopt;
    const std::string sha = ref->value("sha256", "");
    {
        // The lock covers only the look at the kept mix and is released before the slower reading
        // and hashing of the stored file.
        std::lock_guard lock(last_mix().mutex);
        if (last_mix().sha256 == sha) {
            // Taken, not shared, so the next mix is made in the same bytes.
            summary = std::move(last_mix().summary);
            // wav and summary are moved out here, so the hash is cleared with them; otherwise a
            // later call could match it and receive an emptied mix.
            last_mix().sha256.clear();
            return std::exchange(last_mix().wav, QByteArray());
        }
    }
    try {
        const qint64 bytes = ref->value("bytes", 0LL);
        const QByteArray wav = context.store.read_relative(ref->value("path", ""), bytes + 1);
        // The stored file must match its reference in size and hash, since remix_wav builds on
        // these bytes. summary stays unset on this path, and the caller then reads all columns.
        if (wav.size() == bytes && sha256_hex(wav) == sha) return wav;
    } catch (const std::exception&) {
        // Gone or unreadable: the whole mix is rendered again.
    }
    return std::nullopt;
}

// Names the first operation that cannot be applied to what the ones before it
// left, and the identifier it misses when that is why.
void refuse_at(const AudioDocument& doc, const Json& ops) {
    // Replays the batch one operation at a time on a copy, so an operation may refer to a track or
    // clip that an earlier one added.
    AudioDocument before = doc;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Json& op = ops[i];
        try {
            AudioDocument after = apply_preview(before, Json::array({op}));
            // Moves on only after success, so when an operation fails, before is still the
            // document that operation was applied to, and the lookups below search the right
            // state.
            before = std::move(after);
            continue;
        } catch (const AudioContractError&) {
        }
        const std::string name = op.value("op", "");
        std::string field, why;
        const AudioTrack* track = nullptr;
        std::string tracks;
        for (const AudioTrack& t : before.tracks) {
            // Collects all track ids for the message while looking for the wanted track. The
            // pointer stays valid because before is not changed again before the throw.
            tracks += (tracks.empty() ? "" : ", ") + t.id;
            if (const Json* id = member(op, "track_id"); id && id->is_string() && *id == t.id)
                track = &t;
        }
        auto has_asset = [&](const Json& id) {
            return std::any_of(before.assets.begin(), before.assets.end(),
                               [&](const AudioAsset& a) { return id == a.id; });
        };
        const Json* clipRecord = member(op, "clip");
        // The track is checked first because a clip is looked up within its track. When none of
        // the three lookups explains the refusal, the message lists the document's rules instead.
        if (member(op, "track_id") && !track) {
            field = "track_id";
            why = "track_id names no track (tracks: " + tracks + ")";
        } else if (const Json* clip = member(op, "clip_id");
                   clip && track &&
                   std::none_of(track->clips.begin(), track->clips.end(),
                                [&](const AudioClip& c) { return *clip == c.id; })) {
            field = "clip_id";
            why = "clip_id names no clip of track " + track->id;
        } else if (const Json* asset = clipRecord ? member(*clipRecord, "asset_id") : nullptr;
                   asset && !has_asset(*asset)) {
            field = "clip.asset_id";
            why = "clip.asset_id names no asset of the document";
        } else {
            why =
                "the result would break the audio document's rules (every clip inside its "
                "asset and the document of " +
                std::to_string(before.length_samples) +
                " samples, fades within the clip, unique ids, gains from 0 to 4, at most 16 "
                "tracks, 32 assets and 256 clips)";
        }
        // The index counts from zero and is a position in the caller's own list, which holds
        // because apply calls this only for a batch without expanded imports.
        throw ToolError("invalid_ops",
                        "audio_ops[" + std::to_string(i) + "] " + name + ": " + why + ".",
                        Json{{"index", i},
                             {"op", name},
                             {"field", field.empty() ? Json(nullptr) : Json(field)},
                             {"rule", "document"}});
    }
}

// Ties the helpers above to the kind interface. create, open and apply produce a document and
// leave the asset descriptions in context.state["sources"]; render then reads both and stages the
// mix, the picture, the source and the asset record. The class has no data members, so what lasts
// between calls sits in the context, the store and the process-wide caches.
class AudioKind final : public SourceKind {
  public:
    std::string mode() const override { return "audio"; }
    std::string source_key() const override { return "audio"; }
    std::string ops_key() const override { return std::string(kind_of_mode("audio")->ops_key); }
    // The size of the waveform picture, the same for every audio document.
    std::array<int, 2> canvas(const KindDocument&) const override {
        return {kPictureWidth, kPictureHeight};
    }

    Created create(KindContext& context, const Json& args) override {
        AudioDocument doc = new_audio_document();
        // Arguments that are left out keep the values new_audio_document chose.
        doc.length_samples =
            int_argument(args, "length_samples", 1, audio::MAX_SAMPLES, doc.length_samples);
        doc.channels = int_argument(args, "channels", 1, 2, doc.channels);
        // A new document has no assets, so the descriptions start out empty.
        context.state["sources"] = Json::object();
        return Created{make(std::move(doc)), title_argument(args), "New audio document", {}};
    }

    std::vector<std::string> open_suffixes() const override { return {".wav"}; }

    Created open(KindContext& context, const Json& args) override {
        const std::string assetId = "asset_" + hex_id();
        ImportedAsset imported = import_wav(context, args, assetId);
        AudioDocument doc = new_audio_document();
        // The document takes its channels and length from the file, so the single clip placed
        // below fills it exactly.
        doc.channels = imported.asset.channels;
        doc.length_samples = imported.asset.frames;
        // Assembled as JSON and then passed through validate_audio_document, so an opened file
        // meets the same checks as a source read back by from_source_json.
        Json source = to_json(doc);
        source["assets"].push_back(asset_json(imported.asset));
        source["tracks"][0]["clips"].push_back(
            clip_json("clip_" + hex_id(), assetId, 0, imported.asset.frames));
        context.state["sources"] = Json{{assetId, imported.source}};
        std::string title = title_argument(args);
        const std::string name = imported.source["filename"].get<std::string>();
        // Only the last extension is dropped: "take.2.wav" becomes "take.2". A name without a dot
        // is kept whole, because rfind then returns npos.
        if (title.empty()) title = name.substr(0, name.rfind('.'));
        return Created{make(validate_audio_document(source)), title, "Imported " + name, {}};
    }

    Applied apply(KindContext& context, const KindDocument& current, const Json& args) override {
        const Json& ops = args[ops_key()];
        if (!ops.is_array() || ops.empty() || ops.size() > audio::MAX_OPERATIONS)
            throw ToolError("invalid_ops", "audio_ops must be a list of 1 to 256 operations.");
        const AudioDocument& doc = audio_of(current);
        // The writer-only import becomes the shared operations that place
        // its asset and clip, so the preview judges the whole batch.
        Json batch = Json::array();
        // The document length as it stands at this point of the batch, after earlier length_set
        // operations and imports, so that an import knows whether it has to lengthen the document.
        std::int64_t length = doc.length_samples;
        Json sources = context.state.value("sources", Json::object());
        std::set<std::string> changed;
        for (const Json& op : ops) {
            // A value that is not an integer leaves the tracked length alone; the operation itself
            // still goes into the batch, where apply_preview judges it.
            if (const Json* l = member(op, "length_samples");
                l && op.value("op", "") == "length_set")
                if (auto n = strict_int64(*l)) length = *n;
            if (!op.is_object() || op.value("op", "") != "asset_import") {
                batch.push_back(op);
                // Gathers the ids that operations mention, whatever becomes of them, so a removed
                // clip is reported too. The set drops repeats and sorts the list.
                for (const char* key : {"track_id", "clip_id", "asset_id", "new_clip_id"})
                    if (const Json* v = member(op, key); v && v->is_string())
                        changed.insert(v->get<std::string>());
                continue;
            }
            // Unknown members are refused rather than ignored, so a misspelt start_sample cannot
            // quietly place the clip at 0.
            for (auto it = op.begin(); it != op.end(); ++it)
                if (!std::set<std::string>{"op", "path", "asset_id", "clip_id", "start_sample",
                                           "track_id", "original_path", "provenance"}
                         .count(it.key()))
                    throw ToolError("invalid_ops", "asset_import does not take " + it.key() + ".");
            const Json* assetId = member(op, "asset_id");
            const Json* clipId = member(op, "clip_id");
            if (!assetId || !assetId->is_string() || !clipId || !clipId->is_string())
                throw ToolError("invalid_ops", "asset_import needs asset_id and clip_id.");
            // The largest start is one below the limit, which leaves room for at least one frame.
            const std::int64_t start =
                int_argument(op, "start_sample", 0, audio::MAX_SAMPLES - 1, 0);
            // Without a track_id the clip goes to the first track of the document as it was before
            // the batch, so the document must have at least one track. A null counts as left out.
            std::string track = doc.tracks.front().id;
            if (const Json* t = member(op, "track_id"); t && !t->is_null()) {
                if (!t->is_string()) throw ToolError("invalid_ops", "track_id must be text.");
                track = t->get<std::string>();
            }
            // Runs before the batch is judged, because asset_add needs the hash, size and frame
            // count that only decoding and storing provide.
            ImportedAsset imported = import_wav(context, op, assetId->get<std::string>());
            batch.push_back(Json{{"op", "asset_add"}, {"asset", asset_json(imported.asset)}});
            // length_set has to precede clip_add, as a clip must lie inside the document. With
            // length 480,000, start 450,000 and 96,000 frames, the document first grows to
            // 546,000. A clip that would end beyond the limit still does not fit after the capped
            // growth, and the batch is refused.
            if (start + imported.asset.frames > length) {
                // The document grows to hold the clip, within its bound.
                length = std::min(audio::MAX_SAMPLES, start + imported.asset.frames);
                batch.push_back(Json{{"op", "length_set"}, {"length_samples", length}});
            }
            batch.push_back(
                Json{{"op", "clip_add"},
                     {"track_id", track},
                     {"clip", clip_json(clipId->get<std::string>(), assetId->get<std::string>(),
                                        start, imported.asset.frames)}});
            sources[assetId->get<std::string>()] = imported.source;
            changed.insert({assetId->get<std::string>(), clipId->get<std::string>(), track});
        }
        // The count is checked again after expansion: 200 plain operations and 20 imports that
        // each lengthen the document are 220 entries but make 260 operations.
        if (batch.size() > audio::MAX_OPERATIONS)
            throw ToolError("invalid_ops",
                            "An import counts as two or three operations; the batch "
                            "is over 256.");
        AudioDocument result;
        try {
            // Judges the batch as a whole and returns a new document. doc is untouched, so a
            // refusal leaves the current revision as it was.
            result = apply_preview(doc, batch);
        } catch (const AudioContractError&) {
            // An import stands for two or three operations of the batch, so
            // the refused entry is named only when none was expanded.
            if (batch.size() == ops.size()) refuse_at(doc, batch);
            throw ToolError("invalid_ops",
                            "The audio operations were refused: every clip must lie inside its "
                            "asset and the document, fades within the clip, ids unique, gains "
                            "from 0 to 4, at most 16 tracks, 32 assets and 256 clips.");
        }
        // Descriptions of assets the document no longer holds are dropped.
        Json kept = Json::object();
        for (const AudioAsset& a : result.assets)
            if (sources.contains(a.id)) kept[a.id] = sources[a.id];
        // Written only after the batch was accepted, so a refused one leaves the stored
        // descriptions unchanged.
        context.state["sources"] = kept;
        Json list = Json::array();
        for (const auto& id : changed) list.push_back(id);
        return Applied{make(std::move(result)), nullptr, list};
    }

    Rendered render(KindContext& context, const KindDocument& d,
                    const RevisionPlace& place) override {
        const AudioDocument& doc = audio_of(d);
        // assets holds bare pointers; these shared owners keep the samples alive until the mix is
        // done, even if the cache is emptied while later assets load.
        std::vector<std::shared_ptr<const PcmAudio>> held;
        AssetSamples assets;
        std::int64_t channelsTotal = 0;
        for (const AudioAsset& a : doc.assets) channelsTotal += a.channels;
        // Shares the budget among all channels of all assets: 32 stereo assets are 64 channels and
        // get 128 bins each. The lower bound of 64 keeps a waveform readable, and an empty
        // document divides by 1.
        const int bins = int(std::clamp<std::int64_t>(
            kWaveformBudget / std::max<std::int64_t>(1, channelsTotal), 64, kMaxWaveformBins));
        Json sources = Json::object();
        const Json known = context.state.value("sources", Json::object());
        for (const AudioAsset& a : doc.assets) {
            held.push_back(asset_audio(context.store, a));
            assets.emplace(a.id, held.back().get());
            Json record{
                {"asset_id", a.id},   {"sha256", a.sha256},
                {"path", a.path},     {"bytes", a.bytes},
                {"frames", a.frames}, {"channels", a.channels},
                {"filename", a.name}, {"waveform", waveform_of(a.sha256, *held.back(), bins)}};
            // Members of the import's description replace those set above, so its uncut filename
            // takes the place of the shortened asset name, and provenance and the original path
            // are added.
            if (const Json* k = member(known, a.id)) {
                for (auto it = k->begin(); it != k->end(); ++it) record[it.key()] = it.value();
            }
            sources[a.id] = std::move(record);
        }
        QByteArray mix;
        MixSummary summary;
        try {
            // Null when there is no revision to start from, which leads to a full mix. The
            // unchecked cast requires the previous document to be an audio document as well.
            const auto* before = static_cast<const AudioHeld*>(context.previous);
            std::optional<MixSummary> was;
            std::optional<QByteArray> base = before ? previous_mix(context, was) : std::nullopt;
            if (base) {
                // Takes over the old mix's bytes and brings them from the previous document to the
                // new one. changed_frames compares the same two documents, so the summary re-reads
                // just the columns that the edit reached.
                mix = remix_wav(before->document, std::move(*base), doc, assets);
                const FrameRanges changed = changed_frames(before->document, doc);
                // With a base read from the store, was is empty and summarise goes through the
                // whole mix, although the mix itself was only updated.
                summary = summarise(mix, int(doc.channels), was ? &*was : nullptr, &changed);
            } else {
                mix = mix_wav(doc, assets);
                summary = summarise(mix, int(doc.channels), nullptr, nullptr);
            }
        } catch (const AudioError& e) {
            throw ToolError("store_damaged", std::string("The mix failed: ") + e.what());
        }
        // Stages the WAV and also keeps mix and summary as the starting point for the next render.
        const FileRef wav = stage_mix(context, mix, summary);
        // Picture, source and asset record go into the revision's own folder, unlike the mix,
        // which revisions share by its hash.
        const FileRef png =
            context.staged.add(place.dir + "preview.png", encode_png(mix_picture(summary)));
        const FileRef source = stage_source(context, d, place.dir);
        const std::string record = place.dir + "audio_sources.json";
        context.staged.add_record(record, QByteArray::fromStdString(dump_compact(sources)));
        Rendered out{
            Json{{"png", png.to_json()}, {"audio", source.to_json()}, {"wav", wav.to_json()}},
            audio_findings(doc, levels(mix, summary))};
        // The session gets just the path of the record, so the waveforms are not written into it
        // here.
        out.session["audio_sources"] = Json{{"record", record}};
        return out;
    }

    // Goes with render, which starts from context.previous and the mix named in
    // context.previous_snap when they are present.
    bool reuses_previous() const override { return true; }

    ExportFile export_file(KindContext& context, const KindDocument& d, const std::string& format,
                           const Json&) override {
        const AudioDocument& doc = audio_of(d);
        std::vector<std::shared_ptr<const PcmAudio>> held;
        AssetSamples assets;
        for (const AudioAsset& a : doc.assets) {
            held.push_back(asset_audio(context.store, a));
            assets.emplace(a.id, held.back().get());
        }
        // An export mixes the document from its assets from the start; it neither uses nor
        // replaces the last mix kept for render.
        const QByteArray mix = mix_wav(doc, assets);
        // Any format other than "wav" gets the waveform picture as PNG.
        if (format == "wav") return ExportFile{mix, std::nullopt};
        return ExportFile{
            encode_png(mix_picture(summarise(mix, int(doc.channels), nullptr, nullptr))),
            std::nullopt};
    }

    Json inspect(const KindDocument& d, const std::string& lod) const override {
        const AudioDocument& doc = audio_of(d);
        std::map<std::string, int> uses;
        Json tracks = Json::array();
        for (const AudioTrack& t : doc.tracks) {
            Json clips = Json::array();
            for (const AudioClip& c : t.clips) {
                // Counted while the tracks are listed, so the asset loop has to come afterwards.
                // An asset that no clip places gets 0 there, as the map creates missing entries
                // with that value.
                ++uses[c.asset_id];
                clips.push_back(Json{{"id", c.id},
                                     {"asset_id", c.asset_id},
                                     {"timeline_start", c.timeline_start},
                                     {"length", c.length},
                                     {"source_start", c.source_start},
                                     {"gain", c.gain.value},
                                     {"fade_in", c.fade_in},
                                     {"fade_out", c.fade_out},
                                     {"mute", c.mute}});
            }
            tracks.push_back(Json{{"id", t.id},
                                  {"name", t.name},
                                  {"gain", t.gain.value},
                                  {"mute", t.mute},
                                  {"solo", t.solo},
                                  {"clips", clips}});
        }
        Json assets = Json::array();
        for (const AudioAsset& a : doc.assets)
            assets.push_back(Json{{"id", a.id},
                                  {"name", a.name},
                                  {"frames", a.frames},
                                  {"seconds", double(a.frames) / double(audio::SAMPLE_RATE)},
                                  {"channels", a.channels},
                                  {"clips", uses[a.id]}});
        Json out{{"sample_rate", audio::SAMPLE_RATE},
                 {"channels", doc.channels},
                 {"length_samples", doc.length_samples},
                 {"seconds", double(doc.length_samples) / double(audio::SAMPLE_RATE)},
                 {"assets", assets},
                 {"tracks", tracks}};
        // The complete source is added only at this level of detail; other values of lod get the
        // summary alone.
        if (lod == "full") out["document"] = to_json(doc);
        return out;
    }

  protected:
    Json source_json(const KindDocument& d) const override { return to_json(audio_of(d)); }
    DocumentPtr from_source_json(const Json& source) const override {
        return make(validate_audio_document(source));
    }
    std::string source_name() const override { return "document.audio.json"; }

  public:
    // Lists the asset files that rendering reads. The mix and the picture are left out, as render
    // derives them from the document and these assets.
    std::vector<FileRef> referenced_files(const KindDocument& d) const override {
        std::vector<FileRef> files;
        for (const AudioAsset& a : audio_of(d).assets) files.push_back({a.path, a.bytes, a.sha256});
        return files;
    }

  private:
    // A random UUID without its hyphens, used as the tail of the asset and clip ids that open
    // makes up.
    static std::string hex_id() {
        std::string s = new_uuid4().toStdString();
        s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
        return s;
    }
    // A mix is stored once under its SHA-256: an edit that leaves the mix as
    // it was (a renamed track) or brings back an earlier one writes nothing.
    static FileRef stage_mix(KindContext& context, const QByteArray& mix,
                             const MixSummary& summary) {
        const std::string sha = sha256_hex(mix);
        {
            // Copying the QByteArray shares its bytes, so keeping the mix does not duplicate a
            // large buffer. The three members are set under one lock so that previous_mix never
            // sees a hash with another mix's bytes.
            std::lock_guard lock(last_mix().mutex);
            last_mix().sha256 = sha;
            last_mix().wav = mix;
            last_mix().summary = summary;
        }
        const FileRef ref{std::string(kDerivedFolder) + "/" + sha + ".wav", mix.size(), sha};
        const QFileInfo existing(context.store.absolute(ref.path));
        // Reused only when the path is a regular file of the right size. A link, a folder or a
        // file of another length leads to the mix being staged anew.
        if (existing.isFile() && !existing.isSymLink() && existing.size() == mix.size())
            context.staged.reuse(ref.path);
        else
            context.staged.add(ref.path, mix);
        return ref;
    }
};

}  // namespace

// The single instance for the process, built on first use and owned here, so callers must not
// delete the pointer.
DocumentKind* audio_kind() {
    static AudioKind kind;
    return &kind;
}

}  // namespace talvenor::core
