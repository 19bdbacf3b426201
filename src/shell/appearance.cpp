/*
 * Turns a theme identifier into colours and a font and applies them to the running application.
 * One colour table feeds a map per theme, built on first use; palettes are derived from those maps
 * through a second table that ties Qt roles to token names. Identifiers pass through
 * normalize_theme before any lookup. The chosen theme is kept as a property on the application
 * object, which apply_theme writes and current_theme reads, so no global variable holds it.
 */
#include "shell/appearance.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>
#include <stdexcept>

namespace talvenor {

namespace {

struct TokenRow {
    const char* name;
    const char* paper;
    const char* graphite;
    const char* midnight;
};

// Row order is the order theme_token_names returns. Every row needs a colour for all three themes,
// and a token renamed here must be renamed in kRoles too: a lookup of an unknown name gives an
// empty string and so an invalid QColor.
const TokenRow kTokens[] = {
    {"window", "#f4f5f3", "#1b1f24", "#12182a"},
    {"surface", "#ffffff", "#242a30", "#1a2339"},
    {"surface_alt", "#f7f8f6", "#292f36", "#202b43"},
    {"surface_hover", "#edf2ee", "#323d42", "#2a3756"},
    {"input", "#ffffff", "#1d2329", "#141d31"},
    {"canvas", "#e2e5e1", "#151a1e", "#0d1323"},
    {"text", "#24322e", "#edf1ef", "#edf1ff"},
    {"muted", "#64716b", "#a5b1aa", "#a9b7d5"},
    {"disabled", "#718078", "#7b8982", "#7988a6"},
    {"border", "#dce2dc", "#39433e", "#33415e"},
    {"border_strong", "#bac6be", "#56665b", "#56698d"},
    {"accent", "#237567", "#80ceba", "#adbeff"},
    {"primary", "#236f61", "#387f70", "#5b70c3"},
    {"primary_hover", "#185a4e", "#31715f", "#5267b5"},
    {"primary_text", "#ffffff", "#ffffff", "#ffffff"},
    {"selection", "#dcefe7", "#304e44", "#2e3f70"},
    {"selection_text", "#164d3d", "#d8f7e9", "#e7edff"},
    {"selection_outline", "#1f8066", "#8addbf", "#b5c5ff"},
    {"disabled_bg", "#eef1ed", "#272e2b", "#202a40"},
    {"warning_bg", "#fff5db", "#3d3422", "#3c3428"},
    {"warning_text", "#775316", "#edcf8b", "#efcf91"},
    {"warning_border", "#ead6a5", "#786339", "#7f6941"},
    {"error_bg", "#fff0ed", "#412c2a", "#402b39"},
    {"error_text", "#a13e30", "#ffb7aa", "#ffb5c7"},
    {"error_border", "#ecc2b8", "#82514a", "#815169"},
    {"success", "#28765e", "#8dd6b5", "#8bd7c7"},
    {"shadow", "#d2d9d2", "#111613", "#0a1020"},
};

// The maps are built once, on the first call, and shared afterwards. The id must be one of the
// three keys filled in here, because the lookup result is dereferenced directly; pass a normalised
// identifier.
const ThemeTokens& shared_tokens(const QString& id) {
    static const QMap<QString, ThemeTokens> all = [] {
        QMap<QString, ThemeTokens> m;
        for (const TokenRow& r : kTokens) {
            m[QStringLiteral("paper")][QLatin1String(r.name)] = QLatin1String(r.paper);
            m[QStringLiteral("graphite")][QLatin1String(r.name)] = QLatin1String(r.graphite);
            m[QStringLiteral("midnight")][QLatin1String(r.name)] = QLatin1String(r.midnight);
        }
        return m;
    }();
    return *all.constFind(id);
}

struct RoleRow {
    QPalette::ColorRole role;
    const char* token;
};

const RoleRow kRoles[] = {
    {QPalette::Window, "window"},
    {QPalette::WindowText, "text"},
    {QPalette::Base, "input"},
    {QPalette::AlternateBase, "surface_alt"},
    {QPalette::Text, "text"},
    {QPalette::Button, "surface"},
    {QPalette::ButtonText, "text"},
    {QPalette::BrightText, "primary_text"},
    {QPalette::ToolTipBase, "surface"},
    {QPalette::ToolTipText, "text"},
    {QPalette::Highlight, "selection"},
    {QPalette::HighlightedText, "selection_text"},
    {QPalette::PlaceholderText, "muted"},
    {QPalette::Link, "accent"},
    {QPalette::LinkVisited, "accent"},
    {QPalette::Light, "surface_alt"},
    {QPalette::Midlight, "border"},
    {QPalette::Mid, "border_strong"},
    {QPalette::Dark, "shadow"},
    {QPalette::Shadow, "shadow"},
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    {QPalette::Accent, "accent"},
#endif
};

}  // namespace

const QStringList& theme_token_names() {
    static const QStringList names = [] {
        QStringList n;
        for (const TokenRow& r : kTokens) n << QLatin1String(r.name);
        return n;
    }();
    return names;
}

ThemeTokens theme_tokens(const QVariant& theme) {
    ThemeTokens copy = shared_tokens(normalize_theme(theme));
    // QMap shares its data implicitly; detaching gives the caller separate storage straight away
    // instead of at its first write.
    copy.detach();
    return copy;
}

// Every role is first set alike in all three colour groups, then the Disabled group is partly
// overwritten, so the later loops must stay after the first. In "paper", for instance, disabled
// button text ends up as #718078 on #eef1ed instead of #24322e on #ffffff.
QPalette palette(const QVariant& theme) {
    const ThemeTokens t = theme_tokens(theme);
    QPalette p;
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (const RoleRow& r : kRoles) p.setColor(g, r.role, QColor(t[QLatin1String(r.token)]));
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, QColor(t[QStringLiteral("disabled")]));
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button})
        p.setColor(QPalette::Disabled, role, QColor(t[QStringLiteral("disabled_bg")]));
    return p;
}

// Starts from the system's general font and adds fallback families in order of preference, keeping
// only installed ones. The system family comes first and is not repeated if it is also in the
// list, as may happen with Segoe UI. If no candidate is installed, the system font keeps its own
// family.
QFont interface_font() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QStringList available = QFontDatabase::families();
    QStringList families;
    const QStringList candidates{font.family(),
                                 QStringLiteral("SF Pro Text"),
                                 QStringLiteral("Helvetica Neue"),
                                 QStringLiteral("Segoe UI"),
                                 QStringLiteral("Inter"),
                                 QStringLiteral("Noto Sans"),
                                 QStringLiteral("Noto Sans KR")};
    for (const QString& c : candidates)
        if (available.contains(c) && !families.contains(c)) families << c;
    if (!families.isEmpty()) font.setFamilies(families);
    // A pixel size replaces the point size that came with the system font, so text is the same
    // height whatever size the system font had.
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QString current_theme() {
    // Lets callers ask for the theme before an application object exists.
    if (!QCoreApplication::instance()) return QStringLiteral("paper");
    return normalize_theme(QCoreApplication::instance()->property("talvenorTheme"));
}

QString apply_theme(QObject* target, const QVariant& theme) {
    const QString id = normalize_theme(theme);
    // The cast also fails for a plain QCoreApplication, which has no widget style or palette. The
    // check comes before any change, so a throw leaves the previous theme in place.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) throw std::runtime_error("Create QApplication before applying a native theme");
    // Done before the style sheet is set, so that icon resources are already registered when Qt
    // processes the sheet.
    register_appearance_resources();
    // Recorded before the palette changes so palette-change handlers read the new tokens.
    app->setProperty("talvenorTheme", id);
    QApplication::setPalette(palette(id));
    QApplication::setFont(interface_font());
    app->setStyleSheet(stylesheet(id));
    // A null target, or the application itself, fails the cast and skips this step; the theme has
    // been applied application-wide by then. A widget gets its own copy of the property and a
    // repaint request.
    if (auto* w = qobject_cast<QWidget*>(target)) {
        w->setProperty("talvenorTheme", id);
        w->update();
    }
    return id;
}

}  // namespace talvenor
