// The real runtime under hostile and heavy clients: deeply nested lines, a
// writer that dies, several clients undoing at once, replaced documents,
// oversized or malformed text and bundles, a role claimed by name, a disk
// that takes no more bytes, and summaries of text beyond the BMP.
#include <sys/resource.h>

#include <QBuffer>
#include <QImage>
#include <QtTest>
#include <csignal>

#include "base/safe_file.h"
#include "base/sha256.h"
#include "raw_mcp.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
// Reads the text as another client would, through a full inspect. The index is a position in the
// object list and not an id: in a new document the tests find "title" at 1 and "note" at 3. Adding
// or reordering starter objects would break these positions.
std::string text_of(RawMcp& mcp, int index) {
    return mcp.tool("inspect", Json{{"lod", "full"}})["objects"][index]["text"].get<std::string>();
}
// A format-1 MIDI file of one track holding `events` system-exclusive
// messages of `length` bytes each (all `fill`).
QByteArray sysex_midi(int events, int length, char fill) {
    QByteArray track;
    for (int i = 0; i < events; ++i) {
        track += QByteArray("\x00\xf0", 2);
        // The length is a MIDI variable-length quantity: seven bits per byte, high group first,
        // with the top bit set on all but the last. 1,000,000 splits into 61, 4 and 64 and is
        // written as bd 84 40. Three groups hold at most 2,097,151, so longer messages would need
        // a fourth byte.
        track += char(0x80 | ((length >> 14) & 0x7f));
        track += char(0x80 | ((length >> 7) & 0x7f));
        track += char(length & 0x7f);
        // The declared length counts the closing f7, so the fill is one byte shorter and length
        // must be at least 1. The fill has to stay below 0x80, as both callers do, to be data and
        // not a status byte.
        track += QByteArray(length - 1, fill) + char(0xf7);
    }
    // A delta time of zero and the end-of-track event. The explicit size is needed because the
    // literal starts with a NUL, where a plain C string would end.
    track += QByteArray("\x00\xff\x2f\x00", 4);
    // Fourteen bytes, sized explicitly because of the NULs: the tag, a header length of 6, format
    // field 0, one track, and 0x01e0 = 480 ticks per quarter note.
    QByteArray midi("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0", 14);
    const quint32 size = quint32(track.size());
    midi += "MTrk";
    // The chunk size is big-endian and covers the events and the end marker but not the eight
    // bytes of tag and size. Two messages of 600,000 bytes make 2 * 600,005 + 4 = 1,200,014,
    // written as 00 12 4f 8e.
    midi += char(size >> 24);
    midi += char((size >> 16) & 0xff);
    midi += char((size >> 8) & 0xff);
    midi += char(size & 0xff);
    return midi + track;
}

}  // namespace

// Each test talks to real runtime processes through RawMcp in a temporary project of its own. The
// usual pattern is to provoke a refusal, check its error code, then show that the stored session
// still validates and that the same process still answers. Several clients share one project by
// attaching to the first one's session id.
class PressureTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    QString root() const { return dir->path(); }

    // Creates the parent folders first, and returns false if a folder, the open or a full write
    // fails. The file is closed when the function returns, so the bytes are on disk before a
    // runtime is asked to open it.
    bool write_file(const QString& relative, const QByteArray& bytes) {
        QFile file(root() + "/" + relative);
        return QDir(root()).mkpath(QFileInfo(relative).path()) && file.open(QIODevice::WriteOnly) &&
               file.write(bytes) == bytes.size();
    }

    // Writes an input file below the project's in/ folder and has the agent
    // import it into a new document; returns the import's result.
    Json import_input(RawMcp& mcp, const QString& name, const QByteArray& bytes) {
        // Failures come back as an error object because QVERIFY returns without a value and cannot
        // be used in a function that returns Json. The caller's check of the result code then
        // reports them.
        if (!QDir(root()).mkpath("in")) return Json{{"error", "no in/ folder"}};
        QFile file(root() + "/in/" + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return Json{{"error", "input not written"}};
        // Closing flushes the buffered bytes. Without it the runtime, a separate process, could
        // read a shortened file.
        file.close();
        // The document has to exist before mcp.edit() is evaluated for the import below, since the
        // import is an edit of that document.
        mcp.tool("doc", Json{{"action", "new"}});
        const std::string src = QString("in/" + name).toStdString();
        return mcp.tool("input", Json{{"action", "import"}, {"src", src}, {"edit", mcp.edit()}});
    }

  private Q_SLOTS:
    // Qt Test runs this before each test and each data row, so no session, lock or bundle carries
    // over from one to the next. Replacing the pointer deletes the previous folder.
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    void deep_nesting_is_a_parse_error_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("code");
        // The brackets balance, so the line is well-formed JSON and nothing but its depth can make
        // it a parse error, -32700 in JSON-RPC.
        QTest::newRow("deep arrays") << QByteArray(200000, '[') + QByteArray(200000, ']') << -32700;
        QByteArray objects;
        // Each round opens one more object as the value of "a"; the 100,000 closing braces below
        // match them around a single 1. This puts the depth inside an otherwise ordinary request.
        for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
        objects += "1" + QByteArray(100000, '}');
        QTest::newRow("deep objects in params")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)") + objects +
                   "}}"
            << -32700;
        // Brackets inside a string do not nest.
        QTest::newRow("brackets in a string")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"nope","params":{"x":")") +
                   QByteArray(100000, '[') + "\"}}"
            << -32601;
    }
    void deep_nesting_is_a_parse_error() {
        QFETCH(QByteArray, line);
        QFETCH(int, code);
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.send_line(line);
        // An empty reply would mean that the runtime died or stayed silent instead of answering
        // with an error.
        const auto reply = mcp.next();
        QVERIFY(reply);
        QCOMPARE((*reply)["error"]["code"].get<int>(), code);
        // The same process must still serve a normal request after the bad line.
        QVERIFY(mcp.rpc("ping", Json::object()).contains("result"));
    }

    // A writer killed outright leaves the session "active" under its sid;
    // the next writer owns the project under a new sid and the old one
    // cannot be attached to.
    void next_writer_takes_over_a_dead_owner() {
        // Declared outside the block because the id is needed after the first client is gone.
        std::string dead;
        {
            RawMcp first(root(), {}, true);
            first.initialize("agent");
            first.tool("doc", Json{{"action", "new"}});
            first.tool("apply", with_edit(set_text("note", "before the crash"), first.edit()));
            dead = first.tool("doc", Json{{"action", "status"}})["session"];
            ::kill(first.process().pid(), SIGKILL);
            // The kill is asynchronous. Waiting for the exit makes sure that the checks below see
            // what a dead process left behind and not one that is still shutting down.
            QVERIFY(first.process().wait_for(std::chrono::seconds(5)));
        }
        Json session;
        // validate_session returns an empty string when it finds no problem and fills in the
        // session it read. The status is still "active" because SIGKILL leaves a process no chance
        // to record its end.
        QCOMPARE(validate_session(root(), &session), QString());
        QCOMPARE(session["status"], Json("active"));
        // Attaching names the dead session explicitly and is refused; the client started below
        // without that option becomes the new owner.
        RawMcp attach(root(), {"--attach-session", QString::fromStdString(dead)});
        const Json refused = attach.rpc("initialize", Json{{"protocolVersion", "2025-03-26"},
                                                           {"capabilities", Json::object()}});
        QCOMPARE(refused["error"]["data"]["code"], Json("document_changed"));
        RawMcp next(root());
        QVERIFY(next.initialize("agent").contains("result"));
        const std::string sid = next.tool("doc", Json{{"action", "status"}})["session"];
        QVERIFY(sid != dead);
        QCOMPARE(validate_session(root(), &session), QString());
        QCOMPARE(session["sid"], Json(sid));
        QCOMPARE(session["status"], Json("active"));
        // The edit was made just before the kill, so finding it here shows that an acknowledged
        // change survives the writer's death. The edit after it shows that the new owner can write
        // as well.
        QCOMPARE(text_of(next, 3), std::string("before the crash"));
        QCOMPARE(code_of(next.tool("apply", with_edit(set_text("note", "after"), next.edit()))),
                 std::string("ok"));
    }

    // Undo is kept per client: one agent never takes back another's change,
    // and the app finds its own steps again after reconnecting.
    void undo_is_kept_per_client() {
        RawMcp one(root());
        one.initialize("agent-one");
        one.tool("doc", Json{{"action", "new"}});
        const QString sid =
            QString::fromStdString(one.tool("doc", Json{{"action", "status"}})["session"]);
        // The second agent joins the first one's session, so both change the same document and
        // their edits interleave in one history.
        RawMcp two(root(), {"--attach-session", sid});
        two.initialize("agent-two");
        QCOMPARE(code_of(one.tool("apply", with_edit(set_text("title", "one's"), one.edit()))),
                 std::string("ok"));
        QCOMPARE(code_of(two.tool("apply", with_edit(set_text("note", "two's"), two.edit()))),
                 std::string("ok"));
        // The last change overall is also this client's own, so the note goes back to its starting
        // text while the other agent's title stays.
        QCOMPARE(code_of(two.tool("history", with_edit(Json{{"action", "undo"}}, two.edit()))),
                 std::string("ok"));
        QCOMPARE(text_of(one, 1), std::string("one's"));
        QCOMPARE(text_of(one, 3), std::string("Edit this text"));
        // The title change is still in the document's history, but it belongs to the other client.
        // An undo shared by all would take it back here instead of reporting an empty history.
        QCOMPARE(code_of(two.tool("history", with_edit(Json{{"action", "undo"}}, two.edit()))),
                 std::string("history_empty"));
        {
            // The block ends this client's connection, so the undo below has to come from what the
            // runtime kept and not from a live client.
            RawMcp app(root(), {"--attach-session", sid});
            app.initialize("talvenor-desktop", true);
            QCOMPARE(
                code_of(app.tool("apply", with_edit(set_text("note", "the person's"), app.edit()))),
                std::string("ok"));
        }
        // Reconnects with the same name and the same claimed role. Its undo must find the step
        // made before the disconnect, and must again leave the title alone.
        RawMcp again(root(), {"--attach-session", sid});
        again.initialize("talvenor-desktop", true);
        QCOMPARE(code_of(again.tool("history", with_edit(Json{{"action", "undo"}}, again.edit()))),
                 std::string("ok"));
        QCOMPARE(text_of(again, 3), std::string("Edit this text"));
        QCOMPARE(text_of(again, 1), std::string("one's"));
    }

    // Only a client that states the person's role gets it; a name does not.
    void human_role_is_stated_not_named_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("claim");
        QTest::addColumn<QString>("code");
        // The rows vary name and claim separately: the app's name alone is refused, while an
        // unrelated name with the claim is accepted, so the claim decides.
        QTest::newRow("app's name without the claim")
            << "talvenor-desktop" << false << "ai_control_forbidden";
        QTest::newRow("claim") << "talvenor-desktop" << true << "ok";
        QTest::newRow("other name with the claim") << "my-tool" << true << "ok";
    }
    void human_role_is_stated_not_named() {
        QFETCH(QString, name);
        QFETCH(bool, claim);
        QFETCH(QString, code);
        RawMcp mcp(root());
        mcp.initialize(name.toStdString(), claim);
        mcp.tool("doc", Json{{"action", "new"}});
        // Pausing AI writing serves as the probe because it is reserved for the person's role.
        // Creating the document just before needs no such role, so a refusal can be put down to
        // the role.
        const Json r = mcp.tool("doc", with_edit(Json{{"action", "ai_pause"}}, mcp.edit()));
        QCOMPARE(QString::fromStdString(code_of(r)), code);
    }

    // An agent's new document or loaded bundle never loses the person's
    // work: the earlier document opens again with its text and its undo.
    void replacing_the_document_keeps_earlier_work() {
        RawMcp app(root());
        app.initialize("talvenor-desktop", true);
        app.tool("doc", Json{{"action", "new"}, {"title", "Mine"}});
        QCOMPARE(code_of(app.tool("apply", with_edit(set_text("note", "my work"), app.edit()))),
                 std::string("ok"));
        // The id is kept because titles do not identify a document, and this one has to be
        // reopened after two others have taken its place.
        const std::string mine = app.tool("doc", Json{{"action", "status"}})["doc"]["id"];
        // Saved while the document holds "my work". The agent later loads this very bundle, so the
        // loaded copy could be confused with the original.
        app.tool("doc", with_edit(Json{{"action", "bundle_save"}, {"name", "saved"}}, app.edit()));
        RawMcp agent(root(),
                     {"--attach-session", QString::fromStdString(app.tool(
                                              "doc", Json{{"action", "status"}})["session"])});
        agent.initialize("assistant");
        QCOMPARE(code_of(agent.tool("doc", Json{{"action", "new"}, {"title", "Theirs"}})),
                 std::string("ok"));
        QCOMPARE(code_of(agent.tool("doc", Json{{"action", "bundle_load"},
                                                {"path", ".talvenor/bundles/saved.talvenor"}})),
                 std::string("ok"));
        const Json documents = app.tool("doc", Json{{"action", "status"}})["documents"];
        // The three are the person's document, the agent's new one and the loaded bundle. The
        // bundle is a copy of the first but counts as a document of its own, so loading it
        // overwrites nothing.
        QCOMPARE(documents.size(), 3u);
        QCOMPARE(code_of(app.tool("doc", Json{{"action", "open"}, {"doc", mine}})),
                 std::string("ok"));
        QCOMPARE(text_of(app, 3), std::string("my work"));
        // The undo step was made before the document was replaced twice. It works only if the
        // history is kept with each document and not dropped on a switch.
        QCOMPARE(code_of(app.tool("history", with_edit(Json{{"action", "undo"}}, app.edit()))),
                 std::string("ok"));
        QCOMPARE(text_of(app, 3), std::string("Edit this text"));
        // While AI writing is paused, an agent replaces nothing.
        app.tool("doc", with_edit(Json{{"action", "ai_pause"}}, app.edit()));
        // The three ways of replacing the current document, a new one, a bundle and an earlier
        // one, are each tried, because each needs to respect the pause by itself.
        QCOMPARE(code_of(agent.tool("doc", Json{{"action", "new"}})), std::string("ai_paused"));
        QCOMPARE(code_of(agent.tool("doc", Json{{"action", "bundle_load"},
                                                {"path", ".talvenor/bundles/saved.talvenor"}})),
                 std::string("ai_paused"));
        QCOMPARE(code_of(agent.tool("doc", Json{{"action", "open"}, {"doc", mine}})),
                 std::string("ai_paused"));
    }

    void free_text_is_bounded_and_clean_data() {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QByteArray>("args");
        QTest::newRow("note too long")
            << QByteArray("apply")
            << QByteArray(R"({"ops":[{"op":"set","id":"note","text":"x"}],"note":")") +
                   QByteArray(1001, 'n') + "\"}";
        QTest::newRow("note with control")
            << QByteArray("apply")
            << QByteArray(R"({"ops":[{"op":"set","id":"note","text":"x"}],"note":"a\u0001"})");
        QTest::newRow("object text with control")
            << QByteArray("apply")
            << QByteArray(R"({"ops":[{"op":"set","id":"note","text":"\u000b"}]})");
        QTest::newRow("title with control")
            << QByteArray("doc") << QByteArray(R"({"action":"new","title":"a\u0000"})");
        QTest::newRow("bundle name with control")
            << QByteArray("doc") << QByteArray(R"({"action":"bundle_save","name":"a\u001fb"})");
        QTest::newRow("object text with U+FFFF")
            << QByteArray("apply")
            << QByteArray(R"({"ops":[{"op":"set","id":"note","text":"a\uffff"}]})");
        QTest::newRow("title with U+FFFE")
            << QByteArray("doc") << QByteArray(R"({"action":"new","title":"\ufffe"})");
        // The surrogate pair decodes to 0x10000 + (0x3ff << 10) + 0x3ff = U+10FFFF, a noncharacter
        // outside the BMP. A check that looked just at U+FFFE and U+FFFF would let it through.
        QTest::newRow("note with U+10FFFF")
            << QByteArray("apply")
            << QByteArray(R"({"ops":[{"op":"set","id":"note","text":"x"}],"note":"\udbff\udfff"})");
    }
    void free_text_is_bounded_and_clean() {
        QFETCH(QByteArray, tool);
        QFETCH(QByteArray, args);
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}});
        const Json r = mcp.tool(tool.toStdString(), with_edit(parse_json(args), mcp.edit()));
        QCOMPARE(r["ok"], Json(false));
        // Both codes are accepted because the bad text sits in different places: in an argument of
        // the call, or inside one of its operations.
        QVERIFY(r["error"]["code"] == "invalid_arguments" || r["error"]["code"] == "invalid_ops");
        QCOMPARE(validate_session(root()), QString());
        // A new document starts at revision 1, so this proves that the refused call changed
        // nothing, not even in part.
        QCOMPARE(mcp.tool("doc", Json{{"action", "status"}})["doc"]["rev"], Json(1));
    }

    // An SVG input is rendered for its preview and the AI context: the files
    // it names are never read, whether the name is absolute, a file: URL or
    // relative; parts of itself and data: URLs are drawn.
    void svg_input_reads_nothing_outside_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QColor>("middle");  // of the preview, when taken
        // SECRET and DATA in the bodies are placeholders. The test fills them in, because the path
        // of the temporary folder is not known until it runs.
        const QByteArray open =
            R"(<svg xmlns="http://www.w3.org/2000/svg" )"
            R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="40">)";
        QTest::newRow("absolute path")
            << open + R"(<image xlink:href="SECRET" width="40" height="40"/></svg>)" << false
            << QColor();
        QTest::newRow("file URL")
            << open + R"(<image xlink:href="file://SECRET" width="40" height="40"/></svg>)" << false
            << QColor();
        QTest::newRow("plain href")
            << open + R"(<image href="SECRET" width="40" height="40"/></svg>)" << false << QColor();
        QTest::newRow("relative path")
            << open + R"(<image xlink:href="../secret.png" width="40" height="40"/></svg>)" << false
            << QColor();
        // This body writes its own opening tag without the xlink namespace, so a filter that
        // recognises references by namespace alone would miss the attribute.
        QTest::newRow("undeclared prefix")
            << QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)"
                          R"(<image xlink:href="SECRET" width="40" height="40"/></svg>)")
            << false << QColor();
        QTest::newRow("own part")
            << open + R"(<defs><rect id="r" width="40" height="40" fill="#0000ff"/></defs>)"
                      R"(<use xlink:href="#r"/></svg>)"
            << true << QColor(Qt::blue);
        QTest::newRow("data URL")
            << open + R"(<image xlink:href="DATA" width="40" height="40"/></svg>)" << true
            << QColor(Qt::green);
    }
    void svg_input_reads_nothing_outside() {
        QFETCH(QByteArray, body);
        QFETCH(bool, taken);
        QFETCH(QColor, middle);
        QTemporaryDir outside;
        QImage red(40, 40, QImage::Format_RGB32);
        red.fill(Qt::red);
        // A genuine image is put at the named path, so a refusal there cannot be explained by a
        // missing or broken file.
        QVERIFY(red.save(outside.path() + "/secret.png"));
        QByteArray green;
        {
            QImage picture(40, 40, QImage::Format_RGB32);
            picture.fill(Qt::green);
            QBuffer buffer(&green);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
        }
        // A body without the placeholder is left as it is. The data URL goes in afterwards, so
        // this replacement never runs over its base64 text.
        body.replace("SECRET", QFile::encodeName(outside.path() + "/secret.png"));
        const QByteArray dataUrl = "data:image/png;base64," + green.toBase64();
        body.replace("DATA", dataUrl);
        RawMcp mcp(root());
        mcp.initialize("agent");
        const Json r = import_input(mcp, "input.svg", body);
        if (!taken) {
            QCOMPARE(code_of(r), std::string("invalid_image"));
            Json session;
            QCOMPARE(validate_session(root(), &session), QString());
            // A refused input must leave no asset entry behind; otherwise the session would list a
            // picture that was never taken.
            QCOMPARE(session["image_inputs"]["assets"].size(), std::size_t(0));
            return;
        }
        QVERIFY2(code_of(r) == "ok", r.dump().c_str());
        const QImage preview(
            root() + "/" +
            QString::fromStdString(r["asset"]["preview"]["path"].get<std::string>()));
        QVERIFY(!preview.isNull());
        // The point (20, 20) is the middle of the 40 by 40 drawing. Blue or green there shows that
        // the permitted reference was really drawn, since an accepted but empty preview would
        // fail.
        QCOMPARE(QColor(preview.pixel(20, 20)), middle);
    }

    // Drawing cannot be interrupted, so a picture that takes minutes to draw is
    // drawn aside and given up on; the project stays usable meanwhile and after.
    void a_slow_svg_input_is_given_up() {
        // The points jump about inside the 2000 by 2000 canvas: i = 1 gives (37, 91) and i = 60
        // gives (220, 1460). Sixty thousand long, crossing lines cut into one-unit dashes and then
        // blurred make a small file very slow to draw.
        QByteArray path = "M0 0";
        for (int i = 0; i < 60000; ++i)
            path += " L" + QByteArray::number((i * 37) % 2000) + " " +
                    QByteArray::number((i * 91) % 2000);
        const QByteArray body =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\">"
            "<filter id=\"b\"><feGaussianBlur stdDeviation=\"40\"/></filter>"
            "<path filter=\"url(#b)\" stroke=\"#000\" stroke-width=\"9\" stroke-dasharray=\"1 1\" "
            "fill=\"none\" d=\"" +
            path + "\"/></svg>";
        RawMcp mcp(root());
        mcp.initialize("agent");
        const Json r = import_input(mcp, "slow.svg", body);
        QVERIFY2(code_of(r) == "invalid_image", r.dump().c_str());
        // Other bad pictures also give invalid_image, so the wording is checked to make sure that
        // this one was refused for its drawing time.
        QVERIFY2(r.dump().find("seconds to draw") != std::string::npos, r.dump().c_str());
        QCOMPARE(code_of(mcp.tool("doc", Json{{"action", "status"}})), std::string("ok"));
        Json session;
        QCOMPARE(validate_session(root(), &session), QString());
        QCOMPARE(session["image_inputs"]["assets"].size(), std::size_t(0));
    }

    // A document the writer keeps must be one the app can read back: a change
    // that would make it larger is refused whole, naming the limit.
    void documents_larger_than_the_app_reads_are_refused() {
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}});
        const std::string text(10000, 'x');
        // 10,000 three-byte characters each: about 30 KB of scene per object.
        std::string wide;
        // Three bytes per character make 30,000 bytes per object and 7,680,000 per batch of 256.
        // Two batches come to about 15.4 MB, below 16 MiB, and the third would reach about 23 MB.
        for (int i = 0; i < 10000; ++i) wide += "\xea\xb0\x80";
        Json last;
        for (int batch = 0; batch < 3; ++batch) {
            Json ops = Json::array();
            for (int i = 0; i < 256; ++i)
                ops.push_back(Json{{"op", "add"},
                                   {"id", "t" + std::to_string(batch * 256 + i)},
                                   {"kind", "text"},
                                   {"text", wide},
                                   {"bbox", Json::array({0, 0, 10, 10})}});
            last = mcp.tool("apply", with_edit(Json{{"ops", ops}}, mcp.edit()));
            if (code_of(last) != "ok") break;
        }
        QVERIFY2(code_of(last) == "document_too_large", last.dump().substr(0, 300).c_str());
        QVERIFY(last["error"]["message"].get<std::string>().find("16 MiB") != std::string::npos);
        QCOMPARE(validate_session(root()), QString());
        // Object t0 came with the first batch. Changing it shows that the refused batch left the
        // earlier ones in place and the document open to edits.
        QCOMPARE(code_of(mcp.tool("apply", with_edit(set_text("t0", "short"), mcp.edit()))),
                 std::string("ok"));

        // A MIDI file within its own limit whose system-exclusive bytes make a
        // larger music source.
        QVERIFY(write_file("in/sysex.mid", sysex_midi(6, 1000000, 0x7f)));
        // The file is about 6 MB, but in the source each 0x7f becomes the number 127 with a
        // separator, about four bytes. That makes some 24 MB, past the 16 MiB limit.
        const Json opened = mcp.tool(
            "doc", with_edit(Json{{"action", "open"}, {"path", "in/sysex.mid"}}, mcp.edit()));
        QVERIFY2(code_of(opened) == "document_too_large", opened.dump().substr(0, 300).c_str());
        QCOMPARE(validate_session(root()), QString());
    }

    // A legal music document whose pretty-printed export passes what the app
    // reads: 1.2 MB of system-exclusive zeros are about 2.4 MB of source and
    // about 18 MB of export, one byte per line.
    void an_export_larger_than_the_app_reads_is_refused() {
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}});
        QVERIFY(write_file("in/zeros.mid", sysex_midi(2, 600000, 0)));
        // Opening has to succeed here: the compact source is within the limit, and it is the
        // indented export that grows past it.
        const Json opened = mcp.tool(
            "doc", with_edit(Json{{"action", "open"}, {"path", "in/zeros.mid"}}, mcp.edit()));
        QVERIFY2(code_of(opened) == "ok", opened.dump().substr(0, 300).c_str());
        const Json refused = mcp.tool(
            "export", Json{{"format", "music"}, {"path", "out/big.json"}, {"edit", mcp.edit()}});
        QVERIFY2(code_of(refused) == "export_too_large", refused.dump().substr(0, 300).c_str());
        const std::string message = refused["error"]["message"].get<std::string>();
        QVERIFY2(message.find("16 MiB") != std::string::npos, message.c_str());
        // 16777216 is 16 * 1024 * 1024, the same limit that the message gives as 16 MiB. The
        // details carry the number so that a client need not parse the text.
        QCOMPARE(refused["error"]["details"]["limit_bytes"], Json(16777216));
        QVERIFY(refused["error"]["details"]["bytes"].get<long long>() > 16777216);
        // The size has to be known before the target is created, or a refused export would leave a
        // file behind.
        QVERIFY(!QFileInfo::exists(root() + "/out/big.json"));
        // The document itself stays usable and exports in its compact form.
        const Json midi = mcp.tool(
            "export", Json{{"format", "midi"}, {"path", "out/zeros.mid"}, {"edit", mcp.edit()}});
        QVERIFY2(code_of(midi) == "ok", midi.dump().substr(0, 300).c_str());
        QCOMPARE(validate_session(root()), QString());
    }

    void bundle_listing_is_checked_whole_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("member listed twice") << "twice"
                                             << "listed twice";
        QTest::newRow("listed sizes past the bound") << "oversized"
                                                     << "larger than a bundle may be";
        QTest::newRow("member longer than listed") << "longer"
                                                   << "too large";
    }
    void bundle_listing_is_checked_whole() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}});
        mcp.tool("doc", with_edit(Json{{"action", "bundle_save"}, {"name", "b"}}, mcp.edit()));
        const QString bundle = root() + "/.talvenor/bundles/b.talvenor";
        // The test starts from a bundle the runtime saved itself and changes one thing in its
        // manifest, so the refusal can be traced to that change.
        Json manifest = parse_json(read_regular_limited(bundle + "/manifest.json", 1 << 20));
        // A reference and not a copy: the edits below have to end up in the manifest that is
        // written back.
        Json& files = manifest["files"];
        if (fault == "twice")
            for (int i = 0; i < 8; ++i) files.push_back(files[0]);
        // Each entry claims 256 MiB while the files stay small, so the listed sizes alone must
        // cause the refusal.
        if (fault == "oversized")
            for (Json& f : files) f["bytes"] = 256 * 1024 * 1024;
        // One byte less than the real size is the smallest mismatch, and shows that reading stops
        // at the listed length.
        if (fault == "longer") files[0]["bytes"] = files[0]["bytes"].get<long long>() - 1;
        atomic_replace(bundle + "/manifest.json", QByteArray::fromStdString(dump_pretty(manifest)),
                       0644);
        const Json r = mcp.tool(
            "doc", Json{{"action", "bundle_load"}, {"path", ".talvenor/bundles/b.talvenor"}});
        QCOMPARE(r["error"]["code"], Json("invalid_bundle"));
        // Refused for this reason, before reading past what was listed.
        QVERIFY2(QString::fromStdString(r["error"]["message"]).contains(reason),
                 r["error"]["message"].get_ref<const std::string&>().c_str());
    }

    void export_never_follows_a_linked_folder() {
        QTemporaryDir outside;
        // The project's own out folder is a link to a folder elsewhere, so the path looks relative
        // and harmless until the link is resolved.
        QVERIFY(QFile::link(outside.path(), root() + "/out"));
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}, {"width", 20}, {"height", 20}});
        const Json r = mcp.tool("export", Json{{"format", "png"}, {"path", "out/a.png"}});
        QCOMPARE(r["error"]["code"], Json("path_not_allowed"));
        QVERIFY(QDir(outside.path()).isEmpty());
        // The control case: an ordinary path whose folders do not exist yet is created and
        // written, so the refusal above is due to the link.
        const Json ok = mcp.tool("export", Json{{"format", "svg"}, {"path", "exports/deep/a.svg"}});
        QCOMPARE(ok["ok"], Json(true));
        // The hash in the reply must be that of the bytes on disk, so it is computed again from
        // the file.
        QCOMPARE(sha256_hex(read_regular_limited(root() + "/exports/deep/a.svg", 1 << 24)),
                 ok["sha256"].get<std::string>());
    }

    // A disk that takes no more bytes: the handshake answers with an error.
    void full_disk_answers_the_handshake() {
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit tiny = old;
        // Lowering just the soft limit lets the test raise it again afterwards; a lowered hard
        // limit could not be undone without privileges.
        tiny.rlim_cur = 128;  // the lock record fits, the session file does not
        // A write past the limit raises SIGXFSZ, which ends a process by default. Ignoring it
        // makes the write fail with an error instead, and a child process inherits both the limit
        // and the ignored signal.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &tiny) == 0);
        std::unique_ptr<RawMcp> mcp;
        // Nothing may leave the function until the limit and the signal handler are restored, or
        // the following tests would run under them. An exception is therefore swallowed here, and
        // the null pointer is reported after the restore.
        try {
            mcp = std::make_unique<RawMcp>(root(), QStringList{}, true);
        } catch (...) {
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        QVERIFY(mcp);
        // The runtime keeps the small limit it was started with; the restore above affects just
        // the test process.
        const Json r = mcp->rpc("initialize", Json{{"protocolVersion", "2025-03-26"},
                                                   {"capabilities", Json::object()}});
        QCOMPARE(r["error"]["data"]["code"], Json("store_error"));
    }

    void inspect_summary_cuts_whole_characters() {
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}});
        // The emoji is the 80th character but takes four bytes in UTF-8 and two units in UTF-16. A
        // cut after 80 bytes or 80 units would split it, while a cut after 80 characters keeps it
        // whole, followed by the ellipsis.
        const std::string text =
            std::string(79, 'a') + "\xF0\x9F\x98\x80" + "tail";  // U+1F600 at characters 80
        QCOMPARE(code_of(mcp.tool("apply", with_edit(set_text("note", text), mcp.edit()))),
                 std::string("ok"));
        const std::string summary =
            mcp.tool("inspect", Json{{"lod", "summary"}})["objects"][3]["text"];
        QCOMPARE(summary, std::string(79, 'a') + "\xF0\x9F\x98\x80" + "…");
    }
};

QTEST_MAIN(PressureTest)
#include "test_pressure.moc"
