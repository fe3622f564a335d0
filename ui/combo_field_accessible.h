#pragma once

#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QRect>
#include <QString>

class QComboBox;
class QLineEdit;

namespace zorvek {

// The text field inside an editable combo box, as screen readers read it: an editable
// text, labelled as its box is. The box has the keyboard and passes it keys, so the
// field itself is never reported focused: one object is.
class TComboFieldAccessible : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface {
public:
    explicit TComboFieldAccessible(QLineEdit* Field);

    // Object's interface, where Object is the text field of a combo box: asked for while
    // the box is made, before the box has taken the field as its own.
    static QAccessibleInterface* Make(QObject* Object);

    QString text(QAccessible::Text Kind) const override;
    void setText(QAccessible::Text Kind, const QString& Text) override;
    QAccessible::State state() const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation Match = QAccessible::AllRelations) const override;
    void* interface_cast(QAccessible::InterfaceType Type) override;

    void selection(int Index, int* Start, int* End) const override;
    int selectionCount() const override;
    void addSelection(int Start, int End) override;
    void removeSelection(int Index) override;
    void setSelection(int Index, int Start, int End) override;
    int cursorPosition() const override;
    void setCursorPosition(int Position) override;
    QString text(int Start, int End) const override;
    int characterCount() const override;
    QRect characterRect(int Offset) const override;
    int offsetAtPoint(const QPoint& Point) const override;
    void scrollToSubstring(int Start, int End) override;
    QString attributes(int Offset, int* Start, int* End) const override;

    void deleteText(int Start, int End) override;
    void insertText(int Offset, const QString& Text) override;
    void replaceText(int Start, int End, const QString& Text) override;

private:
    QLineEdit& Field() const;
    QComboBox& Box() const;
};

}  // namespace zorvek
