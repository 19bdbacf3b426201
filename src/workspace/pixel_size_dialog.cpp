/*
 * Asks for a canvas size and closes with one only when both sides are valid. The preset buttons
 * and the create button all end in take, which receives optional sides: it either shows the error
 * and stays open, or stores chosen_ and accepts. Cancelling leaves chosen_ empty.
 */
#include "workspace/pixel_size_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "pixel/pixel_contract.h"
#include "shell/i18n_widgets.h"

namespace talvenor {

// " 64 " gives 64, while "", "0", "12.5" and a number too large for int give no side; toInt
// reports the last case through ok.
std::optional<int> pixel_side(const QString& text) {
    bool ok = false;
    const int side = text.trimmed().toInt(&ok, 10);
    if (!ok || side < 1 || side > pixel::kMaxSide) return std::nullopt;
    return side;
}

PixelSizeDialog::PixelSizeDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("pixelSizeDialog"));
    bind_text(this, QStringLiteral("도트 크기"), kSetWindowTitle);
    auto* layout = new QVBoxLayout(this);

    auto* presets = new QHBoxLayout();
    for (int side : {32, 64}) {
        auto* b = new QPushButton(QStringLiteral("%1 × %1").arg(side), this);
        b->setObjectName(QStringLiteral("pixelSizePreset%1").arg(side));
        // Keeps Enter for the create button, which is the default.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, side] { take(side, side); });
        presets->addWidget(b);
    }
    layout->addLayout(presets);

    auto* fields = new QGridLayout();
    // One source text serves as both the visible label and the accessible name, so the two cannot
    // drift apart.
    const auto field = [&](const QString& source, const char* name, int row) {
        auto* label = bind_text(new QLabel(this), source);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setPlaceholderText(QStringLiteral("1–%1").arg(pixel::kMaxSide));
        bind_text(edit, source, kSetAccessibleName);
        label->setBuddy(edit);
        fields->addWidget(label, row, 0);
        fields->addWidget(edit, row, 1);
        return edit;
    };
    width_ = field(QStringLiteral("너비"), "pixelSizeWidth", 0);
    height_ = field(QStringLiteral("높이"), "pixelSizeHeight", 1);
    layout->addLayout(fields);

    error_ = wrapped_label(this);
    error_->setObjectName(QStringLiteral("pixelSizeError"));
    error_->hide();
    layout->addWidget(error_);

    create_ = bind_text(new QPushButton(this), QStringLiteral("만들기"));
    create_->setObjectName(QStringLiteral("pixelSizeCreate"));
    create_->setDefault(true);
    connect(create_, &QPushButton::clicked, this,
            [this] { take(pixel_side(width_->text()), pixel_side(height_->text())); });
    layout->addWidget(create_, 0, Qt::AlignRight);
    subscribe_language([this](const QString&) { retranslate(this); }, this);
}

// Focus goes to the first bad field: height if width is valid, otherwise width, also when both are
// bad.
void PixelSizeDialog::take(std::optional<int> width, std::optional<int> height) {
    if (!width || !height) {
        bind_text(error_, QStringLiteral("너비와 높이는 1에서 {max} 사이의 정수로 입력하세요."),
                  kSetText, {{"max", pixel::kMaxSide}});
        error_->show();
        (width ? height_ : width_)->setFocus();
        return;
    }
    // Stored before accept, since the caller reads chosen() once exec returns.
    chosen_ = QSize(*width, *height);
    accept();
}

}  // namespace talvenor
