/*
 * Presents a combo box's text field to assistive tools through Qt's accessibility interfaces. Make
 * picks out the fields this applies to, and interface_cast hands out the text and editing
 * interfaces. No text is held here: queries and changes go straight to the line edit, and the box
 * supplies the label. Ranges run from Start up to but not including End, while the Qt calls
 * beneath take a start and a length.
 */
#include "combo_field_accessible.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>

namespace zorvek {

TComboFieldAccessible::TComboFieldAccessible(QLineEdit* Field)
    : QAccessibleWidget(Field, QAccessible::EditableText)
{}

QAccessibleInterface* TComboFieldAccessible::Make(QObject* Object)
{
    // The parent is tested rather than the box's lineEdit(), which need not return this field yet
    // while the box is being made. Other objects give null.
    auto* Field = qobject_cast<QLineEdit*>(Object);
    return Field && qobject_cast<QComboBox*>(Field->parentWidget()) ? new TComboFieldAccessible(Field)
                                                                    : nullptr;
}

QLineEdit& TComboFieldAccessible::Field() const
{
    return *static_cast<QLineEdit*>(widget());
}

QComboBox& TComboFieldAccessible::Box() const
{
    // The cast is unchecked and relies on the parent being a combo box, as Make has tested.
    return *static_cast<QComboBox*>(widget()->parentWidget());
}

QString TComboFieldAccessible::text(QAccessible::Text Kind) const
{
    return Kind == QAccessible::Value ? Field().text() : QAccessibleWidget::text(Kind);
}

void TComboFieldAccessible::setText(QAccessible::Text Kind, const QString& Text)
{
    if (Kind == QAccessible::Value) Field().setText(Text);
}

QAccessible::State TComboFieldAccessible::state() const
{
    QAccessible::State State = QAccessibleWidget::state();
    State.focused = false;
    State.editable = true;
    State.selectableText = true;
    return State;
}

QList<QPair<QAccessibleInterface*, QAccessible::Relation>> TComboFieldAccessible::relations(
    QAccessible::Relation Match) const
{
    // The box contributes only its label relations, and only when Match asks for them; its other
    // relations describe the box, not the field.
    auto Found = QAccessibleWidget::relations(Match);
    if (QAccessibleInterface* BoxInterface = QAccessible::queryAccessibleInterface(&Box()))
        Found += BoxInterface->relations(Match & QAccessible::Label);
    return Found;
}

void* TComboFieldAccessible::interface_cast(QAccessible::InterfaceType Type)
{
    // Each base has its own address within the object, so the pointer must be cast to the
    // requested interface before it becomes void*.
    if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (Type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(Type);
}

void TComboFieldAccessible::selection(int Index, int* Start, int* End) const
{
    *Start = *End = 0;
    // A line edit has at most one selection, so any index but 0 reports the empty range 0, 0.
    if (Index != 0 || !Field().hasSelectedText()) return;
    *Start = Field().selectionStart();
    *End = Field().selectionEnd();
}

int TComboFieldAccessible::selectionCount() const
{
    return Field().hasSelectedText() ? 1 : 0;
}

void TComboFieldAccessible::addSelection(int Start, int End)
{
    setSelection(0, Start, End);
}

void TComboFieldAccessible::removeSelection(int)
{
    Field().deselect();
}

void TComboFieldAccessible::setSelection(int, int Start, int End)
{
    // Start 2 and End 5 select three characters, those at 2, 3 and 4.
    Field().setSelection(Start, End - Start);
}

int TComboFieldAccessible::cursorPosition() const
{
    return Field().cursorPosition();
}

void TComboFieldAccessible::setCursorPosition(int Position)
{
    Field().setCursorPosition(Position);
}

QString TComboFieldAccessible::text(int Start, int End) const
{
    return Field().text().mid(Start, End - Start);
}

int TComboFieldAccessible::characterCount() const
{
    return static_cast<int>(Field().text().size());
}

// The short text of a combo box never scrolls in its field: each character stands where the
// text before it ends.
QRect TComboFieldAccessible::characterRect(int Offset) const
{
    const QString Text = Field().text();
    if (Offset < 0 || Offset >= Text.size()) return {};
    const QFontMetrics Metrics = Field().fontMetrics();
    const QRect Contents = Field().contentsRect();
    // For offset 2 the left edge is the contents' left plus the width of the first two characters.
    // An offset equal to the text's length has no character and has already given an empty
    // rectangle.
    const int Left = Contents.left() + Metrics.horizontalAdvance(Text.left(Offset));
    const QRect Local(Left, Contents.top(), Metrics.horizontalAdvance(Text.at(Offset)), Contents.height());
    return QRect(Field().mapToGlobal(Local.topLeft()), Local.size());
}

int TComboFieldAccessible::offsetAtPoint(const QPoint& Point) const
{
    return Field().cursorPositionAt(Field().mapFromGlobal(Point));
}

void TComboFieldAccessible::scrollToSubstring(int Start, int)
{
    // Placing the cursor at Start makes the line edit bring that position into view; the end is
    // not used.
    Field().setCursorPosition(Start);
}

QString TComboFieldAccessible::attributes(int Offset, int* Start, int* End) const
{
    *Start = *End = Offset;
    return {};
}

void TComboFieldAccessible::deleteText(int Start, int End)
{
    replaceText(Start, End, {});
}

void TComboFieldAccessible::insertText(int Offset, const QString& Text)
{
    replaceText(Offset, Offset, Text);
}

void TComboFieldAccessible::replaceText(int Start, int End, const QString& Text)
{
    // Deleting passes an empty Text and inserting an empty range, so all three edits end here.
    // With "abcdef", replacing 1 to 3 by "X" gives "aXdef". The whole text is set anew, which
    // leaves the cursor at its end.
    Field().setText(Field().text().replace(Start, End - Start, Text));
}

}  // namespace zorvek
