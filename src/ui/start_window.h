// The first window of the application: the Settings menu (language, theme), an
// error banner and the empty start screen. The document workspace grows from here.
#pragma once

#include <QMainWindow>

#include "shell/i18n.h"

class QActionGroup;
class QFrame;
class QLabel;

namespace talvenor {

class StartWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit StartWindow(QWidget* parent = nullptr);
    ~StartWindow() override;

    // Shows a held message; it is re-rendered after a language switch.
    void show_error(const LocalizedText& message);
    void clear_error();
    // Checks the menu entries that match the current language and theme.
    void sync_choices();

  Q_SIGNALS:
    void language_requested(const QString& locale);
    void theme_requested(const QString& theme);

  private:
    void on_language_changed();

    QActionGroup* languages_ = nullptr;
    QActionGroup* themes_ = nullptr;
    QFrame* errorBanner_ = nullptr;
    QLabel* errorMessage_ = nullptr;
    std::optional<LocalizedText> error_;
    Unsubscribe unsubscribe_;
};

}  // namespace talvenor
