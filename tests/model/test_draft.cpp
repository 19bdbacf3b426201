// The revision-bound draft's transitions, on a toy document whose operations
// append numbers, so every row reads as a short story of what the person and
// the writer did.
#include <QtTest>

#include "model/draft.h"

using namespace talvenor;

namespace {

struct Numbers {
    std::vector<int> values;
    bool operator==(const Numbers&) const = default;
};

// Applies the operations to a copy, so a throw in the middle of a batch leaves the base untouched
// and no partial result gets out. The throw is how this toy document refuses an operation.
Numbers preview(const Numbers& base, const Json& ops) {
    Numbers out = base;
    for (const Json& op : ops) {
        if (op.value("op", std::string()) != "push") throw std::runtime_error("refused");
        out.values.push_back(op.value("v", 0));
    }
    return out;
}

// A missing document reads as "-", which keeps it apart from a document with an empty list.
QString values_text(const std::shared_ptr<const Numbers>& d) {
    if (!d) return QStringLiteral("-");
    QStringList parts;
    for (int v : d->values) parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

// The "extra" member is there to be dropped when the context is reduced.
Json context_for(int rev, const char* doc = "d1") {
    return Json{{"sid", "s1"}, {"doc", doc}, {"base_rev", rev}, {"extra", true}};
}

// Plays a story against one draft. "last" keeps the result of the latest step that returns one and
// starts as true, so a story without such a step expects true. Appended values count up from 10,
// which keeps them apart from the small revision numbers in the working text.
struct Story {
    Draft<Numbers> draft;
    bool held = false;
    bool last = true;
    int next_value = 10;
    // The 4 is the greatest number of operations the draft may hold, and "toy_ops" is the member
    // under which they appear in the payload.
    explicit Story(bool against_base)
        : draft(DraftRules{"toy_ops", 4, against_base, true, true, QStringLiteral("invalid"),
                           QStringLiteral("refused")},
                preview) {
        // The callback holds a pointer to this Story, so the object must stay where it was built
        // and must not be copied or moved.
        draft.set_held_inputs([this] { return held; });
    }

    void run(const QString& step) {
        const QStringList w = step.split(QLatin1Char(' '));
        const QString verb = w.front();
        if (verb == "state" || verb == "state-ro" || verb == "other-doc") {
            const int rev = w.value(1).toInt();
            // The document's only value is its revision number. A working text of "2,10" therefore
            // shows at once that the draft stands on revision 2 with one appended operation.
            auto doc = std::make_shared<const Numbers>(Numbers{{rev}});
            // An optional third word is the snapshot key: "state 1 k2" delivers revision 1 again
            // under another key.
            const auto key = w.size() > 2 ? std::optional<QString>(w[2]) : std::nullopt;
            draft.receive(doc, context_for(rev, verb == "other-doc" ? "d2" : "d1"),
                          verb != "state-ro", key);
        } else if (verb == "append") {
            last = draft.append(Json{{"op", "push"}, {"v", next_value++}});
        } else if (verb == "append-many") {
            Json ops = Json::array();
            for (int i = 0; i < w.value(1).toInt(); ++i)
                ops.push_back(Json{{"op", "push"}, {"v", next_value++}});
            last = draft.append(ops);
        } else if (verb == "bad") {
            last = draft.append(Json{{"op", "nonsense"}});
        } else if (verb == "gesture") {
            draft.start_gesture();
        } else if (verb == "release") {
            // Set before the final append, because a state that arrived during the gesture has put
            // the draft in conflict. The row "a gesture that adds keeps its conflict" expects this
            // one append to be accepted even so.
            draft.set_finishing_gesture(true);
            if (w.value(1) == "append")
                last = draft.append(Json{{"op", "push"}, {"v", next_value++}});
            // finish_gesture() returns true when the latest state should now be taken over. That
            // is how a gesture without an operation ends on revision 2 in the rows below.
            if (draft.finish_gesture()) draft.adopt_latest();
        } else if (verb == "submit") {
            last = draft.submit("req-1").has_value();
        } else if (verb == "ack") {
            last = draft.complete(QStringLiteral("req-1")).ours;
        } else if (verb == "ack-stale") {
            // The steps submit only as "req-1", so this answer belongs to no outstanding request.
            last = draft.complete(QStringLiteral("req-0")).ours;
        } else if (verb == "fail") {
            draft.mark_error(LocalizedText::plain(QStringLiteral("definite")), false);
        } else if (verb == "unknown") {
            // The second argument marks the outcome as unknown. The draft then stays pending,
            // unlike after the definite failure above, where it can be edited again.
            draft.mark_error(LocalizedText::plain(QStringLiteral("unknown")), true);
        } else if (verb == "discard") {
            last = draft.discard(false);
        } else if (verb == "force") {
            last = draft.discard(true);
        } else if (verb == "rebase") {
            last = draft.rebase([](const Numbers&) { return true; });
        } else if (verb == "rebase-misses") {
            last = draft.rebase([](const Numbers&) { return false; });
        } else if (verb == "hold") {
            held = true;
        } else if (verb == "unhold") {
            held = false;
        } else if (verb == "busy") {
            draft.set_busy(true);
        } else {
            // QFAIL returns from run() only. The remaining steps of the story still run, but the
            // test is already marked as failed.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

    // The names come out in this fixed order and are compared as one string, so the rows must list
    // them in the same order, and a flag left out of a row is asserted to be off.
    QString flags() const {
        QStringList f;
        if (draft.can_edit()) f << "edit";
        if (draft.has_draft()) f << "draft";
        if (draft.can_submit()) f << "submit";
        if (draft.pending()) f << "pending";
        if (draft.uncertain()) f << "uncertain";
        if (draft.conflicted()) f << "conflicted";
        if (draft.error()) f << "error";
        return f.join(QLatin1Char(' '));
    }
};

}  // namespace

class DraftTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void transitions_data();
    void transitions();
    void payload_is_bound_to_the_base();
    void context_is_reduced_to_its_binding_members();
};

void DraftTest::transitions_data() {
    QTest::addColumn<bool>("against_base");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("last");
    QTest::addColumn<QString>("working");
    QTest::addColumn<int>("base_rev");
    QTest::addColumn<QString>("flags");

    QTest::newRow("a state is adopted") << false << "state 1" << true << "1" << 1 << "edit";
    QTest::newRow("a read-only state takes no edits")
        << false << "state-ro 1|append" << false << "1" << 1 << "";
    QTest::newRow("appending previews on the working copy")
        << false << "state 1|append|append" << true << "1,10,11" << 1 << "edit draft submit";
    // Three operations plus two would make five against a limit of four. The second batch is
    // refused as a whole, so neither of its values shows in the working text.
    QTest::newRow("the limit keeps the draft and says why")
        << false << "state 1|append-many 3|append-many 2" << false << "1,10,11,12" << 1
        << "edit draft submit error";
    QTest::newRow("the limit admits exactly its count")
        << false << "state 1|append-many 4" << true << "1,10,11,12,13" << 1 << "edit draft submit";
    QTest::newRow("a refused operation keeps the draft")
        << false << "state 1|append|bad" << false << "1,10" << 1 << "edit draft submit error";
    QTest::newRow("submit locks until the answer")
        << false << "state 1|append|submit" << true << "1,10" << 1 << "draft pending";
    // The operation is no longer a draft, yet "1,10" stays on show until the writer's new state
    // arrives. Falling back to "1" would make the accepted change vanish for a moment.
    QTest::newRow("an answer before its state keeps the working document")
        << false << "state 1|append|submit|ack" << true << "1,10" << 1 << "edit";
    QTest::newRow("an answer after its state shows the latest")
        << false << "state 1|append|submit|state 2|ack" << true << "2" << 2 << "edit";
    QTest::newRow("a stale answer is not ours")
        << false << "state 1|append|submit|ack-stale" << false << "1,10" << 1 << "draft pending";
    QTest::newRow("a definite failure keeps the draft editable")
        << false << "state 1|append|submit|fail" << true << "1,10" << 1
        << "edit draft submit error";
    // Neither the plain discard nor the append may succeed, since the writer may already have made
    // the change. Only the forced discard in the next row gets out of this.
    QTest::newRow("an unknown outcome locks everything")
        << false << "state 1|append|submit|unknown|discard|append" << false << "1,10" << 1
        << "draft pending uncertain error";
    QTest::newRow("a forced discard ends even an unknown outcome")
        << false << "state 1|append|submit|unknown|force" << true << "1" << 1 << "edit";
    QTest::newRow("discard returns to the latest")
        << false << "state 1|append|state 2|discard" << true << "2" << 2 << "edit";
    QTest::newRow("a busy page refuses discard")
        << false << "state 1|append|busy|discard" << false << "1,10" << 1 << "draft";
    // The revision is still 1, but without the against_base rule the arrival of any state is
    // enough for a conflict.
    QTest::newRow("any new state conflicts a draft")
        << false << "state 1|append|state 1 k2" << true << "1,10" << 1 << "draft conflicted";
    // The same state under the same key is no change of the base, so the draft stays editable. The
    // next row changes only the key, and that alone makes the conflict.
    QTest::newRow("against its base, only the base's change conflicts")
        << true << "state 1 k1|append|state 1 k1" << true << "1,10" << 1 << "edit draft submit";
    QTest::newRow("against its base, a new snapshot key conflicts")
        << true << "state 1 k1|append|state 1 k2" << true << "1,10" << 1 << "draft conflicted";
    // No operation was appended here. Input that is merely held already protects the document on
    // show, so revision 2 does not replace it.
    QTest::newRow("held inputs are a draft")
        << false << "state 1|hold|state 2" << true << "1" << 1 << "draft conflicted";
    QTest::newRow("held inputs block submit")
        << false << "state 1|append|hold" << true << "1,10" << 1 << "edit draft";
    // The operations are replayed on the latest document: the push of 10 moves from "1" to "2" and
    // gives "2,10", now bound to revision 2.
    QTest::newRow("rebase moves the draft onto the latest")
        << false << "state 1|append|state 2|rebase" << true << "2,10" << 2 << "edit draft submit";
    // The check given to rebase() returned false, so the draft keeps its old base and operations,
    // and an error is set for the person to see.
    QTest::newRow("rebase refuses when the targets are gone")
        << false << "state 1|append|state 2|rebase-misses" << false << "1,10" << 1
        << "draft conflicted error";
    QTest::newRow("rebase refuses another document") << false << "state 1|append|other-doc 2|rebase"
                                                     << false << "1,10" << 1 << "draft conflicted";
    QTest::newRow("rebase needs an editable latest") << false << "state 1|append|state-ro 2|rebase"
                                                     << false << "1,10" << 1 << "draft conflicted";
    QTest::newRow("a gesture holds the draft against a new state")
        << false << "state 1|gesture|state 2" << true << "1" << 1 << "draft conflicted";
    QTest::newRow("a gesture that adds nothing resolves its own conflict")
        << false << "state 1|gesture|state 2|release" << true << "2" << 2 << "edit";
    QTest::newRow("a gesture that adds keeps its conflict")
        << false << "state 1|gesture|state 2|release append" << true << "1,10" << 1
        << "draft conflicted";
}

void DraftTest::transitions() {
    QFETCH(bool, against_base);
    QFETCH(QString, steps);
    Story story(against_base);
    for (const QString& step : steps.split(QLatin1Char('|'))) story.run(step);
    QTEST(story.last, "last");
    QTEST(values_text(story.draft.working()), "working");
    // The -1 makes a context without a base_rev show up as a wrong number. Each story starts by
    // delivering a state, so there is a context to read.
    QTEST(story.draft.context().value("base_rev", -1), "base_rev");
    QTEST(story.flags(), "flags");
}

void DraftTest::payload_is_bound_to_the_base() {
    Story story(false);
    story.run("state 3");
    story.run("append");
    const std::optional<Json> payload = story.draft.submit("rid");
    QVERIFY(payload);
    // The document value 3 stays out of the payload. It carries just the operations, the three
    // binding members of the base's context and the request id, and "extra" must be gone.
    const Json expected{
        {"toy_ops", Json::array({Json{{"op", "push"}, {"v", 10}}})},
        {"edit", {{"sid", "s1"}, {"doc", "d1"}, {"base_rev", 3}, {"request_id", "rid"}}}};
    // Compared as text so that a failure prints both payloads in full.
    QCOMPARE(QString::fromStdString(payload->dump()), QString::fromStdString(expected.dump()));
    // A second submit while the first is outstanding sends nothing.
    QVERIFY(!story.draft.submit("rid-2"));
}

void DraftTest::context_is_reduced_to_its_binding_members() {
    QCOMPARE(reduce_edit_context(context_for(4)),
             (Json{{"sid", "s1"}, {"doc", "d1"}, {"base_rev", 4}}));
    // A context that lacks a binding member, here base_rev, reduces to null instead of a partial
    // object, and so does a value that is not an object.
    QVERIFY(reduce_edit_context(Json{{"sid", "s1"}, {"doc", "d1"}}).is_null());
    QVERIFY(reduce_edit_context(Json::array()).is_null());
}

QTEST_GUILESS_MAIN(DraftTest)
#include "test_draft.moc"
