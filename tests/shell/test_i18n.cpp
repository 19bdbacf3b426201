/*
 * Checks that Korean source texts act as keys into an English catalogue and that text already on
 * show can follow a language switch. A message keeps the text rendered when it was made as well as
 * what is needed to render it again, so the two can differ after a switch. Listeners are told
 * about a switch, and bound widgets are refreshed by retranslating their root. The language and
 * the listener list are shared by the whole process, so slots start from Korean and remove the
 * listeners they leave alive.
 */
#include <QtTest>
#include <QtWidgets>
#include <system_error>

#include "base/json.h"
#include "shell/i18n.h"
#include "shell/i18n_widgets.h"

using namespace talvenor;

class I18nTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Qt Test runs this before each slot and each data row, so a slot that ends in English does
    // not affect the next one.
    void init() { set_language("ko"); }

    void catalogue_matches_shipped_pairs() {
        // The shipped pairs file beside the sources is the reference text.
        QFile f(qEnvironmentVariable("TALVENOR_SOURCE_DIR") + "/src/shell/catalogue.json");
        // Needs TALVENOR_SOURCE_DIR in the environment. Without it the path starts at "/src" and
        // the file is not expected to open.
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Json rows = parse_json(f.readAll());
        // The same number is expected of the file and the built-in catalogue, so adding a pair
        // means updating both lines. Together with the loop below, this rules out extra built-in
        // entries as well as missing ones.
        QCOMPARE(int(rows.size()), 708);
        QCOMPARE(catalogue_size(), 708);
        for (const Json& row : rows) {
            const QString ko = to_qstring(row.at("ko"));
            QCOMPARE(english_text(ko).value_or("<missing>"), to_qstring(row.at("en")));
        }
    }

    void rendering_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("withValues");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ko plain key") << "ko"
                                      << "새로고침" << false << "새로고침";
        QTest::newRow("en plain key") << "en"
                                      << "새로고침" << false << "Refresh";
        // Without values the braces stay as they are, even in the translated text.
        QTest::newRow("no values keeps braces") << "en"
                                                << "문서 {count}개" << false << "{count} documents";
        QTest::newRow("values filled en") << "en"
                                          << "문서 {count}개" << true << "3 documents";
        QTest::newRow("values filled ko") << "ko"
                                          << "문서 {count}개" << true << "문서 3개";
        QTest::newRow("non key unchanged") << "en"
                                           << "scene.png" << false << "scene.png";
        // Text outside the catalogue is not translated, but its placeholders are still filled in.
        QTest::newRow("non key filled") << "en"
                                        << "x {count} y" << true << "x 3 y";
    }
    void rendering() {
        QFETCH(QString, lang);
        QFETCH(QString, source);
        QFETCH(bool, withValues);
        QFETCH(QString, expected);
        set_language(lang);
        // The namespace is spelled out because a plain tr() inside a QObject class would find
        // QObject::tr() first.
        const auto m = withValues ? talvenor::tr(source, {{"count", 3}}) : talvenor::tr(source);
        QCOMPARE(m.text(), expected);
        QCOMPARE(render_message(m), expected);
    }

    void one_decimal_format() {
        set_language("en");
        // Positional values fill {value0}, {value1} and so on in order. The adjacent literals form
        // one key that has to match the catalogue exactly, line breaks included. 12.25 * 2 gives
        // 24.5.
        const auto m = talvenor::tr_values(
            "Gravelin {value0} 제작 엔진을 설치합니다.\n다운로드: {value1:.1f} MiB\n출처: "
            "{value2}\n\n파일 해시를 확인한 뒤 "
            "사용자 앱 데이터 폴더에 설치합니다.",
            {"1.2.0", 12.25 * 2, "file:///x"});
        QVERIFY2(m.text().contains("Download: 24.5 MiB"), qPrintable(m.text()));
        // An integer must also follow the one-decimal format, so 3 is shown as 3.0.
        const auto whole = talvenor::tr_values(
            "Gravelin {value0} 제작 엔진을 설치합니다.\n다운로드: {value1:.1f} MiB\n출처: "
            "{value2}\n\n파일 해시를 확인한 뒤 "
            "사용자 앱 데이터 폴더에 설치합니다.",
            {"1", 3, "s"});
        QVERIFY2(whole.text().contains("Download: 3.0 MiB"), qPrintable(whole.text()));
    }

    void held_message_rerenders_after_switch() {
        // Only the first part is a key. The appended string is kept literally, so its Korean word
        // survives the switch to English.
        const LocalizedText held = talvenor::tr("화면 설정은 적용했지만 저장하지 못했습니다.") +
                                   QString(" disk full (한글)");
        QCOMPARE(held.text(),
                 QString("화면 설정은 적용했지만 저장하지 못했습니다. disk full (한글)"));
        set_language("en");
        QCOMPARE(
            render_message(held),
            QString("Appearance settings were applied but could not be saved. disk full (한글)"));
        // The value made earlier still carries its original rendering.
        QCOMPARE(held.text(),
                 QString("화면 설정은 적용했지만 저장하지 못했습니다. disk full (한글)"));
    }

    void composites_flatten_and_nest_values() {
        const LocalizedText inner = talvenor::tr("닫기");
        const LocalizedText a = QString("[") + inner;
        const LocalizedText b = a + (QString("]") + talvenor::tr("새로고침"));
        // Joining two composites gives one flat list: "[", the close text, "]" and the refresh
        // text, rather than two nested groups.
        QCOMPARE(int(b.parts().size()), 4);
        // The value is itself a message made while Korean is current. It must be rendered again
        // with the outer text and not be frozen as a Korean string.
        const LocalizedText withMessageValue =
            talvenor::tr("엔진 설치에 실패했습니다. {detail}", {{"detail", talvenor::tr("닫기")}});
        set_language("en");
        QCOMPARE(render_message(b), QString("[Close]Refresh"));
        QCOMPARE(render_message(withMessageValue), QString("Engine installation failed. Close"));
        QCOMPARE(render_message(QString("raw")), QString("raw"));
        QCOMPARE(render_message(LocalizedText()), QString());
    }

    void set_language_rules() {
        int calls = 0;
        auto unsub = subscribe_language([&](const QString&) { ++calls; });
        set_language("ko");  // already current: nobody is told
        QCOMPARE(calls, 0);
        set_language("en");
        QCOMPARE(calls, 1);
        // A rejected language throws and leaves the current one in place. The match is
        // case-sensitive, so "EN" is refused although "en" is known.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, set_language("ja"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, set_language("EN"));
        QCOMPARE(get_language(), QString("en"));
        unsub();
        unsub();  // harmless
        set_language("ko");
        // The count is still 1 after a real switch back to Korean, which shows that the listener
        // was removed.
        QCOMPARE(calls, 1);
    }

    void dead_listeners_are_dropped() {
        int live = 0;
        // Taken as a baseline because the process may already hold other listeners.
        const int before = language_listener_count();
        auto* owner = new QObject;
        subscribe_language([&](const QString&) { QFAIL("destroyed owner must not be called"); },
                           owner);
        // Throwing ListenerGone is how a listener asks to be dropped; set_language() does not pass
        // this exception on to its caller.
        subscribe_language([&](const QString&) { throw ListenerGone(); });
        auto unsub = subscribe_language([&](const QString&) { ++live; });
        delete owner;
        set_language("en");
        QCOMPARE(live, 1);
        // Three listeners were added. The one with the deleted owner and the one that threw are
        // gone, so one more than before remains.
        QCOMPARE(language_listener_count(), before + 1);
        // The listener refers to a local variable, so it has to be removed before the slot ends.
        unsub();
    }

    // Any other failure of a listener propagates and keeps the listener: a
    // panel that hit one transient error still follows the next switch.
    void failing_listeners_stay_subscribed_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("runtime error") << 0;
        QTest::newRow("system error") << 1;
        QTest::newRow("invalid value") << 2;
    }
    void failing_listeners_stay_subscribed() {
        QFETCH(int, kind);
        set_language("ko");
        int calls = 0;
        auto unsub = subscribe_language([&](const QString&) {
            // Fails on the first call only, so the second switch can show that the listener is
            // still subscribed.
            if (++calls > 1) return;
            if (kind == 0) throw std::runtime_error("writer went away");
            if (kind == 1) throw std::system_error(EIO, std::generic_category(), "read");
            throw std::invalid_argument("bad value");
        });
        const int before = language_listener_count();
        QVERIFY_THROWS_EXCEPTION(std::exception, set_language("en"));
        // The switch holds even though a listener threw while being told about it.
        QCOMPARE(get_language(), QString("en"));
        QCOMPARE(language_listener_count(), before);
        set_language("ko");
        QCOMPARE(calls, 2);
        unsub();
    }

    void bound_widgets_switch_in_place() {
        QWidget root;
        // bind_text() returns the widget it was given, so creating and binding fit in one
        // expression.
        auto* label = bind_text(new QLabel(&root), "새로고침");
        auto* edit = new QLineEdit(&root);
        bind_text(edit, "예: 탈베, tlvn", kSetPlaceholderText);
        // A second binding on the same widget, for another setter, must not replace the first;
        // both are checked after the switch.
        bind_text(edit, "닫기", kSetToolTip);
        // Set directly and not through a binding, so retranslating must leave the user's input
        // alone.
        edit->setText("사용자 입력");
        bind_text(&root, "탈베노르", kSetWindowTitle);
        // The value is stored with the binding, so the English text can be filled with 2 without
        // being passed again.
        auto* counted = bind_text(new QLabel(&root), "문서 {count}개", kSetText, {{"count", 2}});
        QCOMPARE(label->property("_talvenor_i18n_setText").toString(), QString("새로고침"));
        set_language("en");
        // One call on the root covers its own window title and the bindings of its children.
        retranslate(&root);
        QCOMPARE(label->text(), QString("Refresh"));
        QCOMPARE(edit->placeholderText(), english_text("예: 탈베, tlvn").value());
        QCOMPARE(edit->toolTip(), QString("Close"));
        QCOMPARE(edit->text(), QString("사용자 입력"));
        QCOMPARE(root.windowTitle(), QString("Talvenor"));
        QCOMPARE(counted->text(), QString("2 documents"));
        const int objects = bound_object_count();
        delete label;
        // Deleting a widget must also drop its entry from the bindings, so that the later
        // retranslate does not touch a destroyed object.
        QCOMPARE(bound_object_count(), objects - 1);
        set_language("ko");
        retranslate(&root);  // a destroyed child is simply gone
        QCOMPARE(root.windowTitle(), QString("탈베노르"));
    }
};

QTEST_MAIN(I18nTest)
#include "test_i18n.moc"
