/*
 * Applies a batch of audio operations to a JSON copy of a document and returns the validated
 * result. Each operation sees what the earlier ones left behind, so their order matters. The
 * helpers read fields, find records by id and refuse anything malformed by throwing, which
 * abandons the whole working copy, so half-applied batches never reach the caller. Stored values
 * are mostly taken as given, because the complete result is validated at the end.
 */
#include "audio/audio_operations.h"

#include <algorithm>
#include <set>

#include "model/contract_guard.h"
#include "model/identifier.h"
#include "model/json_rules.h"

namespace talvenor {

namespace {

using namespace audio;

// Never returns, so the code after a failed test can go on to use the pointer or optional it has
// just tested.
[[noreturn]] void refuse() {
    throw AudioContractError();
}

// The batch works on the document as JSON: an operation may store any value
// that a later one repairs, and only the final validation judges the result.
Json copy_of(const Json& v) {
    // Copying JSON recurses once per nesting level, so the depth is limited before the copy is
    // made. Without this, a very deeply nested value could exhaust the stack.
    if (!rules::depth_within(v, rules::kMaxCopiedDepth)) refuse();
    return v;
}

// Returns a reference into the record, so changes to the list change the working document. The key
// is tested first because operator[] on a mutable object would insert a missing key as null.
Json::array_t& list_at(Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_array()) refuse();
    return record[key].get_ref<Json::array_t&>();
}

// Position of the record whose "id" equals `id` in a list of records, or -1.
// A list entry that is not a record with an id is a structural mismatch.
std::ptrdiff_t index_of(const Json::array_t& list, const Json& id) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_object() || !list[i].contains("id")) refuse();
        // The first match wins and later entries are not looked at. The id may be any JSON value,
        // and one of another type, such as a number against a string, simply does not match.
        if (list[i]["id"] == id) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// Both bounds are allowed values. If hi is below lo, nothing fits: a document of length 1 gives
// at_sample the range 1 to 0, so a split is refused.
std::int64_t int_in(const Json& op, const char* key, std::int64_t lo, std::int64_t hi) {
    const Json* v = member(op, key);
    if (!v) refuse();
    auto i = rules::integer_in(*v, lo, hi);
    if (!i) refuse();
    return *i;
}

// Reads an integer without a range check, since an earlier operation may have stored any number.
// Callers must therefore guard their own arithmetic. It also serves for the document's length.
std::int64_t clip_int(const Json& clip, const char* key) {
    const Json* v = member(clip, key);
    if (!v) refuse();
    auto i = rules::integer(*v);
    if (!i) refuse();
    return *i;
}

// Refuses an empty set of changes and any key outside the allowed list. Neither caller allows
// "id", so an update cannot rename a record. The values themselves are not checked here.
const Json& changes_of(const Json& op, std::initializer_list<std::string_view> allowed) {
    const Json* changes = member(op, "changes");
    if (!changes || !changes->is_object() || changes->empty()) refuse();
    for (auto it = changes->begin(); it != changes->end(); ++it)
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) refuse();
    return *changes;
}

// Shortens the clip to the part before the cut and adds the rest as a new clip. For a clip at 1000
// with length 500 and source_start 200, a cut at 1200 gives offset 200 and remaining 300. The left
// part keeps source 200 with length 200, and the right part starts at 1200 with source 400 and
// length 300.
void clip_split(Json& clip, Json::array_t& clips, const Json& op, std::int64_t length_samples) {
    const std::int64_t at = int_in(op, "at_sample", 1, length_samples - 1);
    const Json& new_id = op["new_clip_id"];
    if (!new_id.is_string() || !is_document_identifier(new_id.get_ref<const std::string&>()))
        refuse();
    // 128-bit arithmetic: a field set earlier in the batch may hold any integer.
    const __int128 start = clip_int(clip, "timeline_start"), length = clip_int(clip, "length");
    const __int128 source = clip_int(clip, "source_start");
    const __int128 fade_in = clip_int(clip, "fade_in"), fade_out = clip_int(clip, "fade_out");
    const __int128 offset = at - start, remaining = length - offset;
    // Each part needs at least one sample, and the cut may not fall inside a fade. A cut exactly
    // where the fade-in ends is accepted, because offset then equals fade_in.
    if (offset <= 0 || remaining <= 0 || offset < fade_in || remaining < fade_out) refuse();
    // Just this sum can leave the 64-bit range. After the test above, offset and remaining both
    // lie between 1 and the clip's length, so they fit when cast back.
    if (source + offset > INT64_MAX) refuse();
    // Copied before the left part is altered, so the right part keeps the original fade_out, gain
    // and mute. The fades are then cleared on both sides of the cut, which leaves the join without
    // a fade.
    Json right = clip;
    right["id"] = new_id;
    right["source_start"] = static_cast<std::int64_t>(source + offset);
    right["timeline_start"] = at;
    right["length"] = static_cast<std::int64_t>(remaining);
    right["fade_in"] = 0;
    clip["length"] = static_cast<std::int64_t>(offset);
    clip["fade_out"] = 0;
    // This has to come last. `clip` refers to an element of `clips`, and growing the list may move
    // its elements and leave that reference dangling.
    clips.push_back(std::move(right));
}

void apply_one(Json& doc, const Json& op) {
    if (!op.is_object()) refuse();
    auto& tracks = list_at(doc, "tracks");
    auto& assets = list_at(doc, "assets");
    // Read anew for each operation, so a length_set earlier in the batch already widens or narrows
    // the positions allowed here.
    const std::int64_t length_samples = clip_int(doc, "length_samples");

    // Look-ups against the working copy as it stands now.
    Json* track = nullptr;
    // An id that matches nothing leaves the pointer null instead of refusing at once. The test
    // further down refuses it for the kinds that need a track.
    if (const Json* id = member(op, "track_id")) {
        auto i = index_of(tracks, *id);
        if (i >= 0) track = &tracks[static_cast<std::size_t>(i)];
    }
    Json* clip = nullptr;
    std::ptrdiff_t clip_index = -1;
    // The clip is looked for in the named track alone, so a correct clip_id with the wrong
    // track_id counts as not found.
    if (const Json* id = member(op, "clip_id"); id && track) {
        clip_index = index_of(list_at(*track, "clips"), *id);
        if (clip_index >= 0) clip = &list_at(*track, "clips")[static_cast<std::size_t>(clip_index)];
    }

    const Json* kind = member(op, "op");
    if (!kind || !kind->is_string()) refuse();
    const auto& k = kind->get_ref<const std::string&>();
    const bool needs_clip = k == "clip_update" || k == "clip_delete" || k == "clip_move" ||
                            k == "clip_trim" || k == "clip_split";
    const bool needs_track =
        needs_clip || k == "clip_add" || k == "track_update" || k == "track_delete";
    if ((needs_track && !track) || (needs_clip && !clip)) refuse();
    // Each branch calls this before it reads its own fields. `op` is const, and operator[] on a
    // const object requires that the key exists.
    auto keys = [&](std::initializer_list<std::string_view> required,
                    std::initializer_list<std::string_view> optional = {}) {
        if (!rules::has_keys(op, required, optional)) refuse();
    };

    if (k == "asset_add") {
        keys({"op", "asset"});
        assets.push_back(copy_of(op["asset"]));
    } else if (k == "asset_delete") {
        keys({"op", "asset_id"});
        auto i = index_of(assets, op["asset_id"]);
        if (i < 0) refuse();
        // An asset still used by a clip in any track is refused, so a batch has to delete those
        // clips first. Clips without an asset_id are passed over.
        for (auto& t : tracks)
            for (const auto& c : list_at(t, "clips"))
                if (c.is_object() && c.contains("asset_id") && c["asset_id"] == op["asset_id"])
                    refuse();
        assets.erase(assets.begin() + i);
    } else if (k == "track_add") {
        keys({"op", "track"});
        tracks.push_back(copy_of(op["track"]));
    } else if (k == "track_delete") {
        keys({"op", "track_id"});
        // `track` points into the list's own storage, so the difference from its first element is
        // the index to erase.
        tracks.erase(tracks.begin() + (track - tracks.data()));
    } else if (k == "track_update") {
        keys({"op", "track_id", "changes"});
        const Json& changes = changes_of(op, {"gain", "mute", "name", "solo"});
        for (auto it = changes.begin(); it != changes.end(); ++it)
            (*track)[it.key()] = copy_of(it.value());
    } else if (k == "track_reorder") {
        keys({"op", "order"});
        const Json& order = op["order"];
        if (!order.is_array() || order.size() != tracks.size()) refuse();
        std::set<std::string> wanted, present;
        for (const auto& id : order) {
            if (!id.is_string()) refuse();
            wanted.insert(id.get<std::string>());
        }
        for (const auto& t : tracks) {
            const Json* id = member(t, "id");
            if (!id || !id->is_string()) refuse();
            present.insert(id->get<std::string>());
        }
        // Equal sets alone would let duplicates through. With two tracks that both have the id "a"
        // and the order ["a", "a"], the sets match, but their size of 1 differs from the 2 tracks,
        // so the order is refused.
        if (wanted != present || wanted.size() != tracks.size()) refuse();
        // Every place is found before any track moves: a moved-from track has
        // no id left to be found by.
        std::vector<std::size_t> places;
        for (const auto& id : order)
            places.push_back(static_cast<std::size_t>(index_of(tracks, id)));
        Json::array_t sorted;
        for (std::size_t place : places) sorted.push_back(std::move(tracks[place]));
        tracks = std::move(sorted);
    } else if (k == "clip_add") {
        keys({"op", "track_id", "clip"});
        list_at(*track, "clips").push_back(copy_of(op["clip"]));
    } else if (k == "clip_delete") {
        keys({"op", "track_id", "clip_id"});
        auto& clips = list_at(*track, "clips");
        clips.erase(clips.begin() + clip_index);
    } else if (k == "clip_update") {
        keys({"op", "track_id", "clip_id", "changes"});
        const Json& changes = changes_of(op, {"gain", "mute", "length", "fade_in", "asset_id",
                                              "fade_out", "source_start", "timeline_start"});
        for (auto it = changes.begin(); it != changes.end(); ++it)
            (*clip)[it.key()] = copy_of(it.value());
    } else if (k == "clip_move") {
        keys({"op", "track_id", "clip_id", "timeline_start"}, {"to_track_id"});
        // Checks where the clip starts, not where it ends. A move beyond the current end needs a
        // length_set earlier in the batch.
        const std::int64_t start = int_in(op, "timeline_start", 0, length_samples - 1);
        Json* target = track;
        if (const Json* to = member(op, "to_track_id")) {
            auto i = index_of(tracks, *to);
            if (i < 0) refuse();
            target = &tracks[static_cast<std::size_t>(i)];
        }
        (*clip)["timeline_start"] = start;
        if (target != track) {
            // Taken out before the erase, which shifts later clips down and would leave `clip`
            // pointing at a different one. A move within the same track skips this block, so the
            // clip keeps its place in the list.
            Json moved = std::move(*clip);
            auto& from = list_at(*track, "clips");
            from.erase(from.begin() + clip_index);
            list_at(*target, "clips").push_back(std::move(moved));
        }
    } else if (k == "clip_trim") {
        keys({"op", "track_id", "clip_id", "source_start", "length"}, {"timeline_start"});
        // Bounded by the format's limit and not by the asset's own frame count, which is not
        // looked up here.
        const std::int64_t source = int_in(op, "source_start", 0, MAX_SAMPLES - 1);
        const std::int64_t length = int_in(op, "length", 1, MAX_SAMPLES);
        std::optional<std::int64_t> start;
        if (member(op, "timeline_start"))
            start = int_in(op, "timeline_start", 0, length_samples - 1);
        (*clip)["source_start"] = source;
        (*clip)["length"] = length;
        if (start) (*clip)["timeline_start"] = *start;
    } else if (k == "clip_split") {
        keys({"op", "track_id", "clip_id", "at_sample", "new_clip_id"});
        clip_split(*clip, list_at(*track, "clips"), op, length_samples);
    } else if (k == "length_set") {
        keys({"op", "length_samples"});
        doc["length_samples"] = int_in(op, "length_samples", 1, MAX_SAMPLES);
    } else if (k == "channels_set") {
        keys({"op", "channels"});
        doc["channels"] = int_in(op, "channels", 1, 2);
    } else {
        refuse();  // unknown kinds, and "asset_import", which only the writer performs
    }
}

}  // namespace

// The input goes through validation before any operation runs, so an invalid document is refused
// even if the batch would have repaired it. The working JSON is separate from `document`, which is
// why a refusal halfway leaves the caller's copy as it was.
AudioDocument apply_preview(const AudioDocument& document, const Json& operations) {
    return as_contract_error<AudioContractError>([&] {
        Json work = to_json(validate_audio_document(to_json(document)));
        if (!operations.is_array() || operations.empty() || operations.size() > MAX_OPERATIONS)
            refuse();
        for (const auto& op : operations) apply_one(work, op);
        return validate_audio_document(work);
    });
}

}  // namespace talvenor
