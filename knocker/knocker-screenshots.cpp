// knocker-screenshots OUTDIR: renders the knocker's window and alerts to PNG
// files, offscreen.
#include "knocker/AppDelegate.h"
#include "knocker/KnockPlan.h"
#include "knocker/TRVPortKnockingViewController.h"
#include "platform/system/ProgramStart.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/ScreenshotTool.h"
#include "ui/common/WindowPresenters.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTextStream>

namespace {

// Shows the widget and handles pending events before grabbing it, so that its layout has settled.
// A failed write is reported on stderr and in the result.
bool save(QWidget *widget, const QString &path)
{
    widget->show();
    QApplication::processEvents();
    const bool saved = widget->grab().save(path);
    QTextStream(saved ? stdout : stderr) << (saved ? "wrote " : "cannot write ") << path << Qt::endl;
    return saved;
}

// setText() alone does not emit textEdited, so the view's handler is called directly, as an edit
// by hand would do.
void type(TRVPortKnockingViewController *view, QLineEdit *field, const QString &text)
{
    field->setText(text);
    view->controlTextDidChange(field);
}

bool saveAlert(const TRVAlert &alert, const QString &path)
{
    // Without a parent nothing else deletes the dialog, so it is deleted below once its picture is
    // taken.
    AlertDialog *dialog = makeAlertDialog(alert, nullptr);
    dialog->adjustSize();
    const bool saved = save(dialog, path);
    delete dialog;
    return saved;
}

} // namespace

int main(int argc, char *argv[])
{
    ProgramStart::begin(argc, argv);
    const ScreenshotTool tool(argc, argv, "knocker-screenshots");
    QApplication app(argc, argv);
    if (tool.status())
        return tool.status();
    const QDir &out = tool.out();
    bool ok = true;

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    auto *view = delegate.view();
    if (!view)
        return 1;
    type(view, view->label_ip, QStringLiteral("192.0.2.10"));
    type(view, view->field_key, QStringLiteral("15530.17500.21450.27143716"));
    // The &= does not short-circuit: after a failed picture the others are still made, and the
    // exit code tells of the failure.
    ok &= save(delegate.window(), out.filePath(QStringLiteral("knocker-code.png")));

    // An IPv6 address is no IPv4 literal, so the caution sign appears and Knock is disabled,
    // although the key is still in place.
    type(view, view->label_ip, QStringLiteral("2001:db8::10"));
    ok &= save(delegate.window(), out.filePath(QStringLiteral("knocker-host-error.png")));

    KnockOutcome done;
    done.steps = {{QStringLiteral("B3"), QString(), 3, {3, 0, QString()}}, {QStringLiteral("A2"), QString(), 2, {2, 0, QString()}}};
    ok &= saveAlert(done.alert(), out.filePath(QStringLiteral("knocker-done.png")));

    KnockOutcome partial;
    // One step that failed on the way and one that was skipped, so both kinds of line in the alert
    // are shown. The step without text appears as a question mark.
    partial.steps = {{QStringLiteral("B3"), QString(), 3, {1, 2, QStringLiteral("Too many open files")}},
                     {QString(), QStringLiteral("the step is empty"), 0, {}}};
    ok &= saveAlert(partial.alert(), out.filePath(QStringLiteral("knocker-not-sent.png")));
    return ok ? 0 : 1;
}
