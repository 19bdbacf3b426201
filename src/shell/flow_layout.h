// A layout that places its widgets in reading order and starts a new line
// when the next one would not fit, so a row of tool buttons wraps in a narrow
// window instead of squeezing each button below its text.
#pragma once

#include <QLayout>
#include <QList>

namespace talvenor {

class FlowLayout : public QLayout {
  public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);

    // Each line ends at the right edge instead of starting at the left, for a
    // row of controls that sits at the right of its panel.
    void set_right_aligned(bool right) { right_ = right; }
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

  private:
    // Lays the items out in rect (or only measures); returns the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int spacing_;
    bool right_ = false;
};

}  // namespace talvenor
