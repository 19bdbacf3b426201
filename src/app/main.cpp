// Entry point: parses the command line, then runs the start-up steps in order
// (image limit, application, identity, encoder, preferences, language, theme)
// before the first window is shown.
#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <cstdio>

#include "link/package_verification.h"
#include "link/platforms.h"
#include "recording/files/encoder_config.h"
#include "recording/files/recording_export.h"
#include "shell/appearance.h"
#include "shell/i18n.h"
#include "shell/preferences.h"
#include "shell/startup.h"
#include "shell/wheel_guard.h"
#include "shell/window_frame.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;

namespace {

QStringList raw_arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

int fail(const QString& message) {
    std::fprintf(stderr, "talvenor: %s\n", message.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const ParseOutcome parsed = parse_command_line(raw_arguments(argc, argv));
    if (!parsed.output.isEmpty()) std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
    if (!parsed.error.isEmpty()) std::fputs(parsed.error.toLocal8Bit().constData(), stderr);
    if (!parsed.options) return parsed.exit_code;
    const LaunchOptions& opts = *parsed.options;

    if (opts.verify_package) {
        // Verification runs no user interface at all; a core application object
        // lets the runtime location use standard paths.
        QCoreApplication core(argc, argv);
        set_application_identity();
        return run_package_verification(*opts.verify_package);
    }

    QImageReader::setAllocationLimit(256);
    // MP3 decoding needs the FFmpeg media backend; respect an explicit user choice.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    set_application_identity();
    install_wheel_guard(app);

    // A packaged build ships its own encoder beside its other resources.
    if (const auto resources = packaged_resource_dir()) set_bundled_resource_folder(*resources);
    try {
        std::optional<QString> settingsFolder;
        if (opts.preferences_file)
            settingsFolder = QFileInfo(*opts.preferences_file).absolutePath();
        initialize_encoder(opts.ffmpeg, settingsFolder);
    } catch (const EncoderSettingError& e) {
        return fail(QString::fromUtf8(e.what()));
    }

    std::optional<AppearanceKeeper> keeper;
    try {
        PreferenceStore store =
            opts.preferences_file ? PreferenceStore(*opts.preferences_file) : PreferenceStore();
        const Preferences loaded = store.load();
        keeper.emplace(store, loaded);
    } catch (const PreferenceError& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    set_language(opts.language.value_or(keeper->remembered().locale()));
    apply_theme(&app, opts.theme.value_or(keeper->remembered().theme()));

    WorkspaceWindow window(opts.session, opts.project, opts.engine);
    QObject::connect(&window, &WorkspaceWindow::language_requested, &window,
                     [&](const QString& locale) {
                         if (auto err = keeper->change_language(locale))
                             if (MainWindow* page = window.active_page()) page->show_error(*err);
                     });
    QObject::connect(&window, &WorkspaceWindow::theme_requested, &window,
                     [&](const QString& theme) {
                         if (auto err = keeper->change_theme(theme))
                             if (MainWindow* page = window.active_page()) page->show_error(*err);
                     });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window,
                     [&window] { window.shutdown(); });
    for (const QString& path : opts.paths) window.open_path(path);
    // The window's frame is kept beside the preferences (a chosen preferences
    // file keeps a test or second profile away from the person's own).
    remember_window_frame(&window, opts.preferences_file
                                       ? QFileInfo(*opts.preferences_file).absolutePath() +
                                             QStringLiteral("/window.json")
                                       : window_frame_path());
    window.show();
    return app.exec();
}
