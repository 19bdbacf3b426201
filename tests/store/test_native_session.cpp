/*
 * Checks which session objects are accepted, which files may be opened as a session, and what
 * survives a failed reload. One complete valid session serves as the base: a test applies small
 * edits to a fresh copy, then passes it to validate_session() or writes it to a temporary folder
 * for NativeSession. Refusals are compared by their exact text, so the validation rows also fix
 * the order of the checks: with two faults present, the earlier check must answer. The read_json()
 * rows cover the file and parsing limits that come before any session rule.
 */
#include <QtTest>
#include <system_error>

#include "base/json.h"
#include "store/native_session.h"

using namespace talvenor;

namespace {

// The parts agree with each other, and a row breaks that on purpose: sid "s1", document "d1" and
// revision 5 are repeated in edit_context and in the image context, client id "c" links the target
// to the clients list, and the context region covers exactly the 640 by 480 asset. Rows such as x1
// = 641 depend on these numbers, so change both together.
const char* kValid = R"({
  "kind": "talvenor.native-session", "version": 1, "status": "active", "sid": "s1",
  "doc": {"id": "d1", "rev": 5, "canvas": [800, 600.5], "title": "T"},
  "edit_context": {"sid": "s1", "doc": "d1", "base_rev": 5, "shared": false},
  "current": {}, "revisions": [{"rev": 5, "doc": "d1", "snap": {}, "summary": "x"}],
  "findings": [{"ids": ["a"], "sev": "info"}],
  "ai_control": {"state": "running", "epoch": 0, "inference_control": "unavailable"},
  "image_inputs": {
    "assets": [{"asset_id": "a1", "name": "n.png", "mime": "image/png", "bytes": 10,
                "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
                "w": 640, "h": 480,
                "preview": {"path": ".talvenor/inputs/p.png", "bytes": 5, "mime": "image/png", "w": 64, "h": 48,
                            "sha256": "1111111111111111111111111111111111111111111111111111111111111111"}}],
    "context_rev": 3, "stale": false,
    "clients": [{"actor": "agent", "client_id": "c"}], "deliveries": [],
    "context": {"context_id": "c1", "modality": "image",
                "target": {"client": "x", "model": "m", "client_id": "c"},
                "sid": "s1", "doc": "d1", "base_rev": 5,
                "items": [{"asset_id": "a1", "region": [0, 0, 640, 480],
                           "derivative": {"path": "d.png", "bytes": 5, "mime": "image/png", "w": 64, "h": 48,
                                          "sha256": "2222222222222222222222222222222222222222222222222222222222222222"}}]}
  }
})";

// Applies "pointer=json" edits; "pointer=<remove>" deletes the member.
Json edited(const QString& edits) {
    // Parsed anew on each call, so the edits of one row cannot leak into the next.
    Json s = parse_json(std::string_view(kValid));
    // Edits run from left to right, and an empty string gives the unchanged session. A value
    // cannot contain "|", because the split takes no account of JSON quoting.
    for (const QString& edit : edits.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        // The first "=" ends the pointer, so a value may hold further "=" signs.
        const qsizetype eq = edit.indexOf(QLatin1Char('='));
        const Json::json_pointer ptr(edit.left(eq).toStdString());
        const QString value = edit.mid(eq + 1);
        // The marker is tested first because it is not JSON text. Plain assignment through a
        // pointer creates what is not there: "/v=1" adds a member, and "/image_inputs/assets/1="
        // extends a one-entry array.
        if (value == QLatin1String("<remove>"))
            s[ptr.parent_pointer()].erase(ptr.back());
        else
            s[ptr] = parse_json(value.toStdString());
    }
    return s;
}

// Turns the first refusal into its untranslated source text, or returns an empty string when the
// session is accepted. Other exception types pass through and fail the running test.
QString message_of(const Json& s) {
    try {
        validate_session(s);
    } catch (const SessionError& e) {
        return e.message().source();
    }
    return QString();
}

// WriteOnly truncates, so writing to the same path again replaces the whole file. The bytes are
// flushed when f goes out of scope, before the caller reads them back. A failed QVERIFY records
// the failure but returns only from this helper, not from the calling test.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// Qt Test runs the private slots one by one and feeds a slot from the rows of the slot with the
// same name plus "_data".
class NativeSessionTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void validation_data() {
        QTest::addColumn<QString>("edits");
        QTest::addColumn<QString>("message");  // empty: accepted
        const QString fmt = "지원하지 않는 네이티브 세션 형식입니다.";
        const QString doc = "문서 ID·리비전·캔버스 크기가 올바르지 않습니다.";
        const QString base = "편집 기준이 현재 문서와 일치하지 않습니다.";
        const QString inputs = "이미지 입력 목록 또는 문맥 리비전이 올바르지 않습니다.";
        const QString asset = "이미지 자산의 크기·해시·미리보기가 올바르지 않습니다.";
        const QString ctx = "AI 입력 문맥이 올바르지 않습니다.";
        const QString item = "AI 문맥이 알 수 없거나 중복된 이미지를 가리킵니다.";
        const QString region = "AI 문맥의 원본 이미지 영역 또는 파생 미리보기가 올바르지 않습니다.";
        const QString ai = "AI 편집 제어 상태가 올바르지 않습니다.";
        QTest::newRow("valid") << ""
                               << "";
        // "v" is accepted in place of "version"; with neither present the format is refused, as a
        // row below shows.
        QTest::newRow("v instead of version") << "/version=<remove>|/v=1"
                                              << "";
        QTest::newRow("version 2") << "/version=2" << fmt;
        // A boolean must not pass for the number 1.
        QTest::newRow("version true") << "/version=true" << fmt;
        QTest::newRow("wrong kind") << "/kind=\"other\"" << fmt;
        QTest::newRow("no version at all") << "/version=<remove>" << fmt;
        QTest::newRow("bad status") << "/status=\"open\""
                                    << "세션 상태가 올바르지 않습니다.";
        // Null and absent differ here: a null list is refused, while a missing one is accepted.
        // The same holds for findings and current further down, but edit_context may be null.
        QTest::newRow("revisions null") << "/revisions=null"
                                        << "리비전 목록이 올바르지 않습니다.";
        QTest::newRow("revisions absent") << "/revisions=<remove>"
                                          << "";
        QTest::newRow("doc is a list") << "/doc=[]"
                                       << "문서 구조가 올바르지 않습니다.";
        // Without an id and a rev, the edit context has to say doc null and base_rev 0 to match.
        // The image context still names "d1" at revision 5, so it is set to null as well.
        QTest::newRow("empty doc")
            << "/doc={}|/edit_context/doc=null|/edit_context/base_rev=0|/image_inputs/context=null"
            << "";
        // A revision has to be a non-negative integer by its JSON type: true, -1 and 5.0 are all
        // refused, although 5.0 equals the stored 5. Canvas sides may be fractional, as 600.5 in
        // the base session shows.
        QTest::newRow("rev true") << "/doc/rev=true" << doc;
        QTest::newRow("rev negative") << "/doc/rev=-1" << doc;
        QTest::newRow("rev fractional") << "/doc/rev=5.0" << doc;
        // A side must be above 0 and at most 32768: 32768 by 1 passes, 32769 by 10 does not.
        QTest::newRow("canvas zero") << "/doc/canvas=[0,600]" << doc;
        QTest::newRow("canvas too wide") << "/doc/canvas=[32769,10]" << doc;
        QTest::newRow("canvas at limit") << "/doc/canvas=[32768,1]"
                                         << "";
        QTest::newRow("canvas three numbers") << "/doc/canvas=[1,2,3]" << doc;
        QTest::newRow("canvas boolean") << "/doc/canvas=[true,2]" << doc;
        QTest::newRow("doc without id") << "/doc/id=<remove>" << doc;
        // The edit context has to name the session's own sid, document and revision, and must
        // carry shared. Here 4 stands against the document's 5.
        QTest::newRow("base behind doc") << "/edit_context/base_rev=4" << base;
        QTest::newRow("base without shared") << "/edit_context/shared=<remove>" << base;
        QTest::newRow("base other sid") << "/edit_context/sid=\"s2\"" << base;
        QTest::newRow("base other doc") << "/edit_context/doc=\"d2\"" << base;
        QTest::newRow("edit context null") << "/edit_context=null"
                                           << "";
        QTest::newRow("findings null") << "/findings=null"
                                       << "검사 결과 구조가 올바르지 않습니다.";
        QTest::newRow("finding ids null") << "/findings/0/ids=null"
                                          << "검사 결과 구조가 올바르지 않습니다.";
        QTest::newRow("findings absent") << "/findings=<remove>"
                                         << "";
        QTest::newRow("current null") << "/current=null"
                                      << "현재 리비전 참조가 올바르지 않습니다.";
        QTest::newRow("current absent") << "/current=<remove>"
                                        << "";
        QTest::newRow("snap null") << "/revisions/0/snap=null"
                                   << "리비전 참조가 올바르지 않습니다.";
        QTest::newRow("revision not object") << "/revisions/0=3"
                                             << "리비전 참조가 올바르지 않습니다.";
        QTest::newRow("revision rev bool") << "/revisions/0/rev=false"
                                           << "리비전 번호가 올바르지 않습니다.";
        // 9007199254740992 is 2^53, the first integer whose successor a double cannot represent.
        // The epoch rows below show both sides of the same border: 2^53 is refused and 2^53-1 is
        // accepted.
        QTest::newRow("context_rev beyond 2^53")
            << "/image_inputs/context_rev=9007199254740992" << inputs;
        QTest::newRow("stale missing") << "/image_inputs/stale=<remove>" << inputs;
        QTest::newRow("bad client actor") << "/image_inputs/clients/0/actor=\"robot\""
                                          << "이미지 문맥 대상 연결 목록이 올바르지 않습니다.";
        QTest::newRow("deliveries object") << "/image_inputs/deliveries={}"
                                           << "이미지 문맥 응답 기록이 올바르지 않습니다.";
        // 5000 by 4000 gives 20,000,000 pixels. The context region of 640 by 480 still fits
        // inside, so the size is the only fault.
        QTest::newRow("asset too many pixels")
            << "/image_inputs/assets/0/w=5000|/image_inputs/assets/0/h=4000" << asset;
        // The length is right and A is a hex digit, so only the upper case is refused.
        QTest::newRow("asset uppercase hash")
            << "/image_inputs/assets/0/"
               "sha256=\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\""
            << asset;
        // One pixel over the 1024 px limit for a preview side.
        QTest::newRow("preview too large") << "/image_inputs/assets/0/preview/w=1025" << asset;
        // Index 1 receives an exact copy of entry 0, so asset_id "a1" appears twice.
        QTest::newRow("duplicate asset")
            << "/image_inputs/assets/1=" +
                   QString::fromStdString(edited("")["image_inputs"]["assets"][0].dump())
            << asset;
        QTest::newRow("context text modality") << "/image_inputs/context/modality=\"text\""
                                               << "";
        QTest::newRow("context bad modality") << "/image_inputs/context/modality=\"audio\"" << ctx;
        QTest::newRow("context model empty") << "/image_inputs/context/target/model=\"\"" << ctx;
        QTest::newRow("unknown asset in context")
            << "/image_inputs/context/items/0/asset_id=\"zz\"" << item;
        // A region is [x0, y0, x1, y1] in pixels of the original image, with the far edge
        // exclusive: x1 = 640 is valid on a 640 pixel wide asset, 641 is not.
        QTest::newRow("region x1 beyond width")
            << "/image_inputs/context/items/0/region=[0,0,641,480]" << region;
        // x0 equals x1, so the width is 5 - 5 = 0.
        QTest::newRow("region empty")
            << "/image_inputs/context/items/0/region=[5,0,5,480]" << region;
        // 1.0 lies inside the image but is refused, because coordinates must be integers by their
        // JSON type.
        QTest::newRow("region fractional")
            << "/image_inputs/context/items/0/region=[0,0,1.0,480]" << region;
        QTest::newRow("derivative not png")
            << "/image_inputs/context/items/0/derivative/mime=\"image/jpeg\"" << region;
        QTest::newRow("epoch beyond 2^53") << "/ai_control/epoch=9007199254740992" << ai;
        QTest::newRow("epoch at 2^53-1") << "/ai_control/epoch=9007199254740991"
                                         << "";
        QTest::newRow("inference available") << "/ai_control/inference_control=\"available\"" << ai;
        QTest::newRow("ai state unknown") << "/ai_control/state=\"stopped\"" << ai;

        // Two faults of neighbouring steps: the earlier step's message wins, so
        // swapping any two steps of the order fails one of these rows.
        const QString status = "세션 상태가 올바르지 않습니다.";
        const QString revisions = "리비전 목록이 올바르지 않습니다.";
        const QString structure = "문서 구조가 올바르지 않습니다.";
        const QString findings = "검사 결과 구조가 올바르지 않습니다.";
        const QString current = "현재 리비전 참조가 올바르지 않습니다.";
        const QString revisionRef = "리비전 참조가 올바르지 않습니다.";
        const QString revisionNumber = "리비전 번호가 올바르지 않습니다.";
        const QString clients = "이미지 문맥 대상 연결 목록이 올바르지 않습니다.";
        const QString deliveries = "이미지 문맥 응답 기록이 올바르지 않습니다.";
        // Each fault used in these pairs is also tested alone above, so a failure only here points
        // to the order and not to the rule. A new validation step needs a row with each of its
        // neighbours.
        QTest::newRow("format before status") << "/version=2|/status=\"open\"" << fmt;
        QTest::newRow("status before revisions") << "/status=\"open\"|/revisions=null" << status;
        QTest::newRow("revisions before doc structure") << "/revisions=null|/doc=[]" << revisions;
        QTest::newRow("doc structure before edit base")
            << "/doc=[]|/edit_context/shared=<remove>" << structure;
        // The shape of doc and the rules for its values are separate checks. This row and the one
        // before it show that both come ahead of the edit base comparison.
        QTest::newRow("doc rules before edit base")
            << "/doc/rev=true|/edit_context/shared=<remove>" << doc;
        QTest::newRow("edit base before findings")
            << "/edit_context/base_rev=4|/findings=null" << base;
        QTest::newRow("findings before current") << "/findings=null|/current=null" << findings;
        QTest::newRow("current before revision entries")
            << "/current=null|/revisions/0/snap=null" << current;
        // Both faults sit in the same revision entry, so this row fixes the order inside one entry
        // and not between entries.
        QTest::newRow("revision reference before its number")
            << "/revisions/0/snap=null|/revisions/0/rev=false" << revisionRef;
        QTest::newRow("revision entries before image inputs")
            << "/revisions/0/rev=false|/image_inputs/stale=<remove>" << revisionNumber;
        QTest::newRow("input list before clients")
            << "/image_inputs/stale=<remove>|/image_inputs/clients/0/actor=\"robot\"" << inputs;
        QTest::newRow("clients before deliveries")
            << "/image_inputs/clients/0/actor=\"robot\"|/image_inputs/deliveries={}" << clients;
        QTest::newRow("deliveries before assets")
            << "/image_inputs/deliveries={}|/image_inputs/assets/0/preview/w=1025" << deliveries;
        QTest::newRow("assets before context")
            << "/image_inputs/assets/0/preview/w=1025|/image_inputs/context/modality=\"audio\""
            << asset;
        // The second pointer is split over two adjacent literals that join into
        // "/image_inputs/context/items/0/asset_id".
        QTest::newRow("context before its items") << "/image_inputs/context/modality=\"audio\"|/"
                                                     "image_inputs/context/items/0/asset_id=\"zz\""
                                                  << ctx;
        // The asset has to be found first, since a region is measured against that asset's width
        // and height.
        QTest::newRow("item asset before its region")
            << "/image_inputs/context/items/0/asset_id=\"zz\"|/image_inputs/context/items/0/"
               "region=[5,0,5,480]"
            << item;
        QTest::newRow("image inputs before ai control")
            << "/image_inputs/context/items/0/region=[5,0,5,480]|/ai_control/epoch=9007199254740992"
            << region;
    }
    void validation() {
        QFETCH(QString, edits);
        QFETCH(QString, message);
        QCOMPARE(message_of(edited(edits)), message);
    }

    // The added entries are copies and so also break the duplicate rules, which have messages of
    // their own. Expecting the message for the whole list shows that the count is checked before
    // the entries.
    void counts_beyond_limits_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("message");
        QTest::newRow("257 assets")
            << "assets" << 257 << "이미지 입력 목록 또는 문맥 리비전이 올바르지 않습니다.";
        QTest::newRow("9 context items") << "items" << 9 << "AI 입력 문맥이 올바르지 않습니다.";
    }
    void counts_beyond_limits() {
        QFETCH(QString, list);
        QFETCH(int, count);
        QFETCH(QString, message);
        Json s = edited("");
        // A reference into s, so growing the list changes the session that is validated below.
        Json& target =
            list == "assets" ? s["image_inputs"]["assets"] : s["image_inputs"]["context"]["items"];
        // Held as a copy, because push_back may move the storage of the array it came from.
        const Json first = target[0];
        while (int(target.size()) < count) target.push_back(first);
        QCOMPARE(message_of(s), message);
    }

    void session_path_rules() {
        QTemporaryDir project;
        const QString native = project.path() + "/.talvenor/native";
        QVERIFY(QDir().mkpath(native));
        write(native + "/session.json", edited("").dump().c_str());
        NativeSession ok(native + "/session.json");
        // The root is the folder that holds ".talvenor", in canonical form. The temporary path may
        // itself run through a link, so the expected value is made canonical too.
        QCOMPARE(ok.root(), QFileInfo(project.path()).canonicalFilePath());
        QCOMPARE(ok.data()["sid"].get<std::string>(), std::string("s1"));

        // Gives the refusal's text, or an empty string when the session opens, so an unexpected
        // success shows up as a mismatch.
        auto refused = [](const QString& path) -> QString {
            try {
                NativeSession s(path);
            } catch (const SessionError& e) {
                return e.message().source();
            }
            return {};
        };
        // The file exists and is a JSON object; it is refused for its place in the project.
        write(project.path() + "/session.json", "{}");
        QCOMPARE(refused(project.path() + "/session.json"),
                 QString("프로젝트의 .talvenor/native/session.json을 선택하세요."));

        // A ".talvenor" folder that is a link is refused before anything is read.
        QTemporaryDir other;
        // The linked path ends in the right folder names and the file holds a valid session, so
        // only the link can cause the refusal.
        QVERIFY(QDir().mkpath(other.path() + "/real/native"));
        write(other.path() + "/real/native/session.json", edited("").dump().c_str());
        QVERIFY(QFile::link(other.path() + "/real", other.path() + "/.talvenor"));
        QCOMPARE(refused(other.path() + "/.talvenor/native/session.json"),
                 QString("세션 경로의 심볼릭 링크는 허용하지 않습니다."));

        // A missing file is the operating system's error, not a session message.
        QTemporaryDir empty;
        // The folders are created so that the file itself is the only thing missing.
        QVERIFY(QDir().mkpath(empty.path() + "/.talvenor/native"));
        QVERIFY_THROWS_EXCEPTION(std::system_error,
                                 NativeSession(empty.path() + "/.talvenor/native/session.json"));
    }

    void refresh_keeps_last_good_data() {
        QTemporaryDir project;
        const QString file = project.path() + "/.talvenor/native/session.json";
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        write(file, edited("").dump().c_str());
        NativeSession s(file);
        // A full copy and not a reference, so that anything a failed refresh() changes shows in
        // the comparison.
        const Json good = s.data();
        // In turn: JSON cut off in the middle, JSON that is not an object, a well-formed session
        // with a bad status, and 9 MiB of blanks that hold no value at all.
        const QList<QByteArray> bad{"{\"kind\":", "[1,2]", edited("/status=\"x\"").dump().c_str(),
                                    QByteArray(9 * 1024 * 1024, ' ')};
        for (const QByteArray& b : bad) {
            write(file, b);
            QVERIFY_THROWS_EXCEPTION(SessionError, s.refresh());
            // Compared after each failure, so a refresh() that replaces the data before it has
            // finished checking is caught.
            QCOMPARE(s.data(), good);
        }
        // Both numbers move together because the edit base has to match the document. The image
        // context keeps base_rev 5 and is still accepted, so it may lag behind the document.
        write(file, edited("/doc/rev=6|/edit_context/base_rev=6").dump().c_str());
        s.refresh();
        QCOMPARE(s.data()["doc"]["rev"].get<int>(), 6);
    }

    void read_json_refusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("link") << "link"
                              << "일반 JSON 파일이 아니거나 허용 크기를 넘었습니다.";
        QTest::newRow("folder") << "folder"
                                << "일반 JSON 파일이 아니거나 허용 크기를 넘었습니다.";
        QTest::newRow("over limit") << "large"
                                    << "일반 JSON 파일이 아니거나 허용 크기를 넘었습니다.";
        QTest::newRow("bad utf8") << "utf8"
                                  << "세션 JSON을 읽을 수 없습니다.";
        QTest::newRow("array") << "array"
                               << "세션은 JSON 객체여야 합니다.";
    }
    void read_json_refusals() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir d;
        const QString p = d.path() + "/x.json";
        // The link's target is a readable object within the limit, so the link is refused for
        // being a link and not for what it leads to.
        write(d.path() + "/real.json", "{}");
        if (kind == "link") QVERIFY(QFile::link(d.path() + "/real.json", p));
        if (kind == "folder") QVERIFY(QDir().mkdir(p));
        // 6 + 100 + 2 = 108 bytes, above the limit of 64 passed below. The text is valid JSON, so
        // only its size is wrong.
        if (kind == "large") write(p, "{\"a\":\"" + QByteArray(100, 'x') + "\"}");
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte. At 10 bytes
        // the file is within the limit, so reading gets as far as the text.
        if (kind == "utf8") write(p, "{\"a\":\"\xc3\x28\"}");
        if (kind == "array") write(p, "[]");
        try {
            // QFAIL ends the slot when nothing is thrown; without it an accepted file would pass
            // unnoticed.
            read_json(p, 64);
            QFAIL("accepted");
        } catch (const SessionError& e) {
            QCOMPARE(e.message().source(), message);
        }
    }
};

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(NativeSessionTest)
#include "test_native_session.moc"
