// The inputs tab: regions dragged in source pixels, the eight-image draft, what
// Confirm needs, drafts kept per document, reload and moved bases.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include "shell/button_rows.h"
#include "shell/i18n.h"
#include "store/state_record.h"
#include "ui/image_region_view.h"
#include "ui/input_panel.h"

using namespace talvenor;

namespace {

// Encodes a solid-colour image to PNG in memory, so the tests need no files. The buffer writes
// straight into `bytes` and has to be open before save() can use it.
QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One library image as the tests describe it, with `w` and `h` as its source size in pixels. The
// default on the last member lets most tests write just {"a", 40, 20}.
struct Asset {
    QString id;
    int w, h;
    bool budget_skipped = false;
};

// A state record of document `doc` at revision `rev` with these library images.
StateRecord record(const std::vector<Asset>& assets, const QString& doc = "doc-1", int rev = 3,
                   const Json& clients = Json::array({Json{{"actor", "agent"},
                                                           {"client_id", "agent:one"}}}),
                   const Json& context = nullptr, int context_rev = 0) {
    StateRecord r;
    r.root = QStringLiteral("/p");
    r.sid = QStringLiteral("sid-1");
    r.status = QStringLiteral("active");
    r.doc = Json{{"id", doc.toStdString()}, {"rev", rev}};
    // The edit context repeats the document id and revision of `doc`, so a record always agrees
    // with itself. The confirm tests find this base_rev again inside the request's "edit" object.
    r.edit_context = Json{{"sid", "sid-1"}, {"doc", doc.toStdString()}, {"base_rev", rev}};
    r.editable = true;
    Json list = Json::array();
    for (const Asset& a : assets) {
        list.push_back(Json{{"asset_id", a.id.toStdString()},
                            {"name", QString(a.id + QStringLiteral(".png")).toStdString()},
                            {"mime", "image/png"},
                            {"bytes", 12345},
                            {"w", a.w},
                            {"h", a.h},
                            {"preview", Json{{"path", "x"}, {"w", a.w}, {"h", a.h}}}});
        // Every asset gets exactly one slot, holding either an error or PNG data. Slots are pushed
        // in the order of the asset list, so index i means the same image in both; skipping a push
        // for a budget-skipped image would shift all later previews.
        PreviewSlot slot;
        if (a.budget_skipped)
            slot.preview_error = LocalizedText::plain(QStringLiteral("over budget"));
        else
            slot.preview_data = png(a.w, a.h);
        r.image_inputs.asset_previews.push_back(slot);
    }
    // A null `context` stands for a document with no confirmed selection. `context_rev` is a
    // separate counter from the document's `rev`, which lets a test move one without the other.
    r.image_inputs.data = Json{{"assets", list},
                               {"context_rev", context_rev},
                               {"context", context},
                               {"stale", false},
                               {"clients", clients}};
    // A confirmed context needs one preview per item, in item order. The is_object() check skips
    // the null default, which has no "items" to index.
    if (context.is_object())
        for (std::size_t i = 0; i < context["items"].size(); ++i)
            r.image_inputs.context_previews.push_back(PreviewSlot{png(8, 8), std::nullopt});
    return r;
}

// Finds a widget the way a user of the panel would name it: by accessible name or, for buttons, by
// visible text. The first match wins and nullptr means none, so callers that dereference the
// result depend on the name being present.
template <typename T>
T* named(QWidget& root, const QString& name) {
    for (T* w : root.findChildren<T*>()) {
        if (w->accessibleName() == name) return w;
        // The text comparison is compiled only for button types. Widgets without a text() can then
        // still be searched for, and a line edit is never matched by what happens to be typed in
        // it.
        if constexpr (std::is_base_of_v<QAbstractButton, T>)
            if (w->text() == name) return w;
    }
    return nullptr;
}

QPushButton* button(QWidget& p, const char* text) {
    return named<QPushButton>(p, QString::fromUtf8(text));
}

// A disabled widget would swallow the click silently, so that case is turned into a failure here.
// QVERIFY2 returns from this helper only; the calling test continues with its next line.
void click(QWidget* w) {
    QVERIFY2(w && w->isEnabled(), "widget must exist and be enabled");
    QTest::mouseClick(w, Qt::LeftButton);
}

// Picks the library row of an asset with the mouse.
void select_asset(InputPanel& p, const QString& id) {
    // Rows are matched by the asset id stored under Qt::UserRole rather than by position or label,
    // so a test does not depend on the order of the library.
    auto* library = named<ButtonRows>(p, QStringLiteral("Input image library"));
    for (int i = 0; i < library->count(); ++i)
        if (library->item(i)->data(Qt::UserRole).toString() == id) {
            QTest::mouseClick(library->item(i), Qt::LeftButton);
            return;
        }
    QFAIL("no row for the asset");
}

// Select-all followed by typing replaces the old content, as a user would do it, so the field's
// own editing signals fire. With an empty `text` nothing is typed and the field keeps what it had.
void type_into(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// The four region fields share one accessible-name prefix; `name` is x0, y0, x1 or y1.
QSpinBox* region_field(InputPanel& p, const char* name) {
    return named<QSpinBox>(p, QStringLiteral("Input image region ") + QLatin1String(name));
}

// Returns the label that carries both the count and the chosen regions, for example a text
// starting "8/8 images selected" and containing "a3.png · [0, 7, 40, 20]". The result is empty
// when no label matches, which makes the callers' contains() and startsWith() checks fail.
QString selection_line(InputPanel& p) {
    for (QLabel* l : p.findChildren<QLabel*>())
        if (l->text().contains(QStringLiteral("/8 images selected"))) return l->text();
    return {};
}

// A draft ready to confirm: one image, the listed agent, both names.
void compose_one(InputPanel& p, const QString& id) {
    // The row must be picked first, because Add takes whichever image is currently selected.
    select_asset(p, id);
    click(button(p, "Add / update context"));
    auto* clients =
        named<ButtonRows>(p, QStringLiteral("Registered MCP connection for AI context"));
    // Guards item(0) below: with a record that lists no agent there would be no row to click.
    QVERIFY(clients->count() > 0);
    QTest::mouseClick(clients->item(0), Qt::LeftButton);
    // The tests that call this helper look for "cli" and "mod" again, in the request's target or
    // in the restored field.
    type_into(named<QLineEdit>(p, QStringLiteral("AI context target client")), "cli");
    type_into(named<QLineEdit>(p, QStringLiteral("AI context target model")), "mod");
}

}  // namespace

// The panel tests follow one pattern: build a fresh InputPanel, feed it a made-up StateRecord
// through set_state, act on it with simulated mouse and keys, then read back its labels, fields
// and signals. Qt Test runs a slot once per row of the slot with the same name plus "_data".
class InputPanelTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Runs before every test function and data row. Widgets are looked up by their English texts,
    // so another language would leave the lookups without a match.
    void init() { set_language(QStringLiteral("en")); }

    // Drags are read in source pixels whatever the view's zoom: the smaller
    // corner is floored, the larger one ceiled, and points are clamped to the image.
    void drag_gives_source_region_data() {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QString>("expected");
        // Traced: the smaller corner 10.6, 5.2 floors to 10, 5 and the larger corner 20.1, 9.9
        // ceils to 21, 10. Each source pixel the drag touches is therefore inside the region.
        QTest::newRow("fractional corners")
            << QPointF(10.6, 5.2) << QPointF(20.1, 9.9) << "10,5,21,10";
        // The start is the larger corner here, so the corners must be sorted before rounding: 5.5,
        // 2.5 gives 5, 2 and 20.5, 15.5 gives 21, 16.
        QTest::newRow("upwards and leftwards")
            << QPointF(20.5, 15.5) << QPointF(5.5, 2.5) << "5,2,21,16";
        // The image is 40 wide, so the end at x = 43 is clamped to 40, while y = 11.5 lies inside
        // and just ceils to 12.
        QTest::newRow("beyond the right edge")
            << QPointF(30.3, 4.4) << QPointF(43.0, 11.5) << "30,4,40,12";
        // An empty expected string tells the test body that no signal may arrive.
        QTest::newRow("a click selects nothing") << QPointF(10.5, 5.5) << QPointF(10.5, 5.5) << "";
    }
    void drag_gives_source_region() {
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(QString, expected);
        ImageRegionView view(true);
        view.setFixedSize(440, 260);
        view.show();
        // Mapping between scene and view depends on the laid-out viewport, so the window has to be
        // on screen before any point is converted.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The preview is smaller than the source: scene units stay source pixels.
        view.set_image(png(20, 10), 40, 20);
        QSignalSpy spy(&view, &ImageRegionView::region_selected);
        // A graphics view receives its mouse input on the viewport, and mapFromScene answers in
        // viewport coordinates, so events go there and not to the view itself.
        QWidget* port = view.viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, view.mapFromScene(from));
        // A stop halfway gives the drag a real intermediate position; the later count of one
        // signal then also shows that moving does not report a region.
        QTest::mouseMove(port, view.mapFromScene((from + to) / 2));
        QTest::mouseMove(port, view.mapFromScene(to));
        QTest::mouseRelease(port, Qt::LeftButton, {}, view.mapFromScene(to));
        if (expected.isEmpty()) {
            // The return that follows keeps the code below from reading a signal that was never
            // emitted.
            QCOMPARE(spy.count(), 0);
            return;
        }
        QCOMPARE(spy.count(), 1);
        const Region r = spy.at(0).at(0).value<Region>();
        QCOMPARE(QStringLiteral("%1,%2,%3,%4").arg(r[0]).arg(r[1]).arg(r[2]).arg(r[3]), expected);
    }

    // A dragged region lands in the four fields and is what Add takes.
    void dragged_region_is_added() {
        InputPanel p;
        p.resize(420, 1400);
        p.show();
        // No row is clicked in this test: after set_state the only asset is already the one shown,
        // and the drag acts on it.
        p.set_state(record({{"a", 40, 20}}), false, false);
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        ImageRegionView* view = p.preview;
        QWidget* port = view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, view->mapFromScene(QPointF(4.5, 3.5)));
        QTest::mouseMove(port, view->mapFromScene(QPointF(12.5, 9.5)));
        QTest::mouseRelease(port, Qt::LeftButton, {}, view->mapFromScene(QPointF(12.5, 9.5)));
        // The drag from 4.5, 3.5 to 12.5, 9.5 floors to 4, 3 and ceils to 13, 10. Two fields are
        // sampled here, and the selection line further down covers all four numbers.
        QCOMPARE(region_field(p, "x0")->value(), 4);
        QCOMPARE(region_field(p, "y1")->value(), 10);
        click(button(p, "Add / update context"));
        QVERIFY(selection_line(p).contains(QStringLiteral("a.png · [4, 3, 13, 10]")));
        // Adding to the selection leaves the panel dirty, meaning it holds changes that have not
        // been confirmed.
        QVERIFY(p._dirty);
    }

    void inverted_region_disables_add() {
        InputPanel p;
        p.show();
        p.set_state(record({{"a", 40, 20}}), false, false);
        // Nothing has been typed yet, so the region is still the initial one, which must already
        // be valid.
        QVERIFY(button(p, "Add / update context")->isEnabled());
        // With x1 still at the image width of 40, x0 = 30 is a valid start. Only x1 = 12 then
        // turns the region inside out, and x1 = 40 repairs it without touching x0.
        type_into(region_field(p, "x0"), "30");
        type_into(region_field(p, "x1"), "12");
        QVERIFY(!button(p, "Add / update context")->isEnabled());
        type_into(region_field(p, "x1"), "40");
        QVERIFY(button(p, "Add / update context")->isEnabled());
    }

    // Eight images fit; a ninth is refused with the message while updating one
    // of the eight still works.
    void at_most_eight_images() {
        std::vector<Asset> assets;
        for (int i = 0; i < 9; ++i) assets.push_back({QStringLiteral("a%1").arg(i), 40, 20});
        InputPanel p;
        p.resize(420, 1400);
        p.show();
        p.set_state(record(assets), false, false);
        // The spy exists before the first Add, so a total of one after the ninth image also proves
        // that the first eight raised no error.
        QSignalSpy errors(&p, &InputPanel::error);
        for (int i = 0; i < 8; ++i) {
            select_asset(p, QStringLiteral("a%1").arg(i));
            click(button(p, "Add / update context"));
        }
        QVERIFY(selection_line(p).startsWith(QStringLiteral("8/8 images selected")));
        // click() insists on an enabled button, so Add stays clickable at the limit and the
        // refusal has to come through the error signal.
        select_asset(p, QStringLiteral("a8"));
        click(button(p, "Add / update context"));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<LocalizedText>().text(),
                 QStringLiteral("AI context can contain up to 8 images."));
        QVERIFY(!selection_line(p).contains(QStringLiteral("a8.png")));
        // a3 is already in the selection, so Add replaces its region instead of counting a new
        // image. Only y0 is typed; the other three values are those of the whole 40 by 20 image.
        select_asset(p, QStringLiteral("a3"));
        type_into(region_field(p, "y0"), "7");
        click(button(p, "Add / update context"));
        QCOMPARE(errors.count(), 1);
        QVERIFY(selection_line(p).contains(QStringLiteral("a3.png · [0, 7, 40, 20]")));
    }

    // Confirm: an empty draft needs no participant; a non-empty one needs a
    // listed agent and both names. A human participant is never offered.
    void confirm_requires_target_data() {
        QTest::addColumn<Json>("clients");
        QTest::addColumn<bool>("add_image");
        QTest::addColumn<bool>("pick_client");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("enabled");
        // The two lists have the same shape and differ in the actor and id, so the actor decides
        // whether a participant is offered.
        const Json agent = Json::array({Json{{"actor", "agent"}, {"client_id", "agent:one"}}});
        const Json human = Json::array({Json{{"actor", "human"}, {"client_id", "human:app"}}});
        // The participant list stays empty in this row, yet Confirm must be enabled: emptying the
        // context is a valid request that has no reader to name.
        QTest::newRow("empty draft, nobody listed") << human << false << false << ""
                                                    << "" << true;
        QTest::newRow("image, agent and names") << agent << true << true << "c"
                                                << "m" << true;
        QTest::newRow("image, no participant chosen") << agent << true << false << "c"
                                                      << "m" << false;
        // Two spaces count as no name, so the check has to look at the trimmed text.
        QTest::newRow("image, blank model") << agent << true << true << "c"
                                            << "  " << false;
        QTest::newRow("image, blank client") << agent << true << true << ""
                                             << "m" << false;
        // pick_client is true although no row can exist; the test body skips the click when the
        // list is empty.
        QTest::newRow("image, only a human listed") << human << true << true << "c"
                                                    << "m" << false;
    }
    void confirm_requires_target() {
        QFETCH(Json, clients);
        QFETCH(bool, add_image);
        QFETCH(bool, pick_client);
        QFETCH(QString, client);
        QFETCH(QString, model);
        QFETCH(bool, enabled);
        InputPanel p;
        p.resize(420, 1400);
        p.show();
        p.set_state(record({{"a", 40, 20}}, "doc-1", 3, clients), false, false);
        auto* list =
            named<ButtonRows>(p, QStringLiteral("Registered MCP connection for AI context"));
        // Checks the precondition of the human rows, so that Confirm is shown to depend on a
        // missing participant and not on a missing click.
        if (clients[0]["actor"] == "human") QCOMPARE(list->count(), 0);
        if (add_image) {
            click(button(p, "Add / update context"));
        } else {
            // An explicit empty selection: clear what is there.
            click(button(p, "Add / update context"));
            click(button(p, "Clear context"));
        }
        // The count check protects item(0) for the rows in which only a human is listed.
        if (pick_client && list->count() > 0) QTest::mouseClick(list->item(0), Qt::LeftButton);
        type_into(named<QLineEdit>(p, QStringLiteral("AI context target client")), client);
        type_into(named<QLineEdit>(p, QStringLiteral("AI context target model")), model);
        QCOMPARE(button(p, "Confirm selected AI context")->isEnabled(), enabled);
    }

    // The confirmed request carries the draft's base and the trimmed target,
    // and the same request id until the draft changes.
    void confirm_sends_selection() {
        InputPanel p;
        p.resize(420, 1400);
        p.show();
        // The document revision is 3 and the context revision 5, so the assertions can tell the
        // two bases apart. Image b is 30 by 30, unlike a, which shows that its own size supplies
        // the region.
        p.set_state(
            record({{"a", 40, 20}, {"b", 30, 30}}, "doc-1", 3,
                   Json::array({Json{{"actor", "agent"}, {"client_id", "agent:one"}}}), nullptr, 5),
            false, false);
        compose_one(p, "b");
        // Modality and size limit belong to the draft as well, so they are set before the first
        // Confirm; a change between the two clicks would call for a new request id.
        click(named<QRadioButton>(p, QStringLiteral("Include image in AI context")));
        type_into(named<QSpinBox>(p, QStringLiteral("Maximum AI input side")), "256");
        QSignalSpy sent(&p, &InputPanel::context_requested);
        click(button(p, "Confirm selected AI context"));
        // The second click works because sending alone does not end the draft: Confirm stays
        // enabled until the mutation is accepted.
        click(button(p, "Confirm selected AI context"));
        QCOMPARE(sent.count(), 2);
        const Json first = sent.at(0).at(0).value<Json>();
        // Never touched, b's region is the whole image, with x1 and y1 equal to its width and
        // height. Items carry only the id and the region.
        QCOMPARE(first["items"], Json::parse(R"([{"asset_id":"b","region":[0,0,30,30]}])"));
        QCOMPARE(first["base_context_rev"], Json(5));
        QCOMPARE(first["modality"], Json("image"));
        QCOMPARE(first["max_side"], Json(256));
        // The two names come from the text fields and client_id comes from the participant row
        // that was clicked.
        QCOMPARE(first["target"],
                 Json::parse(R"({"client":"cli","model":"mod","client_id":"agent:one"})"));
        QCOMPARE(first["edit"]["base_rev"], Json(3));
        QCOMPARE(sent.at(1).at(0).value<Json>()["edit"]["request_id"], first["edit"]["request_id"]);
        // Acceptance turns the draft into the confirmed state: the dirty mark goes, and with it
        // the reason to confirm again.
        p.accept_mutation();
        QVERIFY(!p._dirty);
        QVERIFY(!button(p, "Confirm selected AI context")->isEnabled());
    }

    // Leaving a document with an unconfirmed selection and coming back restores
    // it; meanwhile the other document's status line counts it.
    void draft_follows_its_document() {
        InputPanel p;
        p.resize(420, 1400);
        p.show();
        p.set_state(record({{"a", 40, 20}}), false, false);
        compose_one(p, "a");
        // Typed after Add and not added again, so 5 lives only in the field. After the return the
        // selection must still read [0, 0, 40, 20] while the field shows 5, which proves that both
        // are kept separately.
        type_into(region_field(p, "x0"), "5");
        click(named<QRadioButton>(p, QStringLiteral("Include image in AI context")));
        type_into(named<QSpinBox>(p, QStringLiteral("Maximum AI input side")), "64");
        // doc-2 has an asset with the same id, so the draft must be kept by document; keeping it
        // by image would make it leak into this selection.
        p.set_state(record({{"a", 40, 20}}, "doc-2"), false, false);
        QVERIFY(p.status_text().contains(QStringLiteral("Retaining 1 context drafts")));
        QVERIFY(selection_line(p).startsWith(QStringLiteral("0/8")));
        p.set_state(record({{"a", 40, 20}}, "doc-1"), false, false);
        QVERIFY(!p.status_text().contains(QStringLiteral("Retaining")));
        QVERIFY(selection_line(p).contains(QStringLiteral("a.png · [0, 0, 40, 20]")));
        QCOMPARE(region_field(p, "x0")->value(), 5);  // the region being edited came back too
        QVERIFY(named<QRadioButton>(p, QStringLiteral("Include image in AI context"))->isChecked());
        QCOMPARE(named<QSpinBox>(p, QStringLiteral("Maximum AI input side"))->value(), 64);
        QCOMPARE(named<QLineEdit>(p, QStringLiteral("AI context target model"))->text(),
                 QStringLiteral("mod"));
        // Confirm needs a chosen participant, so its being enabled shows that the clicked row was
        // restored along with the names.
        QVERIFY(button(p, "Confirm selected AI context")->isEnabled());
    }

    // A draft whose document moved on is in conflict until it is reloaded;
    // reloading makes the read selection confirmable at once.
    void moved_base_needs_reload() {
        const Json clients = Json::array({Json{{"actor", "agent"}, {"client_id", "agent:one"}}});
        // The confirmed item also has a "derivative", which the panel must drop when it sends the
        // selection back: the request checked at the end has only id and region.
        const Json context = Json::parse(
            R"({"modality":"text","target":{"client":"c","model":"m","client_id":"agent:one"},"max_side":512,"items":[{"asset_id":"a","region":[1,2,3,4],"derivative":{"w":2,"h":2}}]})");
        InputPanel p;
        p.resize(420, 1400);
        p.show();
        p.set_state(record({{"a", 40, 20}}, "doc-1", 3, clients, context, 2), false, false);
        QVERIFY(p.status_text().startsWith(QStringLiteral("Ready for MCP to read · text · c / m")));
        // Clearing starts a draft based on revision 3. Without a draft there would be nothing for
        // the next record to conflict with.
        click(button(p, "Clear context"));
        // Only the document revision moves, from 3 to 4, while the context revision stays at 2.
        // That alone must be enough to put the draft in conflict.
        p.set_state(record({{"a", 40, 20}}, "doc-1", 4, clients, context, 2), false, false);
        QVERIFY(p.in_conflict());
        QVERIFY(p.status_text().startsWith(QStringLiteral("Work changed after the context draft")));
        QVERIFY(!button(p, "Confirm selected AI context")->isEnabled());
        click(button(p, "Discard context draft and read latest"));
        QVERIFY(!p.in_conflict());
        // The reloaded selection counts as a draft, not as something already confirmed, and this
        // keeps Confirm available without a further edit.
        QVERIFY(p._dirty);
        QSignalSpy sent(&p, &InputPanel::context_requested);
        click(button(p, "Confirm selected AI context"));
        QCOMPARE(sent.count(), 1);
        const Json request = sent.at(0).at(0).value<Json>();
        // The region from the record is back, so the cleared draft is gone, and the base below is
        // the new revision 4.
        QCOMPARE(request["items"], Json::parse(R"([{"asset_id":"a","region":[1,2,3,4]}])"));
        QCOMPARE(request["edit"]["base_rev"], Json(4));
        QCOMPARE(request["max_side"], Json(512));
    }

    // While the page's outcome is unknown nothing can change and reload waits.
    void uncertain_blocks_everything() {
        InputPanel p;
        p.show();
        // The last argument, false in the other panel tests, marks the outcome as unknown.
        p.set_state(record({{"a", 40, 20}}), false, true);
        for (const char* b :
             {"Import image", "Add / update context", "Discard context draft and read latest"})
            QVERIFY2(!button(p, b)->isEnabled(), b);
        QVERIFY(p.status_text().startsWith(QStringLiteral("Checking context change result")));
    }

    // A preview the shared budget left out is asked for once when its image is selected.
    void skipped_preview_is_requested() {
        InputPanel p;
        p.show();
        QSignalSpy asked(&p, &InputPanel::preview_requested);
        // Image b arrives with an error in its slot instead of data. No request may follow from
        // that alone, because b is not the image being shown.
        p.set_state(record({{"a", 40, 20}, {"b", 30, 30, true}}), false, false);
        QCOMPARE(asked.count(), 0);
        select_asset(p, "b");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("b"));
        // The same record arrives again, still without data for b. The count must stay at one, or
        // each refresh of the state would repeat the request.
        p.set_state(record({{"a", 40, 20}, {"b", 30, 30, true}}), false, false);
        QCOMPARE(asked.count(), 1);
    }
};

// Generates a main() that creates the QApplication and runs the slots. The .moc include after it
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(InputPanelTest)
#include "test_input_panel.moc"
