#include "shell/fitted_tabs.h"

#include <QRegularExpression>
#include <QResizeEvent>
#include <QStyleOptionTab>
#include <QStylePainter>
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

QString elided_keeping_count(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    static const QRegularExpression count(QStringLiteral("\\s*\\(\\d+\\)$"));
    const QRegularExpressionMatch m = count.match(text);
    if (!m.hasMatch()) return metrics.elidedText(text, Qt::ElideRight, width);
    const QString tail = m.captured(0);
    const int room = width - metrics.horizontalAdvance(tail);
    const QString head =
        metrics.elidedText(text.left(m.capturedStart()), Qt::ElideRight,
                           std::max(room, metrics.horizontalAdvance(QChar(0x2026))));
    return head + tail;
}

FittedTabBar::FittedTabBar(QWidget* parent) : QTabBar(parent) {
    setElideMode(Qt::ElideRight);
}

QString FittedTabBar::shown_text(int index) const {
    QStyleOptionTab option;
    initStyleOption(&option, index);
    const QRect room = style()->subElementRect(QStyle::SE_TabBarTabText, &option, this);
    return elided_keeping_count(tabText(index), fontMetrics(), room.width());
}

void FittedTabBar::paintEvent(QPaintEvent* event) {
    // The bar's own painting shortens every title at its end; this one keeps
    // a trailing count. The current tab is drawn last, over its neighbours.
    Q_UNUSED(event);
    QStylePainter painter(this);
    const auto draw = [&](int i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        option.text = shown_text(i);
        painter.drawControl(QStyle::CE_TabBarTab, option);
    };
    for (int i = 0; i < count(); ++i)
        if (isTabVisible(i) && i != currentIndex()) draw(i);
    if (currentIndex() >= 0 && isTabVisible(currentIndex())) draw(currentIndex());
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
