// Music documents behind the kind interface: new documents, staged MIDI
// files taken in with their provenance, changes through the shared model's
// preview (which validates input and result), a piano-roll picture per
// revision, and MIDI, source and picture exports.
#include <algorithm>
#include <map>
#include <set>

#include "base/sha256.h"
#include "kinds/music/piano_roll.h"
#include "kinds/source_kind.h"
#include "kinds/staged_input.h"
#include "midi_codec.h"
#include "model/kind_traits.h"
#include "music/music_operations.h"
#include "pixel_render.h"
#include "tool_error.h"

namespace talvenor::core {

namespace {

// The size limit open hands to read_staged for a MIDI file, 16 MiB.
constexpr qint64 kMaxMidiBytes = 16 * 1024 * 1024;

// The typed document behind the DocumentPtr this kind gives out. Once make has wrapped it, it is
// shared as const, so a change builds a new MusicDocument instead of editing this one.
struct MusicHeld : KindDocument {
    MusicDocument document;
};

// The cast is unchecked: d must be a MusicHeld, that is, a document this kind made.
const MusicDocument& music_of(const KindDocument& d) {
    return static_cast<const MusicHeld&>(d).document;
}

DocumentPtr make(MusicDocument document) {
    auto d = std::make_shared<MusicHeld>();
    d->document = std::move(document);
    return d;
}

// Operations that would leave the song with more notes or events than its
// bounds, whatever they delete, are refused before the preview builds
// anything from them: tracks of hundreds of thousands of notes cost
// gigabytes to build only to be refused. What a list may delete is at most one
// note per note_delete and one whole track, as large as the largest, per
// track_delete, so a list that is legal in the end is never refused here.
void refuse_oversized(const MusicDocument& doc, const Json& ops) {
    if (!ops.is_array()) return;  // the preview refuses it
    // The totals start from the tracks in the document and grow with what the operations add; the
    // largest sizes also take in tracks that the list itself adds.
    std::size_t notes = 0, events = 0, largestNotes = 0, largestEvents = 0;
    std::size_t noteDeletes = 0, trackDeletes = 0;
    auto track_sizes = [&](std::size_t n, std::size_t e) {
        notes += n;
        events += e;
        largestNotes = std::max(largestNotes, n);
        largestEvents = std::max(largestEvents, e);
    };
    for (const MusicTrack& t : doc.tracks)
        track_sizes(t.notes.size(), t.events ? t.events->size() : 0);
    for (const Json& op : ops) {
        // Malformed operations are passed over here, since this function only counts;
        // apply_preview sees them next.
        if (!op.is_object()) continue;
        const Json kind = op.value("op", Json());
        if (kind == "note_add") ++notes;
        if (kind == "note_delete") ++noteDeletes;
        if (kind == "track_delete") ++trackDeletes;
        const Json* track = member(op, "track");
        // A track_add can bring its notes and events along, so they are counted from the raw JSON
        // without building a track.
        if (kind != "track_add" || !track || !track->is_object()) continue;
        const Json* n = member(*track, "notes");
        const Json* e = member(*track, "events");
        track_sizes(n && n->is_array() ? n->size() : 0, e && e->is_array() ? e->size() : 0);
    }
    // The inner min keeps the unsigned subtraction from wrapping below zero. With 100 notes, a
    // largest track of 60, two note_delete and one track_delete, it is 100 - min(100, 2 + 60) =
    // 38.
    const std::size_t fewestNotes =
        notes - std::min(notes, noteDeletes + trackDeletes * largestNotes);
    const std::size_t fewestEvents = events - std::min(events, trackDeletes * largestEvents);
    if (fewestNotes > music::MAX_NOTES || fewestEvents > music::kMaxEvents)
        throw ToolError("invalid_ops",
                        "The music operations would give the song more than " +
                            std::to_string(music::MAX_NOTES) + " notes or " +
                            std::to_string(music::kMaxEvents) + " events.",
                        Json{{"max_notes", music::MAX_NOTES}, {"max_events", music::kMaxEvents}});
}

Json finding(const char* rule, const char* sev, std::string msg, Json ids = Json::array()) {
    return Json{{"rule", rule}, {"sev", sev}, {"msg", std::move(msg)}, {"ids", std::move(ids)}};
}

// The length of one bar under the last meter, which stands for the whole song even if earlier
// meters differ. At 480 ticks per quarter, 6/8 gives 480 * 4 * 6 / 8 = 1440. The document must
// hold at least one meter, and the floor of 1 lets inspect divide by the result.
std::int64_t bar_ticks(const MusicDocument& doc) {
    const MusicMeter& m = doc.meters.back();
    return std::max<std::int64_t>(1, doc.ppq * 4 * m.numerator / m.denominator);
}

// What helps someone arranging: tracks that hold nothing or cannot be heard,
// notes of one key struck again while still sounding, notes outside the
// range most instruments play, and a long silence before the end.
Json music_findings(const MusicDocument& doc) {
    Json list = Json::array();
    bool anySolo = false;
    // Needs its own pass before the main loop, because a solo on a later track also silences the
    // earlier ones.
    for (const MusicTrack& t : doc.tracks) anySolo = anySolo || t.solo;
    std::int64_t lastEnd = 0;
    for (const MusicTrack& t : doc.tracks) {
        // The three states form one chain, so a track gets at most one of these findings: an empty
        // track that is also muted is reported only as empty.
        if (t.notes.empty())
            list.push_back(finding("empty_track", "info", "Track " + t.id + " has no notes.",
                                   Json::array({t.id})));
        else if (t.mute)
            list.push_back(finding("muted_track", "info",
                                   "Track " + t.id + " is muted; its notes are not heard.",
                                   Json::array({t.id})));
        else if (anySolo && !t.solo)
            list.push_back(finding("silenced_by_solo", "info",
                                   "Track " + t.id + " is silent while another track is solo.",
                                   Json::array({t.id})));
        // Holds the latest note struck for each channel and pitch. A note without its own channel
        // falls under the track's, so the same pitch on two channels does not count as one key.
        std::map<std::pair<std::int64_t, std::int64_t>, const MusicNote*> sounding;
        Json overlapping = Json::array(), outside = Json::array();
        for (const MusicNote& n : t.notes) {
            lastEnd = std::max(lastEnd, n.tick + n.duration);
            const auto key = std::pair{n.channel.value_or(t.channel), n.pitch};
            auto it = sounding.find(key);
            // Compares with the previous note of the same key, so it relies on the notes standing
            // in tick order. After a note at 0 lasting 480, one at 240 overlaps and one at 480
            // does not. The list stops at 32 ids, and the number in the message stops with it.
            if (it != sounding.end() && it->second->tick + it->second->duration > n.tick &&
                overlapping.size() < 32)
                overlapping.push_back(n.id);
            sounding[key] = &n;
            // 21 and 108 are the A0 and C8 of the message, both inside the range. key.first is the
            // note's channel, so notes on channel 9 are exempt whatever their pitch.
            if ((n.pitch < 21 || n.pitch > 108) && key.first != 9 && outside.size() < 32)
                outside.push_back(n.id);
        }
        if (!overlapping.empty())
            list.push_back(finding("overlapping_notes", "warning",
                                   "Track " + t.id +
                                       " strikes a key again while it still sounds (" +
                                       std::to_string(overlapping.size()) + " notes).",
                                   overlapping));
        if (!outside.empty())
            list.push_back(finding(
                "outside_piano_range", "info",
                "Track " + t.id + " has notes outside the piano's range (A0 to C8).", outside));
    }
    // The first test leaves out songs without notes, whose tracks are already reported as empty.
    // With bars of 1920 ticks, a gap of 3840 is still accepted and 3841 is reported.
    if (lastEnd > 0 && doc.length_ticks - lastEnd > 2 * bar_ticks(doc))
        list.push_back(finding("trailing_silence", "info",
                               "The music ends " + std::to_string(doc.length_ticks - lastEnd) +
                                   " ticks (more than two bars) after its last note."));
    return list;
}

// Describes the imported file itself: the size and hash are of its original bytes, not of the
// document made from them. The import may count more warnings than it lists, and
// warnings_truncated tells the reader when it did.
Json provenance(const std::string& name, const QByteArray& bytes, const MidiImport& import) {
    Json warnings = Json::array();
    for (const auto& w : import.warnings) warnings.push_back(w);
    return Json{{"filename", name},
                {"bytes", bytes.size()},
                {"sha256", sha256_hex(bytes)},
                {"warnings", warnings},
                {"warning_count", import.warning_count},
                {"warnings_truncated", import.warning_count > import.warnings.size()},
                {"metadata", import.metadata}};
}

// Names the first operation that cannot be applied to what the ones before it
// left, and the identifier it misses when that is why. Only a refusal pays
// for this search.
[[noreturn]] void refuse_at(const MusicDocument& doc, const Json& ops) {
    // Replays the list one operation at a time on a copy, so that each is judged against what the
    // earlier ones left. The first that throws is the one named, and before then holds the state
    // it met.
    MusicDocument before = doc;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Json& op = ops[i];
        MusicDocument after;
        try {
            after = apply_preview(before, Json::array({op}));
            before = std::move(after);
            continue;
        } catch (const std::exception&) {
        }
        const std::string name = op.value("op", "");
        std::string field, why;
        const MusicTrack* track = nullptr;
        std::string tracks;
        // One pass gathers the track ids for the message and finds the track the operation names.
        // These are the tracks at this point of the list, including those earlier operations
        // added.
        for (const MusicTrack& t : before.tracks) {
            tracks += (tracks.empty() ? "" : ", ") + t.id;
            if (const Json* id = member(op, "track_id"); id && id->is_string() && *id == t.id)
                track = &t;
        }
        // The causes are tried from the outside in: a note can only be looked up once its track is
        // known, so an unknown track is reported first.
        if (member(op, "track_id") && !track) {
            field = "track_id";
            why = "track_id names no track (tracks: " + tracks + ")";
        } else if (const Json* note = member(op, "note_id");
                   note && track &&
                   std::none_of(track->notes.begin(), track->notes.end(),
                                [&](const MusicNote& n) { return *note == n.id; })) {
            field = "note_id";
            why = "note_id names no note of track " + track->id;
        } else {
            // Neither identifier explains the refusal, so the message lists the rules, with the
            // song length as it stood before this operation.
            why =
                "the result would break the music document's rules (every note inside the "
                "song of " +
                std::to_string(before.length_ticks) +
                " ticks, unique note, track and event ids, notes of one key that do not "
                "nest, at most 32 tracks)";
        }
        throw ToolError("invalid_ops",
                        "music_ops[" + std::to_string(i) + "] " + name + ": " + why + ".",
                        Json{{"index", i},
                             {"op", name},
                             {"field", field.empty() ? Json(nullptr) : Json(field)},
                             {"rule", "document"}});
    }
    // Reached when no single operation fails alone but the list as a whole was refused, for
    // example because it is empty.
    throw ToolError("invalid_ops",
                    "The music operations were refused: a list of 1 to 256 operations "
                    "whose result keeps every note inside the song, unique note and "
                    "event ids, and notes of one key that do not nest.");
}

// Puts music documents behind DocumentKind. Creating, opening and applying each produce a new
// MusicDocument, which make wraps; render and export only read it. SourceKind supplies read and
// step, and the protected overrides convert between the document and its JSON source. An imported
// file's provenance travels in the context's state, where open puts it and render picks it up.
class MusicKind final : public SourceKind {
  public:
    std::string mode() const override { return "music"; }
    // render must file the source under this same name in its artifact references.
    std::string source_key() const override { return "music"; }
    // The traits table must have a "music" entry, since the result is dereferenced directly.
    std::string ops_key() const override { return std::string(kind_of_mode("music")->ops_key); }
    // The size of the piano-roll picture, the same for every song.
    std::array<int, 2> canvas(const KindDocument&) const override {
        return {kRollWidth, kRollHeight};
    }

    Created create(KindContext&, const Json& args) override {
        MusicDocument doc = new_music_document();
        // Length and resolution are set independently, and the length is not rescaled: 7680 ticks
        // last 16 quarters at a ppq of 480 but 8 at 960.
        doc.length_ticks =
            int_argument(args, "length_ticks", 1, music::MAX_TICKS, doc.length_ticks);
        doc.ppq = int_argument(args, "ppq", 1, 32767, doc.ppq);
        return Created{make(std::move(doc)), title_argument(args), "New music document", {}};
    }

    std::vector<std::string> open_suffixes() const override { return {".mid", ".midi"}; }

    Created open(KindContext& context, const Json& args) override {
        // The caller must supply path as a string; it is read without a check.
        const std::string path = args["path"].get<std::string>();
        const QByteArray bytes = read_staged(context.store, path, kMaxMidiBytes);
        MidiImport import;
        try {
            import = read_midi(bytes);
        } catch (const MidiError& e) {
            // Only a MidiError is turned into a refusal of the file; other exceptions pass through
            // unchanged.
            throw ToolError("invalid_midi", std::string("The MIDI file was refused: ") + e.what(),
                            Json{{"path", path}});
        }
        const std::string name = file_name_of(path);
        // Written only after the file has parsed, so a refused file leaves no provenance behind.
        // It must also come before import.document is moved out below.
        context.state["music_source"] = provenance(name, bytes, import);
        std::string title = title_argument(args);
        // Cuts at the last dot only: "Suite.no2.mid" becomes "Suite.no2". A name without a dot is
        // kept whole, since substr then runs to the end.
        if (title.empty()) title = name.substr(0, name.rfind('.'));
        Json result{{"music_source", context.state["music_source"]}};
        return Created{make(std::move(import.document)), title, "Imported " + name, result};
    }

    Applied apply(KindContext&, const KindDocument& current, const Json& args) override {
        const Json& ops = args[ops_key()];
        // Must run before apply_preview, whose building cost it is there to avoid.
        refuse_oversized(music_of(current), ops);
        MusicDocument result;
        try {
            result = apply_preview(music_of(current), ops);
        } catch (const std::exception&) {
            // refuse_at never returns, so past this point result holds an applied document.
            refuse_at(music_of(current), ops);
        }
        // Collects the string ids the operations spell out, in sorted order and without repeats:
        // two updates of note n4 in track t1 give ["n4", "t1"]. An added note without an id is not
        // reported, and an added track gives its own id but not those of its notes.
        std::set<std::string> ids;
        for (const Json& op : ops) {
            for (const char* key : {"track_id", "note_id"})
                if (const Json* v = member(op, key); v && v->is_string())
                    ids.insert(v->get<std::string>());
            if (const Json* n = member(op, "note");
                n && n->contains("id") && (*n)["id"].is_string())
                ids.insert((*n)["id"].get<std::string>());
            if (const Json* t = member(op, "track");
                t && t->contains("id") && (*t)["id"].is_string())
                ids.insert((*t)["id"].get<std::string>());
        }
        Json changed = Json::array();
        for (const auto& id : ids) changed.push_back(id);
        // The null change record leaves it to the writer to record the source before and after.
        return Applied{make(std::move(result)), nullptr, changed};
    }

    Rendered render(KindContext& context, const KindDocument& d,
                    const RevisionPlace& place) override {
        const FileRef png = context.staged.add(place.dir + "preview.png",
                                               encode_png(render_piano_roll(music_of(d))));
        const FileRef source = stage_source(context, d, place.dir);
        Rendered out{Json{{"png", png.to_json()}, {"music", source.to_json()}},
                     music_findings(music_of(d))};
        // The provenance stays in the state after the import, so later revisions show it as well.
        // A document made by create has none, and the member is then left out.
        if (const Json* provenance = member(context.state, "music_source"))
            out.session["music_source"] = *provenance;
        return out;
    }

    // No format has a sidecar here. Whatever is neither "midi" nor "music" comes out as the
    // piano-roll PNG, so the caller must check the format name first.
    ExportFile export_file(KindContext&, const KindDocument& d, const std::string& format,
                           const Json&) override {
        const MusicDocument& doc = music_of(d);
        if (format == "midi") return ExportFile{write_midi(doc), std::nullopt};
        if (format == "music")
            return ExportFile{QByteArray::fromStdString(dump_pretty(to_json(doc))), std::nullopt};
        return ExportFile{encode_png(render_piano_roll(doc)), std::nullopt};
    }

    Json inspect(const KindDocument& d, const std::string& lod) const override {
        const MusicDocument& doc = music_of(d);
        Json tracks = Json::array();
        for (const MusicTrack& t : doc.tracks) {
            Json r{{"id", t.id},
                   {"name", t.name},
                   {"channel", t.channel},
                   {"program", t.program},
                   {"mute", t.mute},
                   {"solo", t.solo},
                   {"notes", t.notes.size()},
                   {"events", t.events ? t.events->size() : 0}};
            // A track without notes has no range or ticks to give, so these members are absent
            // rather than zero.
            if (!t.notes.empty()) {
                // The starting values lie at opposite ends of the MIDI pitch range, so the first
                // note replaces both.
                std::int64_t lo = 127, hi = 0, end = 0;
                for (const MusicNote& n : t.notes) {
                    lo = std::min(lo, n.pitch);
                    hi = std::max(hi, n.pitch);
                    end = std::max(end, n.tick + n.duration);
                }
                r["pitch_range"] = Json::array({lo, hi});
                // The ids note_update and note_delete need, up to a page of them.
                Json ids = Json::array();
                // In a longer track only the first 256 ids appear, while "notes" above still gives
                // the full count, so a reader can tell that some are missing.
                for (std::size_t i = 0; i < t.notes.size() && i < 256; ++i)
                    ids.push_back(t.notes[i].id);
                r["note_ids"] = std::move(ids);
                // Taking the first note relies on the notes being in tick order. The end needs the
                // loop above, because an early long note can outlast the last one struck.
                r["first_tick"] = t.notes.front().tick;
                r["last_end"] = end;
            }
            tracks.push_back(std::move(r));
        }
        Json tempos = Json::array(), meters = Json::array();
        for (const MusicTempo& t : doc.tempos)
            tempos.push_back(Json{{"tick", t.tick}, {"us_per_quarter", t.us_per_quarter}});
        for (const MusicMeter& m : doc.meters)
            meters.push_back(
                Json{{"tick", m.tick}, {"numerator", m.numerator}, {"denominator", m.denominator}});
        // The bar count rounds up, so a started bar counts in full: 2000 ticks at 1920 per bar
        // give (2000 + 1919) / 1920 = 2.
        Json out{{"ppq", doc.ppq},
                 {"length_ticks", doc.length_ticks},
                 {"bars", (doc.length_ticks + bar_ticks(doc) - 1) / bar_ticks(doc)},
                 {"tempos", tempos},
                 {"meters", meters},
                 {"tracks", tracks}};
        // "full" adds the document to the summary instead of replacing it; any other lod value
        // gets the summary alone.
        if (lod == "full") out["document"] = to_json(doc);
        return out;
    }

  protected:
    // The same JSON that the "music" export writes, there pretty-printed.
    Json source_json(const KindDocument& d) const override { return to_json(music_of(d)); }
    // Stored source goes through validation on its way back in, so the rest of this class can rely
    // on the document's rules without checking them again.
    DocumentPtr from_source_json(const Json& source) const override {
        return make(validate_music_document(source));
    }
    std::string source_name() const override { return "document.music.json"; }
};

}  // namespace

// One instance serves all music documents. MusicKind declares no fields of its own; what belongs
// to a single document comes in through KindContext or the KindDocument.
DocumentKind* music_kind() {
    static MusicKind kind;
    return &kind;
}

}  // namespace talvenor::core
