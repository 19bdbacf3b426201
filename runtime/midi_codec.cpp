/*
 * Turns the bytes of a standard MIDI file into a validated MusicDocument, and a document back into
 * bytes. read_midi cuts the file into chunks with a Reader and hands each track chunk to
 * parse_track, which pairs note starts with note ends, keeps other messages as events and collects
 * tempos and meters in lists shared by the whole file. Totals and Warnings are shared the same
 * way, so limits, ids and warnings are file-wide. Notes and events record their position within
 * their tick, and write_midi passes those positions to track_chunk as sort keys, which restores
 * the order they were read in.
 */
#include "midi_codec.h"

#include <QString>
#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <optional>

namespace talvenor::core {

namespace {

// Sort key that comes after the recorded positions at a tick. parse_track gives it to the ends of
// notes the file never ended, and write_midi to note starts without a position.
constexpr std::int64_t kNoOrderLast = std::numeric_limits<std::int32_t>::max();

// Reads the bytes of one file; every read past the end is a MidiError.
class Reader {
  public:
    // Borrows the bytes without copying them, so the buffer must outlive this reader and every
    // reader made by sub().
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t left() const { return size_ - at_; }
    bool done() const { return at_ >= size_; }
    std::uint8_t peek() const {
        need(1);
        return data_[at_];
    }
    std::uint8_t byte() {
        need(1);
        return data_[at_++];
    }
    std::uint32_t u32() {
        need(4);
        const std::uint32_t v =
            (std::uint32_t(data_[at_]) << 24) | (std::uint32_t(data_[at_ + 1]) << 16) |
            (std::uint32_t(data_[at_ + 2]) << 8) | std::uint32_t(data_[at_ + 3]);
        at_ += 4;
        return v;
    }
    std::uint16_t u16() {
        need(2);
        const std::uint16_t v = std::uint16_t((data_[at_] << 8) | data_[at_ + 1]);
        at_ += 2;
        return v;
    }
    // A variable-length quantity: at most four bytes, seven bits each.
    std::uint32_t vlq() {
        // Each byte adds seven bits, high group first, and a clear top bit ends the number: 81 48
        // gives (1 << 7) | 0x48 = 200. A fourth byte that still has its top bit set is refused, so
        // the result stays below 2^28.
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        throw MidiError("The MIDI file has a malformed variable-length number");
    }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        // The check comes before the allocation, so a huge declared length throws instead of
        // reserving memory for it.
        need(count);
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + count);
        at_ += count;
        return out;
    }
    // Gives a part its own bounds and moves this reader past it at once, so the next chunk is
    // found however much of the part gets read.
    Reader sub(std::size_t count) {
        need(count);
        Reader r(data_ + at_, count);
        at_ += count;
        return r;
    }

  private:
    void need(std::size_t count) const {
        // at_ never exceeds size_, so the subtraction cannot wrap; at_ + count could overflow for
        // a large count.
        if (count > size_ - at_) throw MidiError("The MIDI file ends in the middle of a track");
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Counts every warning but keeps each distinct text once, up to kMaxMidiWarnings, so count_ can be
// larger than the list.
class Warnings {
  public:
    void add(const std::string& text) {
        ++count_;
        if (kept_.size() < kMaxMidiWarnings &&
            std::find(kept_.begin(), kept_.end(), text) == kept_.end())
            kept_.push_back(text);
    }
    std::vector<std::string> kept_;
    std::size_t count_ = 0;
};

// A note start waiting for its end; channel and pitch are the key of the map that holds it.
struct OpenNote {
    std::int64_t tick;
    std::int64_t velocity;
    std::int64_t order;
};

// Running counts for the whole file: one instance passes through every parse_track call, which
// makes the limits apply to the sum of all tracks and keeps note and event ids unique across them.
struct Totals {
    std::size_t notes = 0;
    std::size_t events = 0;
    std::size_t event_bytes = 0;
    std::size_t next_note = 0;
    std::size_t next_event = 0;
};

constexpr std::size_t kMaxTrackChunks = 256;

struct ParsedTrack {
    MusicTrack track;
    std::vector<MusicEvent> events;
    // Unset until the first name event; an empty name also counts as set, so later ones do not
    // replace it.
    std::optional<std::string> name;
    std::optional<int> first_channel;
    std::int64_t end_tick = 0;
    bool has_channel_data = false;
};

// Names are shown and edited as text: keep valid UTF-8, drop control
// characters, and stay within the name limit.
std::string clean_name(const std::vector<std::uint8_t>& data) {
    // fromUtf8 puts the replacement character in place of invalid sequences, so bad bytes never
    // make the import fail.
    const QString decoded =
        QString::fromUtf8(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    QString out;
    for (const QChar c : decoded) {
        const ushort u = c.unicode();
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) continue;
        if (u == 0x09 || u == 0x0A || u == 0x0D) {
            out += QLatin1Char(' ');
            continue;
        }
        out += c;
    }
    if (out.size() > qsizetype(music::kMaxNameUtf16)) {
        qsizetype cut = qsizetype(music::kMaxNameUtf16);
        if (out.at(cut - 1).isHighSurrogate()) --cut;  // never split a pair
        out.truncate(cut);
    }
    return out.toStdString();
}

void add_event(ParsedTrack& t, Totals& totals, MusicEvent e) {
    // The count is raised before the comparison, so exactly kMaxEvents events pass and the next
    // one throws.
    if (++totals.events > music::kMaxEvents)
        throw MidiError("The MIDI file has more events than supported");
    if (e.data.size() > music::kMaxEventBytes)
        throw MidiError("The MIDI file has an event larger than supported");
    totals.event_bytes += e.data.size();
    if (totals.event_bytes > music::kMaxTotalEventBytes)
        throw MidiError("The MIDI file has more event data than supported");
    e.id = "e" + std::to_string(++totals.next_event);
    t.events.push_back(std::move(e));
}

void parse_track(Reader r, ParsedTrack& t, Totals& totals, Warnings& warnings,
                 std::vector<MusicTempo>& tempos, std::vector<MusicMeter>& meters) {
    std::int64_t tick = 0;
    // Position within the current tick. Deltas of 0, 0, 10 and 0 give positions 0, 1, 0 and 1.
    // Messages that are left out or moved to the maps use up a position too; the gaps do no harm,
    // as only the order matters.
    std::int64_t order = 0;
    // The last channel status, or 0 when there is none to repeat.
    int running = 0;
    bool ended = false;
    // Starts without an end yet, by channel and pitch. A queue is needed because the same key can
    // start again before it ends.
    std::map<std::pair<int, int>, std::deque<OpenNote>> open;
    auto finish_note = [&](int channel, int pitch, std::int64_t at, std::int64_t offOrder,
                           std::optional<std::int64_t> release, const OpenNote& on) {
        if (++totals.notes > music::MAX_NOTES)
            throw MidiError("The MIDI file has more notes than supported");
        MusicNote n;
        n.id = "n" + std::to_string(++totals.next_note);
        n.tick = on.tick;
        n.pitch = pitch;
        n.velocity = on.velocity;
        n.duration = at - on.tick;
        // Start and end at the same tick would give a duration of 0, so the note is stretched to
        // one tick.
        if (n.duration < 1) {
            n.duration = 1;
            warnings.add("A note without length was given the shortest length");
        }
        n.channel = channel;
        n.on_order = on.order;
        n.off_order = offOrder;
        n.release_velocity = release;
        t.track.notes.push_back(std::move(n));
        t.end_tick = std::max(t.end_tick, on.tick + std::max<std::int64_t>(1, at - on.tick));
    };

    while (!r.done()) {
        const std::int64_t delta = r.vlq();
        if (delta > 0) order = 0;
        tick += delta;
        if (tick > music::MAX_TICKS)
            throw MidiError("The MIDI file is longer than the largest supported length");
        // Only peeked at: with a repeated status this byte is already the first data byte and must
        // stay unread for r.bytes(count) below.
        int status = r.peek();
        if (status & 0x80) {
            r.byte();
        } else if (running) {
            status = running;
        } else {
            throw MidiError("The MIDI file has data without a status byte");
        }
        const std::int64_t here = order++;
        if (status == 0xFF) {
            // Meta and sysex messages cancel the repeated status, so a data byte straight after
            // one is refused.
            running = 0;
            const int type = r.byte();
            const std::uint32_t length = r.vlq();
            // Read before the type is looked at, so every branch that skips the event leaves the
            // reader at the next delta.
            std::vector<std::uint8_t> data = r.bytes(length);
            if (type == 0x2F) {
                // Bytes after the end marker in this chunk are ignored. Its delta is already in
                // tick, so silence at the end of a track counts towards the length.
                ended = true;
                break;
            }
            if (type == 0x51) {
                // Three bytes, high byte first, in microseconds per quarter note: 07 A1 20 gives
                // 500000. Zero is refused as a tempo.
                if (data.size() == 3 && (data[0] | data[1] | data[2]) != 0)
                    tempos.push_back(
                        {tick, (std::int64_t(data[0]) << 16) | (data[1] << 8) | data[2]});
                else
                    warnings.add("A malformed tempo change was left out");
                // Tempos and meters go to the shared maps, whichever track holds them, and are not
                // kept as events; write_midi writes them from the maps.
                continue;
            }
            if (type == 0x58) {
                // The second byte is a power of two, so 06 03 means 6/8, and the limit of 7 keeps
                // the denominator at 128 or below.
                if (data.size() == 4 && data[0] >= 1 && data[1] <= 7 && data[3] >= 1) {
                    MusicMeter m;
                    m.tick = tick;
                    m.numerator = data[0];
                    m.denominator = std::int64_t(1) << data[1];
                    m.clocks_per_click = data[2];
                    m.thirty_seconds_per_quarter = data[3];
                    meters.push_back(m);
                } else {
                    warnings.add("A malformed time signature was left out");
                }
                continue;
            }
            if (type > 127) {
                warnings.add("A meta event of an unknown type was left out");
                continue;
            }
            // The cleaned text is for showing. The event itself is stored as well, with its bytes
            // unchanged, and stops write_midi from adding a second name.
            if (type == 0x03 && !t.name) t.name = clean_name(data);
            MusicEvent e;
            e.kind = MusicEventKind::meta;
            e.meta_type = type;
            e.tick = tick;
            e.order = here;
            e.data = std::move(data);
            add_event(t, totals, std::move(e));
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            running = 0;
            const std::uint32_t length = r.vlq();
            MusicEvent e;
            e.kind = MusicEventKind::sysex;
            // Kept because F0 and F7 both land here, and writing must repeat the one that was
            // read.
            e.status = status;
            e.tick = tick;
            e.order = here;
            e.data = r.bytes(length);
            add_event(t, totals, std::move(e));
            continue;
        }
        // FF, F0 and F7 were handled above, so past this check the status is a channel message, 80
        // to EF, and may be repeated.
        if (status >= 0xF0)
            throw MidiError("The MIDI file has a system message that files cannot hold");
        running = status;
        const int high = status & 0xF0;
        const int channel = status & 0x0F;
        // Program change and channel pressure carry one data byte, the other channel messages two.
        const std::size_t count = (high == 0xC0 || high == 0xD0) ? 1 : 2;
        std::vector<std::uint8_t> data = r.bytes(count);
        for (std::uint8_t b : data)
            if (b & 0x80) throw MidiError("The MIDI file has a malformed channel message");
        t.has_channel_data = true;
        if (!t.first_channel) t.first_channel = channel;
        // The test of high comes first for a reason: one-byte messages have no data[1], and the
        // short circuit keeps it from being read.
        const bool on = high == 0x90 && data[1] > 0;
        const bool off = high == 0x80 || (high == 0x90 && data[1] == 0);
        if (on) {
            open[{channel, data[0]}].push_back({tick, data[1], here});
            continue;
        }
        if (off) {
            // The lookup creates an empty queue for a key that never started; the final loop
            // passes over it.
            auto& queue = open[{channel, data[0]}];
            if (queue.empty()) {
                warnings.add("A note end without a note start was left out");
                continue;
            }
            // The oldest start ends first. Starts at 0 and 10 with ends at 20 and 30 give two
            // notes of 20 ticks each.
            const OpenNote started = queue.front();
            queue.pop_front();
            std::optional<std::int64_t> release;
            // Set only for a real note-off. Its presence later tells write_midi which form of note
            // end to write.
            if (high == 0x80) release = data[1];
            finish_note(channel, data[0], tick, here, release, started);
            continue;
        }
        MusicEvent e;
        e.kind = MusicEventKind::midi;
        e.status = status;
        e.tick = tick;
        e.order = here;
        e.data = std::move(data);
        add_event(t, totals, std::move(e));
    }
    if (!ended) warnings.add("A track without an end marker ends at its last event");
    // Must come before the loop below, which ends open notes at this tick. The maximum keeps a
    // note already stretched past the last event inside the track.
    t.end_tick = std::max(t.end_tick, tick);
    for (auto& [key, queue] : open) {
        // Warns once for each channel and pitch, however many notes wait in the queue.
        if (!queue.empty()) warnings.add("A note without an end was ended with its track");
        for (const OpenNote& n : queue)
            finish_note(key.first, key.second, t.end_tick, kNoOrderLast, std::nullopt, n);
    }
}

// Sorted by tick; a later entry at the same tick replaces the earlier one,
// and the map starts at tick 0 with the file format's default.
template <typename Entry>
std::vector<Entry> tick_map(std::vector<Entry> entries, const Entry& first) {
    // The sort has to be stable: entries arrive track by track in file order, and at equal ticks
    // the last one has to stay last to win below.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tick < b.tick; });
    std::vector<Entry> out;
    for (const Entry& e : entries) {
        if (!out.empty() && out.back().tick == e.tick)
            out.back() = e;
        else
            out.push_back(e);
    }
    if (out.empty() || out.front().tick != 0) out.insert(out.begin(), first);
    // Checked after merging, so replaced entries do not count towards the limit, but an inserted
    // default does.
    if (out.size() > music::kMaxMapEntries)
        throw MidiError("The MIDI file changes tempo or meter too often");
    return out;
}

void append_vlq(QByteArray& out, std::uint32_t value) {
    // Four groups of seven bits, so value must be below 2^28. They are filled low group first and
    // written out in reverse: 200 fills 48, 81 and is written as 81 48.
    char buf[4];
    int n = 0;
    buf[n++] = char(value & 0x7F);
    while (value >>= 7) buf[n++] = char((value & 0x7F) | 0x80);
    while (n) out.append(buf[--n]);
}

void append_u32(QByteArray& out, std::uint32_t v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// One encoded message without its delta. The negative keys put things before the recorded
// positions, which start at 0: -3 is an added name, -2 an added program, -1 a note end without a
// position.
struct Item {
    std::int64_t tick;
    std::int64_t key;  // position among the things at the same tick
    std::size_t seq;   // ties keep the order they were added in
    QByteArray bytes;
};

QByteArray track_chunk(std::vector<Item> items, std::int64_t length) {
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.key != b.key) return a.key < b.key;
        return a.seq < b.seq;
    });
    QByteArray body;
    std::int64_t at = 0;
    for (const Item& item : items) {
        // The sort above keeps this difference from going negative, which the unsigned conversion
        // needs.
        append_vlq(body, std::uint32_t(item.tick - at));
        body.append(item.bytes);
        at = item.tick;
    }
    // Places the end marker at length, or at the last item if that is later. With the last item at
    // 480 and a length of 960 its delta is 480.
    append_vlq(body, std::uint32_t(std::max(length, at) - at));
    // The explicit size is needed because the marker ends in a zero byte, which a plain C string
    // would lose.
    body.append("\xFF\x2F\x00", 3);
    QByteArray chunk("MTrk");
    append_u32(chunk, std::uint32_t(body.size()));
    return chunk + body;
}

QByteArray raw(const std::vector<std::uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

}  // namespace

MidiImport read_midi(const QByteArray& bytes) {
    // Fourteen bytes are the 8-byte chunk head plus the three 16-bit fields, so with the length
    // check below the header reads cannot run out.
    if (bytes.size() < 14 || !bytes.startsWith("MThd"))
        throw MidiError("The standard MIDI file header is missing");
    Reader file(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                std::size_t(bytes.size()));
    file.u32();
    const std::uint32_t headerLength = file.u32();
    if (headerLength < 6) throw MidiError("The standard MIDI file header is missing");
    // A longer header is accepted and its extra bytes skipped; the minimum lets a length past the
    // end of the file through to the checks that follow.
    Reader header = file.sub(std::min<std::size_t>(headerLength, file.left()));
    const int format = header.u16();
    const int declaredTracks = header.u16();
    const int division = header.u16();
    if (format > 1) throw MidiError("Only MIDI files of format 0 and 1 are supported");
    if (division & 0x8000) throw MidiError("MIDI files timed in SMPTE frames are not supported");
    if (division == 0) throw MidiError("The MIDI file has no ticks per quarter note");

    Warnings warnings;
    Totals totals;
    std::vector<MusicTempo> tempos;
    std::vector<MusicMeter> meters;
    std::vector<ParsedTrack> parsed;
    while (file.left() >= 8) {
        const std::vector<std::uint8_t> id = file.bytes(4);
        std::size_t length = file.u32();
        // A length past the end is a file cut short or a lie; either way what
        // it holds cannot be trusted to be the whole track.
        if (length > file.left())
            throw MidiError("A chunk of the MIDI file runs past the end of the file");
        Reader chunk = file.sub(length);
        if (std::string(id.begin(), id.end()) != "MTrk")
            continue;  // unknown chunks are skipped by design
        // Each track costs memory of its own before empty ones are dropped,
        // so their number is bounded whatever the file's size.
        if (parsed.size() == kMaxTrackChunks)
            throw MidiError("The MIDI file has more than " + std::to_string(kMaxTrackChunks) +
                            " track chunks");
        parsed.emplace_back();
        parse_track(chunk, parsed.back(), totals, warnings, tempos, meters);
    }
    if (!file.done()) warnings.add("Trailing bytes after the last chunk were ignored");
    if (parsed.empty()) throw MidiError("The MIDI file has no tracks");
    if (int(parsed.size()) != declaredTracks)
        warnings.add("The MIDI file holds a different number of tracks than it declares");

    MusicDocument doc;
    doc.ppq = division;
    // Starts at 1, so even a file without any time in it gives a document with a length.
    std::int64_t length = 1;
    for (const ParsedTrack& t : parsed) length = std::max(length, t.end_tick);
    for (const MusicTempo& t : tempos) length = std::max(length, t.tick);
    for (const MusicMeter& m : meters) length = std::max(length, m.tick);
    doc.length_ticks = length;
    doc.tempos = tick_map(tempos, MusicTempo{});
    // These two values are the ones write_midi falls back on when a meter has none.
    MusicMeter defaultMeter;
    defaultMeter.clocks_per_click = 24;
    defaultMeter.thirty_seconds_per_quarter = 8;
    doc.meters = tick_map(meters, defaultMeter);

    std::size_t trackNumber = 0;
    for (ParsedTrack& t : parsed) {
        // True for a track without events as well, so empty tracks are dropped together with those
        // that hold just a name.
        const bool onlyName = std::all_of(
            t.events.begin(), t.events.end(),
            [](const MusicEvent& e) { return e.kind == MusicEventKind::meta && e.meta_type == 3; });
        // A conductor track holds only the maps (and perhaps its name): the document carries those
        // itself.
        if (t.track.notes.empty() && onlyName) continue;
        // Counted after the skip above, so a conductor track plus 32 note tracks still fits.
        if (doc.tracks.size() == music::MAX_TRACKS)
            throw MidiError("The MIDI file has more than 32 tracks");
        MusicTrack track = std::move(t.track);
        track.id = "t" + std::to_string(++trackNumber);
        track.name = t.name.value_or(std::string());
        track.channel = t.first_channel.value_or(0);
        // An unset channel means the track's own, taken from its first channel message. In a track
        // on channel 0, notes on channel 9 keep theirs and the rest are reset.
        for (MusicNote& n : track.notes)
            if (n.channel == track.channel) n.channel.reset();
        std::optional<std::int64_t> startProgram, anyProgram;
        for (const MusicEvent& e : t.events) {
            if (e.kind != MusicEventKind::midi || e.status != 0xC0 + track.channel) continue;
            // The last program change at tick 0 wins, then the first one at a later tick, then 0.
            // Changes to 5 at tick 0 and to 40 at tick 960 give 5.
            if (e.tick == 0) startProgram = e.data[0];
            if (!anyProgram) anyProgram = e.data[0];
        }
        track.program = startProgram.value_or(anyProgram.value_or(0));
        if (!t.events.empty()) track.events = std::move(t.events);
        doc.tracks.push_back(std::move(track));
    }
    // A file holding only maps still yields one empty track.
    if (doc.tracks.empty()) {
        MusicTrack empty;
        empty.id = "t1";
        doc.tracks.push_back(empty);
    }
    try {
        validate_music_document(doc);
    } catch (const MusicContractError&) {
        // Contract errors are turned into MidiError so that callers have one type to catch.
        throw MidiError("The MIDI file cannot be represented as a music document");
    }

    MidiImport result;
    result.document = std::move(doc);
    result.warnings = warnings.kept_;
    result.warning_count = warnings.count_;
    // Notes and events are counted while parsing, so the name of a dropped track is still in
    // events; tracks, tempos and meters count what the document holds.
    result.metadata = Json{{"format", format},
                           {"ppq", division},
                           {"declared_tracks", declaredTracks},
                           {"track_chunks", parsed.size()},
                           {"tracks", result.document.tracks.size()},
                           {"notes", totals.notes},
                           {"events", totals.events},
                           {"tempos", result.document.tempos.size()},
                           {"meters", result.document.meters.size()}};
    return result;
}

QByteArray write_midi(const MusicDocument& doc) {
    QByteArray out("MThd");
    append_u32(out, 6);
    out.append(char(0)).append(char(1));  // format 1
    // One more than the document's tracks, for the conductor chunk written first.
    const std::size_t trackCount = doc.tracks.size() + 1;
    out.append(char(trackCount >> 8)).append(char(trackCount & 0xFF));
    out.append(char(doc.ppq >> 8)).append(char(doc.ppq & 0xFF));

    std::vector<Item> conductor;
    std::size_t seq = 0;
    for (const MusicMeter& m : doc.meters) {
        // Finds the exponent the file stores: a denominator of 8 gives 3.
        int power = 0;
        while ((std::int64_t(1) << power) < m.denominator) ++power;
        QByteArray b("\xFF\x58\x04", 3);
        b.append(char(m.numerator)).append(char(power));
        b.append(char(m.clocks_per_click.value_or(24)))
            .append(char(m.thirty_seconds_per_quarter.value_or(8)));
        // Key 0 here and key 1 for tempos put the meter first when both change at the same tick.
        conductor.push_back({m.tick, 0, seq++, b});
    }
    for (const MusicTempo& t : doc.tempos) {
        QByteArray b("\xFF\x51\x03", 3);
        b.append(char(t.us_per_quarter >> 16))
            .append(char(t.us_per_quarter >> 8))
            .append(char(t.us_per_quarter));
        conductor.push_back({t.tick, 1, seq++, b});
    }
    out.append(track_chunk(std::move(conductor), doc.length_ticks));

    for (const MusicTrack& track : doc.tracks) {
        std::vector<Item> items;
        seq = 0;
        const std::vector<MusicEvent> none;
        const std::vector<MusicEvent>& events = track.events ? *track.events : none;
        const bool named = std::any_of(events.begin(), events.end(), [](const MusicEvent& e) {
            return e.kind == MusicEventKind::meta && e.meta_type == 3;
        });
        // A program change later in the track does not count: without one at tick 0 the track's
        // program is written there.
        const bool programmed = std::any_of(events.begin(), events.end(), [&](const MusicEvent& e) {
            return e.kind == MusicEventKind::midi && e.tick == 0 &&
                   e.status == 0xC0 + track.channel;
        });
        // Things without a recorded position go around the recorded ones:
        // the name and program first, note ends before and note starts after
        // everything else at their tick.
        if (!named && !track.name.empty()) {
            QByteArray b("\xFF\x03", 2);
            append_vlq(b, std::uint32_t(track.name.size()));
            b.append(track.name.data(), qsizetype(track.name.size()));
            items.push_back({0, -3, seq++, b});
        }
        if (!programmed) {
            QByteArray b;
            b.append(char(0xC0 + track.channel)).append(char(track.program));
            items.push_back({0, -2, seq++, b});
        }
        for (const MusicEvent& e : events) {
            QByteArray b;
            if (e.kind == MusicEventKind::midi) {
                // The status byte is written every time, never left out as a repeat, so sorting
                // the items cannot attach data to the wrong status.
                b.append(char(e.status)).append(raw(e.data));
            } else if (e.kind == MusicEventKind::meta) {
                b.append(char(0xFF)).append(char(e.meta_type));
                append_vlq(b, std::uint32_t(e.data.size()));
                b.append(raw(e.data));
            } else {
                b.append(char(e.status));
                append_vlq(b, std::uint32_t(e.data.size()));
                b.append(raw(e.data));
            }
            items.push_back({e.tick, e.order, seq++, b});
        }
        for (const MusicNote& n : track.notes) {
            const int channel = int(n.channel.value_or(track.channel));
            QByteArray on;
            on.append(char(0x90 + channel)).append(char(n.pitch)).append(char(n.velocity));
            items.push_back({n.tick, n.on_order.value_or(kNoOrderLast), seq++, on});
            QByteArray off;
            // A recorded release velocity came from a note-off; otherwise the
            // note ended with a silent note-on, the more common form.
            if (n.release_velocity)
                off.append(char(0x80 + channel))
                    .append(char(n.pitch))
                    .append(char(*n.release_velocity));
            else
                off.append(char(0x90 + channel)).append(char(n.pitch)).append(char(0));
            // With -1 the end comes before any start at its tick. For one pitch played at 0 to 480
            // and again from 480, the first note ends before the second starts, and reading pairs
            // them correctly.
            items.push_back({n.tick + n.duration, n.off_order.value_or(-1), seq++, off});
        }
        out.append(track_chunk(std::move(items), doc.length_ticks));
    }
    return out;
}

}  // namespace talvenor::core
