/*
 * Exercises what an open NativeSession hands on: the bytes behind file references, the StateRecord
 * with its mode, readiness and read-only reason, exports, and image input previews. The usual path
 * is that Project::add() writes an artifact and returns a reference with path, size and hash, the
 * test puts that reference into the session object, and open() saves the session and loads it.
 * References meant for the session must be set before open(), and later changes need another
 * open(). Refusals are compared by message, an empty one meaning success.
 */
#include <unistd.h>

#include <QtTest>

#include "audio/audio_contract.h"
#include "base/json.h"
#include "base/sha256.h"
#include "music/music_contract.h"
#include "store/native_session.h"
#include "store/state_record.h"
#include "support/refusal.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// The cel holds 3 * 2 = 6 palette indices, one for each canvas pixel, and uses only the two
// palette entries 0 and 1. The canvas matches the one in Project's session, which
// editing_sources() relies on.
const char* kPixel = R"({"kind": "talvenor.pixel", "v": 1, "canvas": [3, 2],
  "palette": ["#00000000", "#ff0000ff"], "transparent_index": 0,
  "layers": [{"id": "bg", "name": "Background", "visible": true}],
  "frames": [{"id": "f1", "duration_ms": 100, "cels": {"bg": [0,1,1,0,1,0]}}]})";

// Builds silent 16-bit PCM at 48 kHz with a 44-byte header. Ten stereo frames give 10 * 2 * 2 = 40
// data bytes, a RIFF size of 76 and a file of 84 bytes. An extra chunk goes between "fmt " and
// "data".
QByteArray canonical_wav(std::int64_t frames, int channels, const QByteArray& extraChunk = {}) {
    QByteArray h;
    // RIFF numbers are little-endian: 48000 is 0xBB80 and is written as 80 BB 00 00.
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i) h.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](quint16 v) {
        h.append(char(v & 0xff));
        h.append(char(v >> 8));
    };
    const quint32 data = quint32(frames * channels * 2);
    h.append("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk header make 36.
    u32(36 + data + quint32(extraChunk.size()));
    h.append("WAVEfmt ");
    u32(16);
    // Format tag 1 is plain PCM.
    u16(1);
    u16(quint16(channels));
    u32(48000);
    // Bytes per second, 192000 for stereo; the block size that follows is 4 bytes for a stereo
    // frame.
    u32(48000 * 2 * channels);
    u16(quint16(2 * channels));
    u16(16);
    h.append(extraChunk);
    h.append("data");
    u32(data);
    h.append(QByteArray(int(data), '\0'));
    return h;
}

// A project folder with a session file and artifacts written by the test.
class Project {
  public:
    // The folder is deleted with the Project, so a session that still has to read files must not
    // outlive it.
    QTemporaryDir dir;
    // Revision 7 matches base_rev, current is empty, and the title is empty on purpose, so that
    // the fallback title can be tested.
    Json session = parse_json(std::string_view(R"({
      "kind": "talvenor.native-session", "version": 1, "status": "active", "sid": "s1",
      "doc": {"id": "d1", "rev": 7, "canvas": [3, 2], "title": ""},
      "edit_context": {"sid": "s1", "doc": "d1", "base_rev": 7, "shared": false},
      "current": {}, "revisions": []})"));

    QString root() const { return dir.path(); }
    // Replaces the file if it exists and describes the bytes just written. A test that drops the
    // returned reference and keeps an older one gets a file that no longer matches its record.
    Json add(const QString& rel, const QByteArray& bytes) {
        const QString p = root() + "/" + rel;
        QDir().mkpath(QFileInfo(p).path());
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return Json{
            {"path", rel.toStdString()}, {"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}};
    }
    Json add_json(const QString& rel, const Json& v) {
        return add(rel, QByteArray::fromStdString(v.dump()));
    }
    // Saves the session as it is at this moment. A NativeSession returned earlier does not see
    // later edits to the session member.
    NativeSession open() {
        add_json(".talvenor/native/session.json", session);
        return NativeSession(root() + "/.talvenor/native/session.json");
    }
};

}  // namespace

class StateViewTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void reference_paths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("plain") << "art/a.png"
                               << "";
        // "." parts and empty parts are dropped, so this names the same file as "art/a.png".
        QTest::newRow("leading dot and doubled slash") << "./art//a.png"
                                                       << "";
        // Refused although it leads back to an existing project file: the ".." part itself is not
        // allowed.
        QTest::newRow("dot-dot") << "art/../art/a.png"
                                 << "프로젝트 외부 파일은 읽을 수 없습니다.";
        QTest::newRow("absolute") << "/etc/hostname"
                                  << "프로젝트 외부 파일은 읽을 수 없습니다.";
        QTest::newRow("colon") << "art/a:b.png"
                               << "허용되지 않는 파일 경로입니다.";
        QTest::newRow("backslash") << "art\\a.png"
                                   << "허용되지 않는 파일 경로입니다.";
        // Nothing is left once the dots are dropped, so the path names no file.
        QTest::newRow("only dots") << "./."
                                   << "프로젝트 외부 파일은 읽을 수 없습니다.";
        QTest::newRow("link to a project file") << "art/link.png"
                                                << "파일 참조의 심볼릭 링크는 허용하지 않습니다.";
        QTest::newRow("folder") << "art"
                                << "프로젝트 내부의 일반 파일만 읽을 수 있습니다.";
    }
    void reference_paths() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        Project p;
        Json ref = p.add("art/a.png", "PNGBYTES");
        // The link points to a file inside the project whose size and hash match the reference, so
        // only the link can be the reason for the refusal.
        QVERIFY(QFile::link(p.root() + "/art/a.png", p.root() + "/art/link.png"));
        NativeSession s = p.open();
        // Only the path changes; size and hash still describe "art/a.png".
        ref["path"] = path.toStdString();
        QCOMPARE(refusal([&] { s.reference(ref); }), message);
        // The second half of the result is the file's content, checked only for rows that are
        // accepted.
        if (message.isEmpty()) QCOMPARE(s.reference(ref).second, QByteArray("PNGBYTES"));
    }

    void reference_contracts_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("message");
        QTest::newRow("one byte longer on disk") << "grow"
                                                 << "파일 크기가 기록과 다릅니다.";
        QTest::newRow("same size other content") << "flip"
                                                 << "파일 무결성 검사에 실패했습니다.";
        QTest::newRow("bytes boolean") << "bytes-bool"
                                       << "파일 크기 계약이 올바르지 않습니다.";
        QTest::newRow("bytes over limit") << "bytes-big"
                                          << "파일 크기 계약이 올바르지 않습니다.";
        QTest::newRow("upper-case hash") << "sha-upper"
                                         << "파일 해시가 올바르지 않습니다.";
        QTest::newRow("not an object") << "array"
                                       << "파일 참조가 올바르지 않습니다.";
    }
    // The file has 10 bytes and the limit passed below is also 10, so the untouched reference sits
    // exactly at the limit.
    void reference_contracts() {
        QFETCH(QString, edit);
        QFETCH(QString, message);
        Project p;
        Json ref = p.add("a.bin", "0123456789");
        NativeSession s = p.open();
        // The returned reference is dropped, so ref still records 10 bytes while the file now has
        // 11.
        if (edit == "grow") p.add("a.bin", "0123456789X");
        // Only the last digit changes, from 9 to 0. The size check passes and the hash has to
        // catch it.
        if (edit == "flip") p.add("a.bin", "0123456780");
        if (edit == "bytes-bool") ref["bytes"] = true;
        // 11 exceeds the limit of 10, so the record is refused as such, with a different message
        // from a size that differs on disk.
        if (edit == "bytes-big") ref["bytes"] = 11;
        // The same hash value in upper case; only the lower-case spelling is accepted.
        if (edit == "sha-upper")
            ref["sha256"] =
                QString::fromStdString(ref["sha256"].get<std::string>()).toUpper().toStdString();
        if (edit == "array") ref = Json::array();
        QCOMPARE(refusal([&] { s.reference(ref, 10); }), message);
    }

    void readiness_and_read_only_reasons() {
        Project p;
        p.session["current"]["png"] = p.add("r7.png", "P7");
        p.session["current"]["svg"] = p.add("r7.svg", "<svg/>");
        // The scene says revision 6 while the document is at 7, so the picture is one revision
        // behind.
        p.session["current"]["scene"] =
            p.add_json("scene.json",
                       Json{{"doc", "d1"}, {"rev", 6}, {"objects", Json::array({{{"id", "o1"}}})}});
        NativeSession s = p.open();
        // The second argument says whether a writer is connected. It is true here, so the stale
        // scene is the only reason for read-only.
        StateRecord r = s.state(std::nullopt, true);
        QVERIFY(!r.snapshot_ready);
        QVERIFY(!r.editable);
        QCOMPARE(r.read_only_reason->source(), QString("새 리비전의 화면을 준비하고 있습니다."));
        QCOMPARE(r.current_png_data, QByteArray("P7"));  // verified artifacts are still returned
        // The items of the older scene are still listed.
        QCOMPARE(int(r.items.size()), 1);
        QCOMPARE(r.export_formats, (QStringList{"png", "svg"}));
        // With an empty document title, the name of the project folder is used.
        QCOMPARE(r.title, QFileInfo(p.root()).fileName());
        // The session has no mode member and no pixel reference, which gives "vector".
        QCOMPARE(r.mode, QString("vector"));

        // This overwrites scene.json, so the reference held by s no longer matches the file; a new
        // session is opened with the new reference.
        p.session["current"]["scene"] =
            p.add_json("scene.json", Json{{"doc", "d1"}, {"rev", 7}, {"objects", Json::array()}});
        NativeSession ready = p.open();
        QVERIFY(ready.state(std::nullopt, true).editable);
        QVERIFY(!ready.state(std::nullopt, true).read_only_reason);
        QCOMPARE(ready.state(std::nullopt, false).read_only_reason->source(),
                 QString("writer에 연결되지 않은 읽기 전용 화면입니다."));
        // The scene is at revision 7 now, but current_rev says that the artifacts belong to
        // revision 6. That alone takes readiness away.
        p.session["current_rev"] = 6;
        p.session["current_doc"] = "d1";
        QVERIFY(!p.open().state(std::nullopt, true).snapshot_ready);
    }

    void past_revision_selection() {
        Project p;
        // Three entries share revision 3. The middle one belongs to another document and must
        // neither be chosen nor listed.
        p.session["revisions"] = Json::array(
            {{{"rev", 3}, {"doc", "d1"}, {"snap", {{"png", p.add("old3.png", "OLD")}}}},
             {{"rev", 3}, {"doc", "other"}, {"snap", {{"png", p.add("x.png", "X")}}}},
             {{"rev", 3}, {"doc", "d1"}, {"snap", {{"png", p.add("new3.png", "NEW")}}}}});
        NativeSession s = p.open();
        StateRecord r = s.state(3, true);
        QCOMPARE(r.current_png_data, QByteArray("NEW"));  // the later entry counts
        // The record's doc carries the chosen revision 3, while the session's document is at 7.
        QCOMPARE(r.doc["rev"].get<int>(), 3);
        // Read-only even though a writer is connected, because the revision is a past one.
        QVERIFY(!r.editable);
        QCOMPARE(r.read_only_reason->source(), QString("과거 리비전은 읽기 전용입니다."));
        QCOMPARE(int(r.revisions.size()), 2);  // only the document's own entries
        QCOMPARE(refusal([&] { s.state(4); }), QString("요청한 리비전을 찾을 수 없습니다."));
        QCOMPARE(s.export_bytes("png", 3), QByteArray("NEW"));
        QCOMPARE(refusal([&] { s.export_bytes("svg", 3); }),
                 QString("이 리비전에는 요청한 출력이 없습니다."));
        // The current revision has no outputs at all, yet the message is about the format, so the
        // format is checked first.
        QCOMPARE(refusal([&] { s.export_bytes("jpg"); }), QString("PNG와 SVG 출력만 지원합니다."));
    }

    void editing_sources() {
        Project p;
        // No mode is set; the pixel reference alone selects "pixel".
        p.session["current"]["pixel"] = p.add("doc.pixel.json", kPixel);
        NativeSession pixel = p.open();
        StateRecord r = pixel.state(std::nullopt, true);
        QCOMPARE(r.mode, QString("pixel"));
        QVERIFY(r.pixel && r.pixel->width == 3);
        // The snapshot key is the hash from the reference, so it changes whenever the pixel file's
        // content does.
        QCOMPARE(*r.pixel_snapshot_key,
                 QString::fromStdString(p.session["current"]["pixel"]["sha256"]));
        QVERIFY(r.editable);

        // The pixel document is 3 by 2, so a session canvas of 4 by 2 no longer agrees with it and
        // the state is refused.
        p.session["doc"]["canvas"] = Json::array({4, 2});
        p.session["edit_context"]["base_rev"] = 7;
        QCOMPARE(refusal([&] { p.open().state(); }),
                 QString("도트 문서의 편집 원본이 없거나 손상됐습니다."));

        p.session["doc"]["canvas"] = Json::array({3, 2});
        // The pixel reference is still in place, so a music session holds two editing sources.
        // That is refused until the pixel entry is erased below.
        p.session["mode"] = "music";
        p.session["current"]["music"] = p.add_json("doc.music.json", to_json(new_music_document()));
        QCOMPARE(refusal([&] { p.open().state(); }),
                 QString("음악 문서의 편집 원본이 없거나 손상됐습니다."));
        p.session["current"].erase("pixel");
        StateRecord music = p.open().state(std::nullopt, true);
        QVERIFY(music.music);
        QVERIFY(music.editable);
    }

    void audio_mix_and_sources() {
        Project p;
        // Ten stereo frames, matching the frames and channels recorded for the asset below.
        const QByteArray source = canonical_wav(10, 2);
        const std::string sha = sha256_hex(source);
        // The source file is named after its own hash.
        const QString assetPath = ".talvenor/assets/" + QString::fromStdString(sha) + ".wav";
        p.add(assetPath, source);
        Json doc = to_json(new_audio_document());
        doc["assets"] = Json::array({{{"id", "a1"},
                                      {"name", "beep"},
                                      {"sha256", sha},
                                      {"path", assetPath.toStdString()},
                                      {"bytes", source.size()},
                                      {"frames", 10},
                                      {"channels", 2},
                                      {"sample_rate", 48000}}});
        // Passed through the audio contract first, so the file written below holds an accepted
        // document, and the mix length is taken from that result.
        doc = to_json(validate_audio_document(doc));
        const std::int64_t length = doc["length_samples"].get<std::int64_t>();
        p.session["mode"] = "audio";
        p.session["current"]["audio"] = p.add_json("doc.audio.json", doc);

        // The mix needs exactly as many frames as the document's length_samples.
        p.session["current"]["wav"] = p.add("mix.wav", canonical_wav(length, 2));
        NativeSession s = p.open();
        StateRecord r = s.state(std::nullopt, true);
        QVERIFY(r.audio && r.editable);
        // One, although both a source and a mix belong to this state.
        QCOMPARE(s.verified_audio_count(), std::size_t(1));
        s.state(std::nullopt, true);  // the same identity is not hashed again
        QCOMPARE(s.verified_audio_count(), std::size_t(1));

        // Right samples, but an extra chunk in the header.
        QByteArray extra("LIST\x04\x00\x00\x00info", 12);
        // The extra chunk takes 4 + 4 + 4 = 12 bytes before "data", and the RIFF size includes it.
        // The samples are unchanged, but the header is no longer the plain 44-byte form.
        p.session["current"]["wav"] = p.add("mix.wav", canonical_wav(length, 2, extra));
        QCOMPARE(refusal([&] { p.open().state(); }),
                 QString("Committed audio mix is not a canonical PCM16 WAV"));
        // One frame short, with a header that agrees with its own data. Only the comparison with
        // length_samples can find it.
        p.session["current"]["wav"] = p.add("mix.wav", canonical_wav(length - 1, 2));
        QCOMPARE(refusal([&] { p.open().state(); }),
                 QString("Committed audio mix does not match its editing source"));

        // A second hard link to the source is refused even though its bytes hash correctly.
        p.session["current"]["wav"] = p.add("mix.wav", canonical_wav(length, 2));
        // The good mix was restored above, so the second name for the source is the only fault. A
        // hard link needs both names on one file system, hence the copy inside the project folder.
        QCOMPARE(::link(QFile::encodeName(p.root() + "/" + assetPath).constData(),
                        QFile::encodeName(p.root() + "/copy.wav").constData()),
                 0);
        QCOMPARE(refusal([&] { p.open().state(); }),
                 QString("Audio source asset is missing or damaged"));
    }

    // An empty reference in any form counts as absent; a non-empty value that
    // is not a reference is refused.
    void empty_references_are_absent_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        for (const char* empty : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
            QTest::newRow(empty) << QString(empty) << QString();
        // false counts as absent but true does not, so being empty decides and not the type.
        QTest::newRow("true") << "true"
                              << "파일 참조가 올바르지 않습니다.";
        QTest::newRow("one") << "1"
                             << "파일 참조가 올바르지 않습니다.";
        QTest::newRow("list") << "[0]"
                              << "파일 참조가 올바르지 않습니다.";
    }
    void empty_references_are_absent() {
        QFETCH(QString, value);
        QFETCH(QString, message);
        Project p;
        const Json v = parse_json(value.toStdString());
        // The same value goes into four places at once, so each of them has to treat it as absent.
        for (const char* key : {"png", "svg", "scene", "pixel"}) p.session["current"][key] = v;
        StateRecord r;
        // The record is assigned inside the call. When that throws, r keeps its default state, so
        // the checks below run only for accepted values.
        QCOMPARE(refusal([&] { r = p.open().state(); }), message);
        if (!message.isEmpty()) return;
        QCOMPARE(r.export_formats, QStringList());
        QCOMPARE(r.mode, QString("vector"));
        QVERIFY(!r.pixel);
        // With no scene recorded, there is nothing that could lag behind the document.
        QVERIFY(r.snapshot_ready);
    }

    // A value nested far deeper than any format needs, placed where the
    // validation does not look: it must be refused as unreadable JSON before
    // the state build walks or copies it, not crash the process.
    void hostile_nesting_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("message");
        QTest::newRow("busy flag") << "busy"
                                   << "세션 JSON을 읽을 수 없습니다.";
        QTest::newRow("recordings") << "recordings"
                                    << "세션 JSON을 읽을 수 없습니다.";
        // The scene is a file of its own, read while the state is built, so its refusal carries a
        // different message from that of the session file.
        QTest::newRow("scene objects") << "scene"
                                       << "JSON nested too deeply";
    }
    void hostile_nesting() {
        QFETCH(QString, where);
        QFETCH(QString, message);
        // 500,000 opening and as many closing brackets: balanced JSON of one million bytes, so
        // depth is the only fault.
        const QByteArray deep = QByteArray(500000, '[') + QByteArray(500000, ']');
        Project p;
        // The session is put together as text, so the test never has to hold or dump the deep
        // value as a Json object.
        QByteArray session = QByteArray::fromStdString(p.session.dump());
        // Removes the closing brace so that a member can be appended; it is put back before the
        // file is written.
        session.chop(1);
        if (where == "scene") {
            // The reference records the true size and hash, so those checks pass and the nested
            // content is actually parsed.
            const Json ref = p.add("scene.json", "{\"objects\": " + deep + "}");
            // Relies on dump() writing no spaces. If the text "current":{} did not occur, nothing
            // would be replaced and the scene would go untested.
            session.replace(
                QByteArray("\"current\":{}"),
                QByteArray::fromStdString("\"current\":{\"scene\":" + ref.dump() + "}"));
        } else {
            session += ",\"" + where.toUtf8() + "\":" + deep;
        }
        session += "}";
        p.add(".talvenor/native/session.json", session);
        // Loading and building the state are both inside the call, so a refusal at either point is
        // caught.
        QCOMPARE(
            refusal([&] { NativeSession(p.root() + "/.talvenor/native/session.json").state(); }),
            message);
    }

    void image_input_budget() {
        Project p;
        // Previews of 8 MiB each with a valid IHDR at the front.
        auto preview = [](int w, int h) {
            // The length 16 is given because the literal contains zero bytes: 8 for the signature,
            // 4 for the chunk length 13 and 4 for "IHDR".
            QByteArray b("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
            // PNG stores width and height big-endian, so 64 becomes 00 00 00 40.
            for (int v : {w, h})
                for (int s : {24, 16, 8, 0}) b.append(char((v >> s) & 0xff));
            // Zeros fill the file to exactly 8 MiB. There is no real image data behind the header,
            // yet these previews are accepted, so the check does not decode the picture.
            b.append(QByteArray(8388608 - b.size(), '\0'));
            return b;
        };
        const QByteArray big = preview(64, 48);
        Json assets = Json::array();
        // Four previews add up to 32 MiB and fit the total budget; the fifth would bring it to 40
        // MiB.
        for (int i = 0; i < 5; ++i) {
            Json ref = p.add(QString(".talvenor/inputs/p%1.png").arg(i), big);
            ref["mime"] = "image/png";
            ref["w"] = 64;
            ref["h"] = 48;
            // Each asset gets its own asset_id, because duplicates are refused by the session
            // validation.
            assets.push_back({{"asset_id", "a" + std::to_string(i)},
                              {"name", "n"},
                              {"mime", "image/png"},
                              {"bytes", 10},
                              {"sha256", std::string(64, '0')},
                              {"w", 640},
                              {"h", 480},
                              {"preview", ref}});
        }
        p.session["image_inputs"] = {{"assets", assets}, {"context_rev", 1}, {"stale", false}};
        ImageInputState st = p.open().image_input_state();
        // Going over the budget does not drop an asset: all five are listed, and the last one
        // carries an error in place of its data.
        QCOMPARE(int(st.asset_previews.size()), 5);
        for (int i = 0; i < 4; ++i) QCOMPARE(st.asset_previews[i].preview_data.size(), 8388608);
        QCOMPARE(
            st.asset_previews[4].preview_error->source(),
            QString(
                "미리보기 총 크기 제한을 넘었습니다. 이미지를 선택하면 개별 검증 후 표시합니다."));

        // A preview whose IHDR lies about its size fails even though its hash matches.
        Json liar = p.add(".talvenor/inputs/liar.png", preview(1025, 10));
        // The record and the IHDR both say 1025 by 10 here, so the refusal comes from the 1024 px
        // limit on a side.
        liar["w"] = 1025;
        liar["h"] = 10;
        liar["mime"] = "image/png";
        NativeSession s = p.open();
        QCOMPARE(refusal([&] { s.input_reference(liar); }),
                 QString("입력 미리보기의 실제 크기가 기록 또는 1024 px 제한과 다릅니다."));
        // Size and hash match the file, but 100 bytes of "G" have no PNG signature. The reference
        // also lacks mime, w and h, and the message is still the one about the PNG format.
        Json notPng = p.add(".talvenor/inputs/gif.png", QByteArray(100, 'G'));
        QCOMPARE(refusal([&] { s.input_reference(notPng); }),
                 QString("입력 미리보기가 정규 PNG 형식이 아닙니다."));
    }
};

QTEST_GUILESS_MAIN(StateViewTest)
#include "test_state_view.moc"
