#include "shell/fitted_tabs.h"

#include <QResizeEvent>
#include <algorithm>

namespace talvenor {

QVector<int> fitted_tab_widths(const QVector<int>& wanted, const QVector<int>& least,
                               int available) {
    QVector<int> sorted = wanted;
    std::sort(sorted.begin(), sorted.end());
    // The narrow titles are served whole first; whatever remains is split
    // evenly among the titles that are still too wide for their share.
    int remaining = std::max(available, 0);
    int left = int(sorted.size());
    for (int w : sorted) {
        if (qint64(w) * left > remaining) break;
        remaining -= w;
        --left;
    }
    QVector<int> out(wanted.size());
    for (int i = 0; i < wanted.size(); ++i) {
        const int share = left > 0 ? remaining / left : wanted[i];
        out[i] = std::max(std::min(wanted[i], share), i < least.size() ? least[i] : 0);
    }
    return out;
}

FittedTabBar::FittedTabBar(QWidget* parent) : QTabBar(parent) {
    setElideMode(Qt::ElideRight);
}

QSize FittedTabBar::tabSizeHint(int index) const {
    QSize hint = QTabBar::tabSizeHint(index);
    if (measuring_) return hint;
    // The owner's width, not the bar's own: the owner sizes the bar from these
    // hints, so measuring the bar would only confirm its last width.
    const int available = parentWidget() ? parentWidget()->width() : width();
    if (available <= 0) return hint;
    QVector<int> wanted, least;
    int at = -1;
    measuring_ = true;
    for (int i = 0; i < count(); ++i) {
        if (!isTabVisible(i)) continue;
        if (i == index) at = int(wanted.size());
        wanted << QTabBar::tabSizeHint(i).width();
        least << minimumTabSizeHint(i).width();
    }
    measuring_ = false;
    if (at < 0) return hint;
    hint.setWidth(fitted_tab_widths(wanted, least, available).at(at));
    return hint;
}

FittedTabWidget::FittedTabWidget(QWidget* parent) : QTabWidget(parent) {
    setTabBar(new FittedTabBar(this));
    setElideMode(Qt::ElideRight);
}

void FittedTabWidget::set_tab_title(int index, const QString& title) {
    setTabText(index, title);
    setTabToolTip(index, title);
}

void FittedTabWidget::resizeEvent(QResizeEvent* event) {
    // The shares follow this widget's width: the bar lays its tabs out again
    // (setting the elide mode does exactly that) before the bar is placed.
    if (event->size().width() != event->oldSize().width()) tabBar()->setElideMode(elideMode());
    QTabWidget::resizeEvent(event);
}

}  // namespace talvenor
