/*
 * Checks the themes from a loosely typed setting through to a running application. Any value is
 * first normalised to a theme identifier; that identifier selects the colour tokens, palette,
 * style sheet and arrow icons, and applying it puts them on the application together with the
 * font. The early slots only read results, while the apply slot changes the current theme and the
 * application's look, which are shared by the whole process. It therefore expects that no earlier
 * slot has applied a theme.
 */
#include <QtTest>
#include <QtWidgets>

#include "shell/appearance.h"

using namespace talvenor;

class AppearanceTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Identifiers must match exactly: a differently cased name, a value of another type and an
    // invalid QVariant all fall back to "paper" instead of raising an error.
    void normalisation_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("paper") << QVariant("paper") << "paper";
        QTest::newRow("graphite") << QVariant("graphite") << "graphite";
        QTest::newRow("midnight") << QVariant("midnight") << "midnight";
        QTest::newRow("unknown") << QVariant("sepia") << "paper";
        QTest::newRow("case differs") << QVariant("Midnight") << "paper";
        QTest::newRow("number") << QVariant(3) << "paper";
        QTest::newRow("invalid") << QVariant() << "paper";
    }
    void normalisation() {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(normalize_theme(value), expected);
    }

    void tokens_are_complete_copies() {
        for (const QString& id : theme_identifiers()) {
            const ThemeTokens t = theme_tokens(id);
            // The token count is pinned here and again below, so adding or removing a token means
            // changing both.
            QCOMPARE(t.size(), 27);
            for (const QString& name : theme_token_names()) QVERIFY(QColor(t[name]).isValid());
        }
        // Edits one returned set and asks for the theme again. If callers shared a single table,
        // the changed "canvas" and the missing "text" would show up in the second answer.
        ThemeTokens mine = theme_tokens("midnight");
        mine["canvas"] = "#000000";
        mine.remove("text");
        QCOMPARE(theme_tokens("midnight")["canvas"], QString("#0d1323"));
        QCOMPARE(theme_tokens("midnight").size(), 27);
        QCOMPARE(theme_tokens("graphite")["accent"], QString("#80ceba"));
    }

    void palette_groups() {
        const QPalette p = palette("paper");
        QCOMPARE(p.color(QPalette::Active, QPalette::Highlight), QColor("#dcefe7"));
        QCOMPARE(p.color(QPalette::Inactive, QPalette::Base), QColor("#ffffff"));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Text), QColor("#718078"));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Button), QColor("#eef1ed"));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Highlight), QColor("#dcefe7"));
    }

    void stylesheet_fills_every_token() {
        const QString sheet = stylesheet("midnight");
        QVERIFY(!sheet.isEmpty());
        // A leftover '[' counts as an unfilled placeholder, so a Qt attribute selector such as
        // [flat="true"] in the sheet would fail here too.
        QVERIFY(!sheet.contains('['));
        QVERIFY(sheet.contains("url(:/talvenor/appearance/midnight/up-disabled.png)"));
        QVERIFY(sheet.contains("QPushButton#primaryButton { color: #ffffff; background: #5b70c3;"));
        // Later rules must come after earlier ones: the disabled button rule follows the primary
        // one.
        QVERIFY(sheet.indexOf("QPushButton:disabled") >
                sheet.indexOf("QPushButton#primaryButton:hover"));
    }

    void arrow_icons_are_in_resources() {
        register_appearance_resources();
        for (const QString& id : theme_identifiers())
            for (const char* icon : {"up", "down", "up-disabled", "down-disabled"}) {
                QImage img(":/talvenor/appearance/" + id + "/" + QLatin1String(icon) + ".png");
                // A missing resource loads as a null image of size 0 by 0, so this line also
                // catches an icon that was never packed.
                QCOMPARE(img.size(), QSize(18, 12));
                QVERIFY(img.hasAlphaChannel());
                QCOMPARE(img.pixelColor(0, 0).alpha(), 0);
            }
        // Drawn in the theme's text colour: the chevron's middle column is solid near its tip.
        QImage down(":/talvenor/appearance/graphite/down.png");
        // Column 9 is the middle of 18. The up arrow is sampled at row 4 because that mirrors row
        // 7 in a 12-row image: 11 - 7 = 4. QColor::name() leaves alpha out, hence the separate
        // alpha check.
        QColor tip = down.pixelColor(9, 7);
        QCOMPARE(tip.alpha(), 255);
        QCOMPARE(tip.name(), QString("#edf1ef"));
        QImage up(":/talvenor/appearance/graphite/up-disabled.png");
        QCOMPARE(up.pixelColor(9, 4).name(), QString("#7b8982"));
    }

    void apply_and_switch_without_recreating() {
        QCOMPARE(current_theme(), QString("paper"));  // nothing recorded yet
        QWidget root;
        auto* spin = new QSpinBox(&root);
        spin->setEnabled(false);
        // Only the root widget is passed in, yet the palette, style sheet and font are then read
        // from the application. The returned string is the normalised identifier, not the one
        // asked for.
        QCOMPARE(apply_theme(&root, "midnight"), QString("midnight"));
        QCOMPARE(current_theme(), QString("midnight"));
        QCOMPARE(root.property("talvenorTheme").toString(), QString("midnight"));
        QCOMPARE(qApp->palette().color(QPalette::Window), QColor("#12182a"));
        QVERIFY(qApp->styleSheet().contains("midnight/up-disabled.png"));
        QCOMPARE(qApp->font().pixelSize(), 13);
        QCOMPARE(apply_theme(qApp, "nonsense"), QString("paper"));
        QCOMPARE(current_theme(), QString("paper"));
        QVERIFY(qApp->styleSheet().contains("paper/down-disabled.png"));
        QCOMPARE(root.findChild<QSpinBox*>(), spin);  // the same widget lives on
    }

    void font_is_thirteen_pixels_with_system_family_first() {
        const QFont f = interface_font();
        QCOMPARE(f.pixelSize(), 13);
        QCOMPARE(f.weight(), QFont::Normal);
        const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        // The system family is expected at the head of the family list only when the font database
        // lists it; otherwise the font must simply report that family.
        if (QFontDatabase::families().contains(system))
            QCOMPARE(f.families().value(0), system);
        else
            QCOMPARE(f.family(), system);
    }
};

QTEST_MAIN(AppearanceTest)
#include "test_appearance.moc"
