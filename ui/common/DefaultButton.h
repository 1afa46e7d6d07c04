#pragma once
class QPushButton;

// Makes the button its window's default, the one Return and Enter press
// when no other button has the keyboard; a push button that has the
// keyboard answers Return itself, as Space does. So in dialogs and sheets,
// and in plain windows alike, where Qt would leave Return to the control
// that has it: there the default nearest that control (its pane's) is
// pressed once the control lets the key pass (a text field does, a text
// editor takes it for a new line). A field that answers Return itself (one
// whose returnPressed is connected: a search, an "add what I typed") has
// used the key, and no default is pressed with it, in dialogs too; a
// default inside a PaneHost is pressed only while the keyboard is in that
// pane, never from the toolbar or another pane. Use it instead of
// QPushButton::setDefault: Qt learns a dialog's default only from a button
// that is inside the dialog when it is named, so a pane made apart and
// shown in a sheet later would lose its default to the first button of the
// sheet, or to the last one the keyboard passed through.
void setDefaultButton(QPushButton *button);
