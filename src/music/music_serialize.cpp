/*
 * Writes a typed music document to its JSON form and builds the starter document. to_json walks
 * tempos, meters and tracks, with note_json and event_json for the inner records, and leaves out
 * optional members that hold no value, so absence survives a round trip. Numbers are written as
 * they stand, without checks.
 */
#include "music/music_contract.h"

namespace talvenor {

namespace {

// _unset is not consulted, so a note with bits still set would be written with leftover numbers;
// complete the notes first.
Json note_json(const MusicNote& n) {
    Json j = Json::object();
    j["id"] = n.id;
    j["tick"] = n.tick;
    j["pitch"] = n.pitch;
    j["duration"] = n.duration;
    j["velocity"] = n.velocity;
    if (n.channel) j["channel"] = *n.channel;
    if (n.on_order) j["on_order"] = *n.on_order;
    if (n.off_order) j["off_order"] = *n.off_order;
    if (n.release_velocity) j["release_velocity"] = *n.release_velocity;
    return j;
}

Json event_json(const MusicEvent& e) {
    Json j = Json::object();
    j["id"] = e.id;
    switch (e.kind) {
        case MusicEventKind::midi:
            j["kind"] = "midi";
            break;
        case MusicEventKind::meta:
            j["kind"] = "meta";
            break;
        case MusicEventKind::sysex:
            j["kind"] = "sysex";
            break;
    }
    j["tick"] = e.tick;
    j["order"] = e.order;
    Json data = Json::array();
    for (auto b : e.data) data.push_back(b);
    j["data"] = std::move(data);
    // read_event requires exactly one of these two members, chosen by the same kind.
    if (e.kind == MusicEventKind::meta)
        j["meta_type"] = e.meta_type;
    else
        j["status"] = e.status;
    return j;
}

}  // namespace

Json to_json(const MusicDocument& doc) {
    Json out = Json::object();
    out["kind"] = "talvenor.music";
    out["v"] = 1;
    out["ppq"] = doc.ppq;
    out["length_ticks"] = doc.length_ticks;
    Json tempos = Json::array();
    for (const auto& t : doc.tempos)
        tempos.push_back(Json{{"tick", t.tick}, {"us_per_quarter", t.us_per_quarter}});
    out["tempos"] = std::move(tempos);
    Json meters = Json::array();
    for (const auto& m : doc.meters) {
        Json j{{"tick", m.tick}, {"numerator", m.numerator}, {"denominator", m.denominator}};
        if (m.clocks_per_click) j["clocks_per_click"] = *m.clocks_per_click;
        if (m.thirty_seconds_per_quarter)
            j["thirty_seconds_per_quarter"] = *m.thirty_seconds_per_quarter;
        meters.push_back(std::move(j));
    }
    out["meters"] = std::move(meters);
    Json tracks = Json::array();
    for (const auto& t : doc.tracks) {
        Json j{{"id", t.id},           {"name", t.name}, {"channel", t.channel},
               {"program", t.program}, {"mute", t.mute}, {"solo", t.solo}};
        Json notes = Json::array();
        // Json has no reserve of its own, so the array inside it is sized before the notes go in.
        notes.get_ref<Json::array_t&>().reserve(t.notes.size());
        for (const auto& n : t.notes) notes.push_back(note_json(n));
        j["notes"] = std::move(notes);
        // A present but empty list is written as [], which keeps it distinct from a track without
        // events.
        if (t.events) {
            Json events = Json::array();
            for (const auto& e : *t.events) events.push_back(event_json(e));
            j["events"] = std::move(events);
        }
        tracks.push_back(std::move(j));
    }
    out["tracks"] = std::move(tracks);
    return out;
}

MusicDocument new_music_document() {
    MusicDocument doc;
    doc.ppq = 480;
    // 15360 / 480 = 32 quarter notes, or eight bars of 4/4; at 500000 µs per quarter (120 beats a
    // minute) that lasts 16 seconds.
    doc.length_ticks = 15360;
    doc.tempos = {{0, 500000}};
    doc.meters = {{0, 4, 4, std::nullopt, std::nullopt}};
    MusicTrack piano;
    piano.id = "track1";
    piano.name = "Piano";
    doc.tracks = {piano};
    return doc;
}

}  // namespace talvenor
