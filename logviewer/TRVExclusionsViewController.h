#pragma once
#include "logviewer/ViewerContext.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The ignore list as a table of type and entry, with a field to type a new
// entry (a port, an address or a subnet) and buttons to add and remove.
// Registered as "exclusions"; reloaded whenever the list changes.
class TRVExclusionsViewController : public QWidget, public ViewerView {
    Q_OBJECT
public:
    explicit TRVExclusionsViewController(ViewerContext &context, QWidget *parent = nullptr);

    Kind viewKind() const override { return Kind::Exclusions; }
    void exclusionsChanged() override { reload(); }

    void reload();
    // The typed text: added when it reads as an entry, else the error mark.
    void addExclusion();
    // Every entry named like a selected one goes.
    void removeExclusion();

    QTableWidget *table() const { return m_table; }
    QLineEdit *field() const { return m_field; }
    QLabel *errorMark() const { return m_error; }

private:
    ViewerContext &m_context;
    QTableWidget *m_table;
    QLineEdit *m_field;
    QLabel *m_error;
    QPushButton *m_add;
    QPushButton *m_remove;
};

// The window of the ignore list; made once and kept ("exclusionsWindow").
class TRVExclusionsWindowController : public QWidget {
    Q_OBJECT
public:
    explicit TRVExclusionsWindowController(ViewerContext &context);
    TRVExclusionsViewController *view() const { return m_view; }

private:
    TRVExclusionsViewController *m_view;
};
