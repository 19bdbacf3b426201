// Every selectable list of the application: a scroll area of real checkable
// push buttons, so assistive technology sees each row as a button named by
// its text, and a row stays the same object across any number of refreshes.
#pragma once

#include <QMap>
#include <QPair>
#include <QPushButton>
#include <QScrollArea>
#include <QVariant>
#include <QVector>

class QLabel;
class QVBoxLayout;

namespace talvenor {

class ButtonRows;

class ButtonRow : public QPushButton {
    Q_OBJECT
    // Column 0 as the button's text, so catalogue bindings reach the label.
    Q_PROPERTY(QString text READ text WRITE setText)
  public:
    explicit ButtonRow(const QString& text = QString(), QWidget* parent = nullptr);

    QString text(int column = 0) const;
    void setText(const QString& text) { setText(0, text); }
    void setText(int column, const QString& text);
    QVariant data(int role) const { return data(0, role); }
    QVariant data(int column, int role) const;
    void setData(int role, const QVariant& value) { setData(0, role, value); }
    void setData(int column, int role, const QVariant& value);
    QString toolTip(int column = 0) const;
    void setToolTip(const QString& text) { setToolTip(0, text); }
    void setToolTip(int column, const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The text the label shows (the rendering of the columns).
    QString shown_text() const;

    ButtonRows* owner_ = nullptr;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void render();

    QStringList columns_;
    QMap<QPair<int, int>, QVariant> values_;
    QVector<QPair<int, QString>> tips_;
    QLabel* label_ = nullptr;
};

class ButtonRows : public QScrollArea {
    Q_OBJECT
  public:
    explicit ButtonRows(QWidget* parent = nullptr);

    int count() const { return rows_.size(); }
    ButtonRow* item(int position) const;
    int row(const ButtonRow* item) const;
    void addItem(ButtonRow* item) { insertItem(rows_.size(), item); }
    void insertItem(int position, ButtonRow* item);
    void removeItem(ButtonRow* item);
    ButtonRow* currentItem() const { return current_; }
    void setCurrentItem(ButtonRow* item);
    void setCurrentRow(int position) { setCurrentItem(item(position)); }
    void clearSelection() { setCurrentItem(nullptr); }
    void scrollToItem(ButtonRow* item);
    void navigate(ButtonRow* current, int key);
    // A list whose "nothing chosen" means something: a click on its empty
    // space, or Esc on a row, leaves no row current.
    void set_clearable(bool clearable) { clearable_ = clearable; }
    bool clearable() const { return clearable_; }

    // Called by a row when the user toggles it.
    void activate_row(ButtonRow* item);

  Q_SIGNALS:
    void currentItemChanged(talvenor::ButtonRow* current, talvenor::ButtonRow* previous);
    void itemActivated(talvenor::ButtonRow* item, int column);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static void set_checked_quietly(ButtonRow* item, bool checked);

    QVector<ButtonRow*> rows_;
    ButtonRow* current_ = nullptr;
    bool clearable_ = false;
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace talvenor
