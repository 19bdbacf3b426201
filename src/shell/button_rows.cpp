/*
 * Shows a vertical list of rows in which the current row is the checked one. A click or Enter
 * toggles a row, and its toggled signal reaches the list through owner_, which moves the current
 * row and then emits itemActivated. Changes made by the list itself run with the row's signals
 * blocked, so they do not come back as activations. rows_ and the layout keep the same order.
 */
#include "shell/button_rows.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace talvenor {

ButtonRow::ButtonRow(const QString& text, QWidget* parent) : QPushButton(parent), columns_{text} {
    setCheckable(true);
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("nativeButtonRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 7, 9, 7);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(label_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Clicking the current row unchecks it first; activate_row then checks it again, so the click
    // leaves it current. Before insertion owner_ is null and a toggle changes only the button.
    connect(this, &QPushButton::toggled, this, [this](bool) {
        if (owner_) owner_->activate_row(this);
    });
    render();
}

QString ButtonRow::text(int column) const {
    return column >= 0 && column < columns_.size() ? columns_.at(column) : QString();
}

// Gaps are filled with empty columns: setText(2, x) on a new row grows it from one column to
// three. Columns are not removed again, so render can rely on column 0.
void ButtonRow::setText(int column, const QString& text) {
    if (column < 0) return;
    while (columns_.size() <= column) columns_.append(QString());
    columns_[column] = text;
    render();
}

QVariant ButtonRow::data(int column, int role) const {
    return values_.value({column, role});
}

void ButtonRow::setData(int column, int role, const QVariant& value) {
    values_[{column, role}] = value;
}

QString ButtonRow::toolTip(int column) const {
    for (const auto& tip : tips_)
        if (tip.first == column) return tip.second;
    return {};
}

void ButtonRow::setToolTip(int column, const QString& text) {
    bool found = false;
    for (auto& tip : tips_)
        if (tip.first == column) {
            tip.second = text;
            found = true;
        }
    if (!found) tips_.append({column, text});
    QStringList distinct;
    for (const auto& tip : tips_)
        if (!distinct.contains(tip.second)) distinct.append(tip.second);
    const QString joined = distinct.join(QLatin1Char('\n'));
    // The qualified calls reach the button's real tool tip; an unqualified setToolTip would store
    // the joined text as column 0's tip and call itself again.
    if (QPushButton::toolTip() != joined) QPushButton::setToolTip(joined);
}

QString ButtonRow::shown_text() const {
    return label_->text();
}

void ButtonRow::render() {
    QString shown;
    if (columns_.size() == 1) {
        shown = columns_.at(0);
    } else {
        // Columns A, B and C read "A · B" with C on a second line; with B empty the first line is
        // just A. Later columns are stored but not shown.
        QStringList head;
        for (int i = 0; i < 2; ++i)
            if (!columns_.at(i).isEmpty()) head.append(columns_.at(i));
        shown = head.join(QStringLiteral(" · "));
        if (columns_.size() > 2 && !columns_.at(2).isEmpty())
            shown += QLatin1Char('\n') + columns_.at(2);
    }
    if (label_->text() == shown) return;
    label_->setText(shown);
    setAccessibleName(shown);
    updateGeometry();
}

QSize ButtonRow::sizeHint() const {
    const QSize hint = layout() ? layout()->sizeHint() : QPushButton::sizeHint();
    return hint.expandedTo(QSize(120, 40));
}

QSize ButtonRow::minimumSizeHint() const {
    return QSize(0, 40);
}

void ButtonRow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (owner_ &&
        (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End)) {
        owner_->navigate(this, key);
        event->accept();
        return;
    }
    // Esc is taken only when there is a row to clear; otherwise it travels on, so a surrounding
    // dialog can still close on it.
    if (key == Qt::Key_Escape && owner_ && owner_->clearable() && owner_->currentItem()) {
        owner_->clearSelection();
        event->accept();
        return;
    }
    // With auto-default off, QPushButton would not click on Enter by itself.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

ButtonRows::ButtonRows(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("nativeButtonRows"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("nativeRowsContent"));
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(2, 2, 2, 2);
    layout_->setSpacing(4);
    // The stretch stays last and keeps the rows at the top when they do not fill the height.
    layout_->addStretch(1);
    setWidget(content_);
    content_->installEventFilter(this);
}

bool ButtonRows::eventFilter(QObject* watched, QEvent* event) {
    // Rows take their own clicks; one that reaches the content landed between
    // or below them.
    if (clearable_ && watched == content_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        clearSelection();
    return QScrollArea::eventFilter(watched, event);
}

ButtonRow* ButtonRows::item(int position) const {
    return position >= 0 && position < rows_.size() ? rows_.at(position) : nullptr;
}

int ButtonRows::row(const ButtonRow* item) const {
    return rows_.indexOf(const_cast<ButtonRow*>(item));
}

void ButtonRows::insertItem(int position, ButtonRow* item) {
    if (!item) return;
    const int existing = rows_.indexOf(item);
    if (existing == position) return;
    // A row already in the list is moved, and the position counts after it has been taken out:
    // moving A to 2 in A, B, C gives B, C, A.
    if (existing >= 0) {
        rows_.removeAt(existing);
        layout_->removeWidget(item);
    } else if (item->owner_ && item->owner_ != this) {
        item->owner_->removeItem(item);
    }
    position = std::clamp(position, 0, int(rows_.size()));
    rows_.insert(position, item);
    item->owner_ = this;
    layout_->insertWidget(position, item);
    item->show();
}

void ButtonRows::removeItem(ButtonRow* item) {
    if (!item || !rows_.contains(item)) return;
    // Clearing the current row first lets listeners of currentItemChanged still see a live row as
    // the previous one.
    if (current_ == item) setCurrentItem(nullptr);
    rows_.removeAll(item);
    layout_->removeWidget(item);
    item->owner_ = nullptr;
    item->hide();
    // The list disposes of the row, but only later from the event loop, so a row can be removed
    // from within its own click handler.
    item->deleteLater();
}

void ButtonRows::set_checked_quietly(ButtonRow* item, bool checked) {
    const QSignalBlocker block(item);
    item->setChecked(checked);
}

// Rows of other lists and disabled rows are ignored. currentItemChanged goes out only for a real
// change, and last, when current_ and both check marks already agree.
void ButtonRows::setCurrentItem(ButtonRow* item) {
    if (item && (!rows_.contains(item) || !item->isEnabled())) return;
    if (item && item == current_) {
        set_checked_quietly(item, true);
        return;
    }
    if (!item && !current_) return;
    ButtonRow* previous = current_;
    current_ = item;
    if (previous) set_checked_quietly(previous, false);
    if (item) set_checked_quietly(item, true);
    Q_EMIT currentItemChanged(item, previous);
}

void ButtonRows::scrollToItem(ButtonRow* item) {
    if (item && rows_.contains(item)) ensureWidgetVisible(item);
}

// Disabled rows are stepped over and the ends do not wrap: with A, C and D enabled, Down on C goes
// to D and a further Down stays there. The current row changes without itemActivated.
void ButtonRows::navigate(ButtonRow* current, int key) {
    QVector<ButtonRow*> enabled;
    for (ButtonRow* r : rows_)
        if (r->isEnabled()) enabled.append(r);
    if (enabled.isEmpty()) return;
    int index = std::max<int>(0, enabled.indexOf(current));
    if (key == Qt::Key_Home)
        index = 0;
    else if (key == Qt::Key_End)
        index = enabled.size() - 1;
    else if (key == Qt::Key_Down)
        index = std::min<int>(index + 1, enabled.size() - 1);
    else if (key == Qt::Key_Up)
        index = std::max(index - 1, 0);
    ButtonRow* target = enabled.at(index);
    setCurrentItem(target);
    scrollToItem(target);
    target->setFocus(Qt::OtherFocusReason);
}

void ButtonRows::activate_row(ButtonRow* item) {
    setCurrentItem(item);
    // Emitted even when the row was already current, so a repeated click counts as a new
    // activation.
    Q_EMIT itemActivated(item, 0);
}

}  // namespace talvenor
