/*
 * Turns the argument list into a ParseOutcome and later carries language and theme changes into
 * the preferences file. One option table feeds both the parser and the help text, and
 * parse_command_line() answers with help, a refusal or launch options, leaving printing and
 * exiting to its caller. AppearanceKeeper applies a change first and saves it second, building
 * each new record from the last one saved or loaded. set_application_identity() has to run before
 * a default PreferenceStore is made, because the configuration folder depends on the names it
 * sets.
 */
#include "shell/startup.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "shell/appearance.h"

namespace talvenor {

namespace {

// One option the command line accepts: its name, the value name shown in help
// and its help text.
struct AcceptedOption {
    const char* name;
    const char* valueName;
    const char* help;  // empty: no help text; nullptr: hidden
};

// Help lists the options in this order. The help strings double as catalogue keys, so an edited
// Korean text needs the same edit in the catalogue to keep its English form. usage_text() spells
// the options out separately and has to be kept in step.
const AcceptedOption kAcceptedOptions[] = {
    {"session", "session", "첫 탭에서 열 네이티브 세션 파일 (--project와 함께 쓸 수 없음)"},
    {"project", "project",
     "첫 탭에서 열 프로젝트 폴더 또는 저장한 번들 폴더 (--session과 함께 쓸 수 없음)"},
    {"engine", "engine", "검증된 Gravelin 실행 파일 경로"},
    {"ffmpeg", "ffmpeg", "External FFmpeg encoder for local MP4 export"},
    {"verify-package", "verify_package", nullptr},
    {"language", "{ko,en}", "UI language override for this launch"},
    {"theme", "{paper,graphite,midnight}", "Theme override for this launch"},
    {"preferences-file", "preferences_file", nullptr},
};

void configure(QCommandLineParser& parser) {
    parser.setApplicationDescription(program_description());
    // Reads "-theme paper" like "--theme paper" instead of as a run of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    for (const AcceptedOption& o : kAcceptedOptions) {
        // A non-empty value name is what makes the parser demand a value after the option.
        QCommandLineOption opt(QString::fromLatin1(o.name),
                               o.help ? QString::fromUtf8(o.help) : QString(),
                               QString::fromLatin1(o.valueName));
        if (!o.help) opt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(opt);
    }
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Additional projects or bundles to open as tabs"),
                                 QStringLiteral("[paths ...]"));
}

// A help text in the language asked for; texts written in English stay as they are.
QString help_text(const QString& source, bool english) {
    // A source that is not in the catalogue falls through and is shown as written.
    if (english)
        if (const auto translated = english_text(source)) return *translated;
    return source;
}

// Help without line wrapping; hidden options are left out.
QString help_body(bool english) {
    QString out =
        help_text(program_description(), english) + QStringLiteral("\n\npositional arguments:\n");
    out += QStringLiteral(
        "  paths                 Additional projects or bundles to open as tabs\n\noptions:\n");
    out += QStringLiteral("  -h, --help            Show this help and exit\n");
    for (const AcceptedOption& o : kAcceptedOptions) {
        if (!o.help) continue;
        QString head = QStringLiteral("  --%1 %2")
                           .arg(QLatin1String(o.name), QString::fromLatin1(o.valueName).toUpper());
        // Choice lists keep their case because they are typed literally: "--language {ko,en}" but
        // "--session SESSION".
        if (QLatin1String(o.valueName).startsWith(QLatin1Char('{')))
            head =
                QStringLiteral("  --%1 %2").arg(QLatin1String(o.name), QLatin1String(o.valueName));
        out += head;
        // Help starts at column 24: "  --engine ENGINE" has 17 characters and gets 7 spaces. The
        // theme line has 35, so the minimum of 2 applies.
        if (*o.help)
            out += QString(qMax(2, 24 - int(head.size())), QLatin1Char(' ')) +
                   help_text(QString::fromUtf8(o.help), english);
        out += QLatin1Char('\n');
    }
    return out;
}

QString program_name(const QStringList& arguments) {
    // "/usr/bin/talvenor" gives "talvenor".
    return arguments.isEmpty() ? QStringLiteral("talvenor")
                               : arguments.first().section(QLatin1Char('/'), -1);
}

ParseOutcome refused(const QString& name, const QString& reason) {
    ParseOutcome out;
    // options stays unset, which tells the caller not to launch.
    out.exit_code = kUsageExitCode;
    out.error = usage_text().replace(QStringLiteral("%PROGRAM%"), name) + name +
                QStringLiteral(": error: ") + reason + QLatin1Char('\n');
    return out;
}

}  // namespace

QString program_description() {
    return QStringLiteral("Talvenor 독립 앱 — 브라우저와 웹뷰 없이 로컬 제작 작업");
}

QString usage_text() {
    return QStringLiteral(
        "usage: %PROGRAM% [-h] [--session SESSION | --project PROJECT] [--engine ENGINE] [--ffmpeg "
        "FFMPEG]\n"
        "       [--language {ko,en}] [--theme {paper,graphite,midnight}] [paths ...]\n");
}

ParseOutcome parse_command_line(const QStringList& arguments) {
    const QString name = program_name(arguments);
    QCommandLineParser parser;
    configure(parser);
    // parse() only reports errors, whereas process() would print them and end the process.
    if (!parser.parse(arguments)) return refused(name, parser.errorText());
    // Help comes before the checks on conflicts and choices, so "--help --language fr" still
    // prints help, in Korean, as only "en" selects English.
    if (parser.isSet(QStringLiteral("help"))) {
        // Help is read before any window, so it follows --language when given.
        const QString language = parser.isSet(QStringLiteral("language"))
                                     ? parser.value(QStringLiteral("language"))
                                     : get_language();
        ParseOutcome out;
        out.output = usage_text().replace(QStringLiteral("%PROGRAM%"), name) + QLatin1Char('\n') +
                     help_body(language == QLatin1String("en"));
        return out;
    }
    if (parser.isSet(QStringLiteral("session")) && parser.isSet(QStringLiteral("project")))
        return refused(name,
                       QStringLiteral("argument --project: not allowed with argument --session"));

    LaunchOptions opts;
    // Keeps "not given" apart from "given but empty": "--engine=" yields an empty string, not
    // nullopt.
    auto take = [&](const char* key) -> std::optional<QString> {
        const QString k = QString::fromLatin1(key);
        if (!parser.isSet(k)) return std::nullopt;
        return parser.value(k);  // a repeated option: its last occurrence wins
    };
    opts.session = take("session");
    opts.project = take("project");
    opts.engine = take("engine");
    opts.ffmpeg = take("ffmpeg");
    opts.verify_package = take("verify-package");
    opts.language = take("language");
    opts.theme = take("theme");
    opts.preferences_file = take("preferences-file");
    opts.paths = parser.positionalArguments();
    // The choices in the message are written out by hand, so a newly supported language has to be
    // added there too.
    if (opts.language && !supported_languages().contains(*opts.language))
        return refused(
            name,
            QStringLiteral("argument --language: invalid choice: '%1' (choose from 'ko', 'en')")
                .arg(*opts.language));
    if (opts.theme && !theme_identifiers().contains(*opts.theme))
        return refused(
            name, QStringLiteral("argument --theme: invalid choice: '%1' (choose from 'paper', "
                                 "'graphite', 'midnight')")
                      .arg(*opts.theme));
    ParseOutcome out;
    out.options = std::move(opts);
    return out;
}

AppearanceKeeper::AppearanceKeeper(PreferenceStore store, Preferences loaded)
    : store_(std::move(store)), remembered_(std::move(loaded)) {}

std::optional<LocalizedText> AppearanceKeeper::change_language(const QString& locale) {
    // Throws on an unsupported language before anything is saved or remembered.
    set_language(locale);
    return persist(remembered_.with_locale(locale));
}

std::optional<LocalizedText> AppearanceKeeper::change_theme(const QString& theme) {
    // The name that apply_theme() returns is recorded, not the one requested. with_theme() runs
    // outside the try in persist(), so a name it refuses throws to the caller.
    const QString applied = apply_theme(QCoreApplication::instance(), theme);
    return persist(remembered_.with_theme(applied));
}

// The field that did not change comes from remembered_, not from the screen: after a launch with a
// language override, a theme change still saves the remembered language.
std::optional<LocalizedText> AppearanceKeeper::persist(const Preferences& next) {
    // The first sentence is a catalogue message, while the reason from e.what() is joined on as
    // raw text and stays untranslated.
    try {
        store_.save(next);
    } catch (const std::exception& e) {
        // PreferenceError or an operating-system error: the change stays on screen.
        return tr(QStringLiteral("화면 설정은 적용했지만 저장하지 못했습니다.")) +
               QStringLiteral(" ") + QString::fromUtf8(e.what());
    }
    // Reached only after a successful save. A change that failed to save is therefore not carried
    // into the next record when another field changes.
    remembered_ = next;
    return std::nullopt;
}

void set_application_identity() {
    // Qt builds the AppConfigLocation path from the application and organization names, so
    // changing either one moves the default preferences file and leaves existing choices behind.
    QCoreApplication::setApplicationName(QStringLiteral("Talvenor"));
    QCoreApplication::setOrganizationName(QStringLiteral("Talvenor"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
}

}  // namespace talvenor
