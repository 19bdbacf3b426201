// The canvas size asked for before a new pixel document is made: any width
// and height the document format allows, typed or taken from a preset, with
// a plain refusal for anything else rather than a silent clamp.
#pragma once

#include <QDialog>
#include <QSize>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talvenor {

// A side typed by a person: a whole number from 1 to the largest side the
// format allows, surrounding spaces ignored; anything else is no side.
std::optional<int> pixel_side(const QString& text);

class PixelSizeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PixelSizeDialog(QWidget* parent = nullptr);

    // The size accepted, once the dialog closed with one.
    std::optional<QSize> chosen() const { return chosen_; }

  private:
    void take(std::optional<int> width, std::optional<int> height);

    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* create_ = nullptr;
    std::optional<QSize> chosen_;
};

}  // namespace talvenor
