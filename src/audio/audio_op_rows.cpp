/*
 * Builds one description of the fields, types and bounds that audio operations take, and keeps it
 * for the life of the program. The fields that several operations share are made first, then
 * copied into the rows that use them, with a few copies altered to be optional or to carry extra
 * limits. These bounds come from the format's fixed limits. The tighter ones that depend on a
 * particular document, such as its current length, are checked when an operation is applied.
 */
#include "audio/audio_operations.h"

namespace talvenor {

using namespace ops;

const OperationSet& audio_operation_set() {
    // The lambda runs once, on the first call, and C++ makes that initialisation thread-safe.
    // Later calls get the same object, so a caller may keep the reference.
    static const OperationSet set = [] {
        using namespace audio;
        const double samples = static_cast<double>(MAX_SAMPLES);
        const Field track =
            identifier("track_id", "a track of the document (doc status lists them)");
        const Field clip = identifier("clip_id", "a clip of the track (doc status lists them)");
        const Field gain = number("gain", 0, 4, "1 is unchanged");
        // The members of a clip other than its id. The full record and the update's changes are
        // both made from this list, so a member added here reaches clip_add, track_add and
        // clip_update together. The key list in apply_one's clip_update branch has to be extended
        // with it.
        std::vector<Field> clipMembers{
            identifier("asset_id", "an asset of the document"),
            integer("source_start", 0, samples, "first sample of the asset played"),
            integer("length", 1, samples, "in samples at 48 kHz"),
            integer("timeline_start", 0, samples, "where the clip starts in the document"),
            gain,
            integer("fade_in", 0, samples, "in samples"),
            integer("fade_out", 0, samples, "in samples"),
            boolean("mute")};
        std::vector<Field> clipRecord = clipMembers;
        clipRecord.insert(clipRecord.begin(), identifier("id", "a new clip id"));
        std::vector<Field> clipChanges = clipMembers;
        // An update names just the members it alters, so none of them may be required on its own.
        // The minimum of 1 set below still rules out an empty object, as changes_of does when the
        // operation is applied.
        for (Field& f : clipChanges) f.required = false;
        Field clipChange = object("changes", clipChanges, "the clip members to change");
        clipChange.min = 1;
        // These four members are the same ones that the track_update branch of apply_one accepts.
        // The id and the clips are left out, so they cannot be replaced through an update.
        Field trackChange = object("changes",
                                   {optional(gain), optional(boolean("mute")),
                                    optional(text("name")), optional(boolean("solo"))},
                                   "the track members to change");
        trackChange.min = 1;
        Field sha = text("sha256");
        sha.format = Format::sha256;
        // The sample_rate member has the same lower and upper bound, so 48000 is the one value
        // that fits.
        const Field asset =
            object("asset", {identifier("id"), text("name"), sha,
                             text("path", ".talvenor/assets/<sha256>.wav"),
                             integer("bytes", static_cast<double>(kMinAssetBytes),
                                     static_cast<double>(kMaxAssetBytes)),
                             integer("frames", 1, samples), integer("channels", 1, 2),
                             integer("sample_rate", SAMPLE_RATE, SAMPLE_RATE)});
        // Separate from the shared track field above, because an import may leave the track out or
        // give null, while the other operations that take a track_id need it.
        Field importTrack = identifier("track_id", "default: the first track");
        importTrack.required = false;
        importTrack.nullable = true;
        Field provenance = field("provenance", Type::any, false);
        provenance.description = "where the file came from";
        OperationSet s{"audio_ops", "audio", true, {}};
        // Start positions in these rows end at samples - 1 and lengths at samples: with 28800000
        // samples the last position is 28799999, which leaves room for a clip of one sample. The
        // asset_import row is here for its shape, although apply_one refuses that operation.
        s.operations = {
            {"asset_import",
             "Take a staged WAV file in as an asset and place it as a clip.",
             {text("path", "the staged .wav, project-relative"), identifier("asset_id"),
              identifier("clip_id"), optional(integer("start_sample", 0, samples - 1)), importTrack,
              optional(text("original_path")), provenance}},
            {"asset_add", "Add an asset record of a WAV already in the project's store.", {asset}},
            {"asset_delete", "Remove an asset no clip uses.", {identifier("asset_id")}},
            {"track_add",
             "Add a track.",
             {object(
                 "track",
                 {identifier("id"), text("name"), gain, boolean("mute"), boolean("solo"),
                  list("clips", object("clip", clipRecord), 0, static_cast<double>(MAX_CLIPS))})}},
            {"track_delete", "Remove a track and its clips.", {track}},
            {"track_update", "Change a track's gain, mute, name or solo.", {track, trackChange}},
            {"track_reorder",
             "All track ids in their new order.",
             {list("order", identifier("track"), 1, static_cast<double>(MAX_TRACKS))}},
            {"clip_add", "Add a clip to a track.", {track, object("clip", clipRecord)}},
            {"clip_delete", "Remove a clip.", {track, clip}},
            {"clip_update", "Change members of a clip.", {track, clip, clipChange}},
            {"clip_move",
             "Move a clip in time, and to another track with to_track_id.",
             {track, clip, integer("timeline_start", 0, samples - 1),
              optional(identifier("to_track_id"))}},
            {"clip_trim",
             "Set which part of the asset a clip plays.",
             {track, clip, integer("source_start", 0, samples - 1), integer("length", 1, samples),
              optional(integer("timeline_start", 0, samples - 1))}},
            {"clip_split",
             "Cut a clip in two at a document sample.",
             {track, clip, integer("at_sample", 1, samples - 1), identifier("new_clip_id")}},
            {"length_set", "Set the document's length.", {integer("length_samples", 1, samples)}},
            {"channels_set", "Mono (1) or stereo (2) mix.", {integer("channels", 1, 2)}},
        };
        return s;
    }();
    return set;
}

}  // namespace talvenor
