/*
 * Converts audio documents between JSON and typed structs, and builds the starting document.
 * Reading stops at the first broken rule through refuse(), so a partly filled document is never
 * returned. Order matters there: length and assets are read before tracks, because each clip is
 * checked against both. Writing applies no rules of its own and fills in the version and sample
 * rate from constants, since reading checks those two without keeping them.
 */
#include "audio/audio_contract.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "model/contract_guard.h"
#include "model/identifier.h"
#include "model/json_rules.h"

namespace talvenor {

namespace {

using namespace audio;

// The exception doesn't say which rule failed. Being noreturn, it lets callers use a value
// directly after the check that guards it.
[[noreturn]] void refuse() {
    throw AudioContractError();
}

// Both bounds are inclusive; callers pass lo equal to hi to demand one exact value.
std::int64_t int_in(const Json& v, std::int64_t lo, std::int64_t hi) {
    auto i = rules::integer_in(v, lo, hi);
    if (!i) refuse();
    return *i;
}

// The returned reference points into v, so it must be copied before the JSON goes away; name()
// works the same way.
const std::string& identifier(const Json& v) {
    if (!v.is_string() || !is_document_identifier(v.get_ref<const std::string&>())) refuse();
    return v.get_ref<const std::string&>();
}

const std::string& name(const Json& v) {
    if (!rules::is_display_name_json(v, kMaxNameUtf16)) refuse();
    return v.get_ref<const std::string&>();
}

bool boolean(const Json& v) {
    if (!v.is_boolean()) refuse();
    return v.get<bool>();
}

AudioGain gain(const Json& v) {
    if (v.is_number_integer()) return {static_cast<double>(int_in(v, 0, 4)), true};
    if (!v.is_number_float()) refuse();
    const double g = v.get<double>();
    if (!std::isfinite(g) || !(g >= 0.0 && g <= 4.0)) refuse();
    return {g, false};
}

// Uppercase digits are refused, so a hash has one spelling and therefore one asset path.
bool is_sha256(const Json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

AudioAsset read_asset(const Json& a) {
    // The keys are checked first because operator[] on a const Json must not be given a missing
    // key.
    if (!rules::has_keys(
            a, {"id", "name", "sha256", "path", "bytes", "frames", "channels", "sample_rate"}))
        refuse();
    AudioAsset out;
    out.id = identifier(a["id"]);
    out.name = name(a["name"]);
    if (!is_sha256(a["sha256"])) refuse();
    out.sha256 = a["sha256"].get<std::string>();
    // The path is rebuilt from the hash, already known to be 64 hex digits, and the stored one
    // must equal it. An asset therefore can't point to another place.
    out.path = ".talvenor/assets/" + out.sha256 + ".wav";
    if (!a["path"].is_string() || a["path"] != out.path) refuse();
    out.bytes = int_in(a["bytes"], kMinAssetBytes, kMaxAssetBytes);
    out.frames = int_in(a["frames"], 1, MAX_SAMPLES);
    out.channels = int_in(a["channels"], 1, 2);
    int_in(a["sample_rate"], SAMPLE_RATE, SAMPLE_RATE);
    return out;
}

// Needs the complete asset list and the document length, as a clip must fit inside both its asset
// and the timeline.
AudioClip read_clip(const Json& c, const std::vector<AudioAsset>& assets,
                    std::int64_t length_samples) {
    if (!rules::has_keys(c, {"id", "asset_id", "source_start", "length", "timeline_start", "gain",
                             "fade_in", "fade_out", "mute"}))
        refuse();
    AudioClip out;
    out.id = identifier(c["id"]);
    if (!c["asset_id"].is_string()) refuse();
    out.asset_id = c["asset_id"].get<std::string>();
    auto asset = std::find_if(assets.begin(), assets.end(),
                              [&](const AudioAsset& a) { return a.id == out.asset_id; });
    if (asset == assets.end()) refuse();
    out.source_start = int_in(c["source_start"], 0, MAX_SAMPLES);
    out.length = int_in(c["length"], 1, MAX_SAMPLES);
    // Ending exactly on the last frame is allowed: start 100 with length 50 needs an asset of at
    // least 150 frames.
    if (out.source_start + out.length > asset->frames) refuse();
    out.timeline_start = int_in(c["timeline_start"], 0, MAX_SAMPLES);
    // In a document of 480000 samples, a clip of 1000 may start at 479000 but not at 479001.
    if (out.timeline_start + out.length > length_samples) refuse();
    out.gain = gain(c["gain"]);
    out.fade_in = int_in(c["fade_in"], 0, out.length);
    out.fade_out = int_in(c["fade_out"], 0, out.length);
    // Fades may meet but not overlap: for length 100, 60 and 40 pass while 60 and 41 are refused.
    if (out.fade_in + out.fade_out > out.length) refuse();
    out.mute = boolean(c["mute"]);
    return out;
}

}  // namespace

AudioDocument validate_audio_document(const Json& value) {
    return as_contract_error<AudioContractError>([&] {
        // 1. The document itself.
        if (!rules::has_keys(value, {"kind", "v", "sample_rate", "channels", "length_samples",
                                     "assets", "tracks"}))
            refuse();
        if (!value["kind"].is_string() || value["kind"] != "talvenor.audio") refuse();
        int_in(value["v"], 1, 1);
        int_in(value["sample_rate"], SAMPLE_RATE, SAMPLE_RATE);
        AudioDocument doc;
        doc.channels = int_in(value["channels"], 1, 2);
        doc.length_samples = int_in(value["length_samples"], 1, MAX_SAMPLES);
        const Json& assets = value["assets"];
        const Json& tracks = value["tracks"];
        if (!assets.is_array() || assets.size() > MAX_ASSETS) refuse();
        // A document may have no assets, but it needs at least one track.
        if (!tracks.is_array() || tracks.empty() || tracks.size() > MAX_TRACKS) refuse();

        // 2. Assets, unique, with the running byte total.
        std::set<std::string, std::less<>> asset_ids;
        std::int64_t total_bytes = 0;
        for (const auto& a : assets) {
            doc.assets.push_back(read_asset(a));
            if (!asset_ids.insert(doc.assets.back().id).second) refuse();
            total_bytes += doc.assets.back().bytes;
            // Checked after each addition, so reading stops at the asset that crosses the limit.
            if (total_bytes > kMaxTotalAssetBytes) refuse();
        }

        // 3. Tracks and their clips, with the running clip total.
        std::set<std::string, std::less<>> track_ids, clip_ids;
        std::size_t clips = 0;
        for (const auto& t : tracks) {
            if (!rules::has_keys(t, {"id", "name", "gain", "mute", "solo", "clips"})) refuse();
            AudioTrack track;
            track.id = identifier(t["id"]);
            if (!track_ids.insert(track.id).second) refuse();
            track.name = name(t["name"]);
            track.gain = gain(t["gain"]);
            track.mute = boolean(t["mute"]);
            track.solo = boolean(t["solo"]);
            const Json& list = t["clips"];
            // The limit covers all tracks together, and the list's size is added before its clips
            // are read, so an oversized list is refused without parsing it.
            if (!list.is_array() || (clips += list.size()) > MAX_CLIPS) refuse();
            for (const auto& c : list) {
                track.clips.push_back(read_clip(c, doc.assets, doc.length_samples));
                // The set outlives the track loop, so two different tracks can't hold clips with
                // the same id either.
                if (!clip_ids.insert(track.clips.back().id).second) refuse();
            }
            // 4. Canonical order.
            std::sort(track.clips.begin(), track.clips.end(),
                      [](const AudioClip& a, const AudioClip& b) {
                          // std::sort doesn't keep equal elements in order, so the unique id
                          // settles ties: b at 0, c at 5 and a at 0 become a, b, c.
                          return a.timeline_start != b.timeline_start
                                     ? a.timeline_start < b.timeline_start
                                     : a.id < b.id;
                      });
            doc.tracks.push_back(std::move(track));
        }
        return doc;
    });
}

namespace {

// A gain read as an integer is written as one; a typed value changed by a
// caller into something no integer can hold is written as the number it is.
Json gain_json(const AudioGain& g) {
    // The magnitude test must come before the cast, since converting a double beyond the int64
    // range is undefined. With the flag set, 2.0 is written as 2, but 2.5 stays 2.5.
    if (g.integer && std::isfinite(g.value) && std::trunc(g.value) == g.value &&
        std::fabs(g.value) < 0x1p62)
        return Json(static_cast<std::int64_t>(g.value));
    return Json(g.value);
}

}  // namespace

// Keeps tracks and clips in the order given; only validate_audio_document sorts clips, so a caller
// that moves one must restore the order itself.
Json to_json(const AudioDocument& doc) {
    Json out = Json::object();
    out["kind"] = "talvenor.audio";
    out["v"] = 1;
    out["sample_rate"] = audio::SAMPLE_RATE;
    out["channels"] = doc.channels;
    out["length_samples"] = doc.length_samples;
    Json assets = Json::array();
    for (const auto& a : doc.assets)
        assets.push_back(Json{{"id", a.id},
                              {"name", a.name},
                              {"sha256", a.sha256},
                              {"path", a.path},
                              {"bytes", a.bytes},
                              {"frames", a.frames},
                              {"channels", a.channels},
                              {"sample_rate", audio::SAMPLE_RATE}});
    out["assets"] = std::move(assets);
    Json tracks = Json::array();
    for (const auto& t : doc.tracks) {
        Json clips = Json::array();
        for (const auto& c : t.clips)
            clips.push_back(Json{{"id", c.id},
                                 {"asset_id", c.asset_id},
                                 {"source_start", c.source_start},
                                 {"length", c.length},
                                 {"timeline_start", c.timeline_start},
                                 {"gain", gain_json(c.gain)},
                                 {"fade_in", c.fade_in},
                                 {"fade_out", c.fade_out},
                                 {"mute", c.mute}});
        tracks.push_back(Json{{"id", t.id},
                              {"name", t.name},
                              {"gain", gain_json(t.gain)},
                              {"mute", t.mute},
                              {"solo", t.solo},
                              {"clips", std::move(clips)}});
    }
    out["tracks"] = std::move(tracks);
    return out;
}

// Holds one track without clips, because validate_audio_document refuses an empty track list. The
// track's gain, mute and solo keep the defaults of AudioTrack.
AudioDocument new_audio_document() {
    AudioDocument doc;
    doc.channels = 2;
    doc.length_samples = 480000;
    AudioTrack track;
    track.id = "track_1";
    track.name = "Track 1";
    doc.tracks.push_back(track);
    return doc;
}

}  // namespace talvenor
