// A tab widget whose titles always stay in sight. When the titles are wider
// than the widget, the titles that fit within an equal share keep their whole
// text and the longer ones share what is left, shortened at the end, instead
// of sliding behind scroll arrows. A shortened title keeps its whole text as
// the tab's tool tip (callers set it with `set_tab_title`).
#pragma once

#include <QTabBar>
#include <QTabWidget>

namespace talvenor {

class FittedTabBar : public QTabBar {
    Q_OBJECT
  public:
    explicit FittedTabBar(QWidget* parent = nullptr);

    // The title as painted in the tab's current width.
    QString shown_text(int index) const;

  protected:
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // QTabBar measures a tab's least width through tabSizeHint itself.
    mutable bool measuring_ = false;
};

class FittedTabWidget : public QTabWidget {
    Q_OBJECT
  public:
    explicit FittedTabWidget(QWidget* parent = nullptr);

    // The title and the same text as the tool tip.
    void set_tab_title(int index, const QString& title);

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The width each tab gets out of `available`, given the widths the tabs would
// like and the least each can be shortened to.
QVector<int> fitted_tab_widths(const QVector<int>& wanted, const QVector<int>& least,
                               int available);

// `text` shortened at the end to `width`, keeping a trailing count such as
// " (12)" whole: a shortened "Findings (12)" still says how many there are.
QString elided_keeping_count(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace talvenor
