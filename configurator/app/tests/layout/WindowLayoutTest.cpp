// The configurator's window as a user meets it: every sidebar pane, the
// container editor of every container of each rule section, and the sheets
// and alerts, at the window's start size and at its minimum size. No button, label or
// pop-up may show less than its whole text and no two laid-out neighbours
// may overlap.
#include "configurator/app/tests/WindowFixture.h"
#include "configurator/app/windows/ConfiguratorWindows.h"
#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/process/AppUtilities.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/panes/StatusPane.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/startup/TVStartup.h"
#include "configurator/engine/mainwindow/LocalAuthentication.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "configurator/ui/features/TRVAssistantViewController.h"
#include "configurator/ui/features/TRVProfilesViewController.h"
#include "configurator/ui/monitor/TRVSearchWindowController.h"
#include "configurator/ui/panes/TRVHelpWindowController.h"
#include "configurator/ui/panes/TRVNationsViewController.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "platform/foundation/UserDefaults.h"
#include "protocols/PFHelperProtocol.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/SheetDialog.h"
#include "ui/common/TRVSheetHost.h"
#include "ui/common/WindowPresenters.h"
#include "ui/common/tests/KeyPresses.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace {

using windowfixture::settle;

// A button's text marks its shortcut letter with an ampersand that is not drawn, so "&Apply" has
// to be measured as "Apply". Left in, it would make elided() ask for more width than the button
// needs.
QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    return text;
}

// Looks through nested layouts too: a widget in a row inside a column belongs to an inner layout
// but is still a child of the same parent, so it counts as a neighbour. A spacer item has neither
// widget nor layout and is passed over.
bool inLayout(const QLayout *layout, const QWidget *widget)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == widget)
            return true;
        if (item->layout() && inLayout(item->layout(), widget))
            return true;
    }
    return false;
}

// Gives a fault line enough to find the widget by: class, the first 40 characters of its text and
// its size, as in QPushButton "Apply" 80x24. A widget that is no button, label or pop-up gets
// empty quotes.
QString describe(const QWidget *w)
{
    QString text;
    if (const auto *b = qobject_cast<const QAbstractButton *>(w))
        text = b->text();
    else if (const auto *l = qobject_cast<const QLabel *>(w))
        text = l->text();
    else if (const auto *c = qobject_cast<const QComboBox *>(w))
        text = c->currentText();
    return QStringLiteral("%1 \"%2\" %3x%4").arg(QString::fromLatin1(w->metaObject()->className()), text.left(40))
        .arg(w->width()).arg(w->height());
}

// What of one widget's own text does not show.
std::optional<QString> elided(const QWidget *w)
{
    // The order of the branches matters: check boxes and radio buttons are QAbstractButtons as
    // well, but their indicator takes room beside the text, so they are compared with their size
    // hint before the general button branch can measure the text alone. A widget without text
    // falls through to the end and has no fault.
    const QFontMetrics metrics(w->font());
    if (const auto *check = qobject_cast<const QCheckBox *>(w); check && !check->text().isEmpty()) {
        // One pixel of rounding is let pass: with a hint of 100, a width of 99 is accepted and 98
        // is reported.
        if (w->width() + 1 < check->sizeHint().width())
            return QStringLiteral("check box cut");
    } else if (const auto *radio = qobject_cast<const QRadioButton *>(w); radio && !radio->text().isEmpty()) {
        if (w->width() + 1 < radio->sizeHint().width())
            return QStringLiteral("radio button cut");
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(w); button && !button->text().isEmpty()) {
        const auto *tool = qobject_cast<const QToolButton *>(w);
        // An icon-only tool button does not draw its text, so a narrow one hides nothing.
        if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return std::nullopt;
        // The 6 pixels leave a little room around the text: one 50 pixels wide needs a button of
        // at least 56.
        const int needed = metrics.horizontalAdvance(plain(button->text())) + 6;
        if (w->width() < needed)
            return QStringLiteral("button text cut");
    } else if (const auto *label = qobject_cast<const QLabel *>(w); label && !label->text().isEmpty()) {
        // A wrapped label fits itself to any width by growing taller, so only its height at the
        // present width can show a cut. An unwrapped one is judged by its width, and must also be
        // as high as one line of its font.
        if (label->wordWrap()) {
            if (label->height() + 1 < label->heightForWidth(label->width()))
                return QStringLiteral("wrapped label cut");
        } else if (w->width() + 1 < label->sizeHint().width() || w->height() + 1 < metrics.height()) {
            return QStringLiteral("label cut");
        }
    } else if (const auto *combo = qobject_cast<const QComboBox *>(w); combo && !combo->currentText().isEmpty()) {
        // The arrow and frame take part of a pop-up's width, so the style is asked for the
        // rectangle left to the text. That depends on whether the box is editable, which
        // initFrom() does not fill in. Only the current entry is measured, not the longest in the
        // list.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        int needed = metrics.horizontalAdvance(combo->currentText());
        // The icon is drawn in the same field as the text. A text of 60 pixels with a 16 pixel
        // icon needs 60 + 16 + 4 = 80; with the tolerance of 2 below, a field of 78 passes and one
        // of 77 is reported.
        if (!combo->itemIcon(combo->currentIndex()).isNull())
            needed += combo->iconSize().width() + 4;
        if (field.width() + 2 < needed)
            return QStringLiteral("pop-up text cut");
    }
    return std::nullopt;
}

// Walks depth first through the visible widgets below w and appends to faults. The text of w
// itself is not judged, only that of its descendants, and each level compares its own laid-out
// children with each other, since their geometries share the coordinates of w.
void collectFaults(QWidget *w, const QString &where, QStringList &faults)
{
    QList<QWidget *> laidOut;
    for (QObject *object : w->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        // A sheet is a child object of its parent but a window of its own, so it is left out here
        // and walked through sheetFaults(). A hidden child is skipped with everything below it,
        // because its geometry need not be up to date.
        if (!child || child->isWindow() || !child->isVisible())
            continue;
        // A view's cells and editors are the view's business.
        if (qobject_cast<QAbstractItemView *>(w))
            continue;
        if (const auto fault = elided(child))
            faults << where + QStringLiteral(": ") + *fault + QStringLiteral(": ") + describe(child);
        // Only children placed by the layout are compared. A widget positioned by hand may lie
        // over others without being reported, though its text is still checked.
        if (w->layout() && inLayout(w->layout(), child))
            laidOut << child;
        collectFaults(child, where, faults);
    }
    // Each pair is compared once. Both rectangles are shrunk by a pixel on every side, so an
    // overlap of up to two pixels passes: with one widget on columns 0 to 99, a neighbour starting
    // at 98 is accepted and one starting at 97 is reported.
    for (qsizetype i = 0; i < laidOut.size(); ++i)
        for (qsizetype j = i + 1; j < laidOut.size(); ++j)
            if (laidOut[i]->geometry().adjusted(1, 1, -1, -1).intersects(laidOut[j]->geometry().adjusted(1, 1, -1, -1)))
                faults << where + QStringLiteral(": overlap: ") + describe(laidOut[i]) + QStringLiteral(" / ")
                              + describe(laidOut[j]);
}

// Returns a list of its own that callers append to theirs. For a root that is not shown the list
// is empty, as none of its children is visible then, so an empty result alone does not prove that
// anything was looked at.
QStringList layoutFaults(QWidget *root, const QString &where)
{
    settle();
    QStringList faults;
    collectFaults(root, where, faults);
    return faults;
}

// With TARVO_LAYOUT_PICTURES naming a folder, each state walked is pictured
// there (the window with its sheets), so that it can be looked at.
void picture(QWidget *window, const QString &where)
{
    const QString folder = qEnvironmentVariable("TARVO_LAYOUT_PICTURES");
    if (folder.isEmpty())
        return;
    // Makes a file name of the state: "SSH, container 2 at 1080x700" becomes
    // ssh-container-2-at-1080x700.png. States whose names differ only in punctuation or case share
    // one file, and the later picture replaces the earlier.
    QString name = where.toLower();
    name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    QPixmap shot = window->grab();
    QPainter painter(&shot);
    // grab() renders the window and the widgets inside it, but not dialogs, which are windows of
    // their own. Each visible one is painted on top, its screen position mapped back into the
    // window's coordinates.
    for (auto *sheet : window->findChildren<QDialog *>())
        if (sheet->isVisible())
            painter.drawPixmap(window->mapFromGlobal(sheet->geometry().topLeft()), sheet->grab());
    painter.end();
    // The folder has to exist already, since save() does not create it.
    shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A sheet lies within its window, at least at its own minimum size, and
// shows its content whole where the window has room for it: a scroll area
// in it scrolls only when the sheet could not grow within the window.
QStringList sheetFaults(QDialog *sheet, QWidget *window, const QString &where)
{
    settle();
    // The layout walk adds nothing for a hidden sheet, which is why visibility is tested
    // separately below. The sheet must not be null.
    QStringList faults = layoutFaults(sheet, where);
    // Takes the larger value in each direction: a hint of 300x200 with a set minimum of 400x100
    // gives 400x200.
    const QSize minimum = sheet->minimumSizeHint().expandedTo(sheet->minimumSize());
    const QString size = QStringLiteral(" (%1x%2 in %3x%4)").arg(sheet->width()).arg(sheet->height())
                             .arg(window->width()).arg(window->height());
    if (!sheet->isVisible())
        return faults << where + QStringLiteral(": not shown");
    if (sheet->width() < minimum.width() || sheet->height() < minimum.height())
        faults << where + QStringLiteral(": below its minimum size") + size;
    // The sheet's geometry is in screen coordinates, so the window's area is brought into them
    // too. It starts at the window's content, below any title bar.
    const QRect inside(window->mapToGlobal(QPoint(0, 0)), window->size());
    // A sheet hangs from the window's title area; one taller than the room
    // below it (its texts wrapped at the width it has) hangs out below.
    const QRect at = sheet->geometry();
    if (at.left() < inside.left() || at.right() > inside.right() || at.top() < inside.top())
        faults << where + QStringLiteral(": outside its window") + size;
    // The room left under the sheet, negative when the sheet hangs out below the window. In that
    // case no scroll area is reported, as the sheet had nowhere to grow.
    const int spare = inside.bottom() - at.bottom();
    for (auto *scroller : sheet->findChildren<QScrollArea *>()) {
        if (!scroller->isVisible() || !scroller->widget())
            continue;
        QWidget *content = scroller->widget();
        // Content with wrapped texts needs a height that depends on its width, so it is asked for
        // the width the viewport really has; other content gives its minimum height.
        const int needed = content->hasHeightForWidth() ? content->heightForWidth(scroller->viewport()->width())
                                                         : content->minimumSizeHint().height();
        // With 350 pixels needed in a viewport of 300, 50 are lacking. That is a fault when 100
        // pixels are free below the sheet, but not when only 30 are.
        const int lacking = needed - scroller->viewport()->height();
        if (lacking > 0 && lacking <= spare)
            faults << where + QStringLiteral(": content cut by %1 px with room for it").arg(lacking) + size;
    }
    return faults;
}

// Each fault on a line of its own: a failure message would be cut short.
void report(const QStringList &faults)
{
    // Without noquote() the fault would be printed in quotation marks, with those that describe()
    // puts around a text escaped.
    for (const QString &fault : faults)
        qWarning().noquote() << fault;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, between initTestCase() and
// cleanupTestCase(). They share one window and the containers added at the start, so each slot
// begins by setting the size it needs and has to close the sheets it opens.
class WindowLayoutTest : public QObject {
    Q_OBJECT
    std::shared_ptr<TRVMainWindowController> window;
    std::shared_ptr<windowfixture::QuietHelper> helper = std::make_shared<windowfixture::QuietHelper>();

    // A size of 1x1 cannot be had: the window stops at its minimum, which is how the smallest size
    // is reached without knowing it.
    QList<QSize> sizes() const { return {QSize(1080, 700), QSize(1, 1)}; }

private slots:
    void initTestCase()
    {
        // This comes first because the loop below looks for its services in the configuration
        // loaded here.
        QVERIFY(windowfixture::useCarriedConfiguration(helper));
        // A container of every kind, so that every kind's editor is walked:
        // services in and out, a hidden one (the knocking pane), each custom
        // subtype and NAT clients.
        for (const auto &service : allServices()) {
            // The list may hold null entries, so the pointer is tested before the name is read.
            if (service && service->name == QStringLiteral("SSH")) {
                allInboundContainers().append(TRVInboundContainer::make(service));
                allOutboundContainers().append(TRVOutboundContainer::make(service));
            }
            if (service && service->name == QStringLiteral("VNC"))
                allHiddenContainers().append(TRVInboundContainer::makeHidden(service));
        }
        // If the named services were absent, the loop above would add nothing and the walk would
        // pass without having seen these editors. An empty list therefore stops the run here.
        QVERIFY(!allHiddenContainers().isEmpty() && !allOutboundContainers().isEmpty());
        for (qlonglong subtype = 0; subtype < 4; ++subtype)
            allCustomContainers().append(TRVCustomContainer::make(subtype));
        // All containers are in their lists before the window opens, so its panes are built with
        // them.
        allNATContainers().append(TRVNATContainer::makeClients());
        // Tips and questions stay away; each is looked at on its own.
        window = windowfixture::openMainWindow();
        QVERIFY(window);
        QVERIFY(window->isContentUnlocked());
        // It opens 1080 wide and at least 700 high (taller when the sidebar needs it).
        QVERIFY(window->width() == 1080 && window->height() >= 700);
    }

    // Faults are gathered over the whole walk and judged once at the end, so that one run lists
    // them all instead of stopping at the first pane.
    void everyPaneAtStartAndMinimumSize()
    {
        QStringList faults;
        const auto &groups = window->sections->sections();
        // At the start size, then as small as the window lets itself be made
        // while the pane is shown.
        const auto atBothSizes = [&](const QString &what) {
            // The minimum depends on what the window shows at the moment, so the shrinking is done
            // anew for each state. The caller has to bring the state up first.
            for (const bool smallest : {false, true}) {
                window->resize(smallest ? QSize(1, 1) : QSize(1080, 700));
                settle();
                // No pane may need more than the window's start width.
                if (!smallest && window->width() != 1080)
                    faults << QStringLiteral("%1 widens the window to %2").arg(what).arg(window->width());
                // Names the size the window really took, read after settling, and not the one
                // asked for; the small pass would otherwise always read 1x1.
                const QString where = QStringLiteral("%1 at %2x%3").arg(what).arg(window->width()).arg(window->height());
                faults << layoutFaults(window.get(), where);
                picture(window.get(), where);
            }
        };
        for (int g = 0; g < groups.size(); ++g)
            for (int r = 0; r < groups[g]->sections.size(); ++r) {
                // The state before left the window at its minimum size, so the next pane is
                // selected at the start size again.
                window->resize(1080, 700);
                window->selectSidebarNode(g, r);
                const QString name = groups[g]->sections[r]->name;
                atBothSizes(name);
                // A rule section: the editor of each of its containers.
                auto *pane = window->mainView->subview();
                // The sheets the pane keeps (its add sheets), each opened over the window.
                window->resize(1080, 700);
                // A pane may be null, hence the empty list. These sheets are looked at with the
                // window at its start size only.
                for (auto *sheet : pane ? pane->findChildren<SheetDialog *>() : QList<SheetDialog *>()) {
                    if (sheet->isVisible() || !sheet->isSheet())
                        continue;
                    // open() returns at once and leaves the sheet on screen, where exec() would
                    // wait for a user to close it.
                    sheet->open();
                    const QString where = name + QStringLiteral(", sheet ") + sheet->objectName() + sheet->windowTitle();
                    faults << sheetFaults(sheet, window.get(), where);
                    picture(window.get(), where);
                    // Closed before the next one opens, so that neither the next sheet's picture
                    // nor the pane's later states contain it.
                    sheet->close();
                }
                if (auto *profiles = qobject_cast<TRVProfilesViewController *>(pane)) {
                    window->resize(1080, 700);
                    profiles->clickAdd();
                    atBothSizes(name + QStringLiteral(", new profile"));
                    profiles->clickCancel();
                }
                // This object name decides the path: a pane with such a table has every row
                // walked, any other only the first row of one list.
                auto *table = pane ? pane->findChild<QAbstractItemView *>(QStringLiteral("containersTableView")) : nullptr;
                if (!table) {
                    // Elsewhere the editor or detail of the first row of the pane's first list.
                    for (auto *list : pane ? pane->findChildren<QAbstractItemView *>() : QList<QAbstractItemView *>()) {
                        // A list that is hidden, empty or not selectable has no first row to open.
                        // The first list that passes is used, and the break below leaves the
                        // others out.
                        if (!list->isVisible() || !list->model() || list->model()->rowCount() == 0 ||
                            !list->selectionModel() || list->selectionMode() == QAbstractItemView::NoSelection)
                            continue;
                        window->resize(1080, 700);
                        // Selecting through the model needs no mouse position, so it also works
                        // for a row that is scrolled out of sight. ClearAndSelect replaces the
                        // former selection, leaving exactly this row selected.
                        list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                                                       QItemSelectionModel::Rows);
                        atBothSizes(name + QStringLiteral(", first row"));
                        break;
                    }
                    continue;
                }
                for (int row = 0; row < table->model()->rowCount(); ++row) {
                    window->resize(1080, 700);
                    table->selectionModel()->select(table->model()->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                    atBothSizes(name + QStringLiteral(", container %1").arg(row));
                }
            }
        window->resize(1080, 700);
        // Faults carry the name and size of their state, so a cut button seen at both sizes stays
        // listed twice; only lines that are the same throughout are merged.
        faults.removeDuplicates();
        report(faults);
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 layout faults, listed above").arg(faults.size())));
    }

    void sheetsAtStartAndMinimumSize()
    {
        QStringList faults;
        const TRVAlert alerts[] = {TVStartup::updateQuestion(), AppDelegate::quitQuestion(),
                                   StatusPane::bootScriptsAlert(true, {}), StatusPane::bootScriptsAlert(false, {})};
        for (const QSize &size : sizes()) {
            window->resize(size);
            // Each alert is taken as a copy, since the array is const and the sheet flag has to be
            // set on it.
            for (TRVAlert alert : alerts) {
                alert.sheet = true;
                // The pointer owns the dialog for one pass of the loop, so it is destroyed before
                // the next alert opens over the same window.
                std::unique_ptr<AlertDialog> sheet(makeAlertDialog(alert, window.get()));
                sheet->open();
                faults << sheetFaults(sheet.get(), window.get(), alert.message);
                picture(window.get(), QStringLiteral("%1 at %2x%3").arg(alert.message).arg(window->width())
                                          .arg(window->height()));
            }
            // The window's own sheets, each with its content.
            TRVAssistantViewController::openAssistantSheet();
            // Waits up to 100 times 20 ms, two seconds, for four services to be listed, so that
            // the sheet is measured with rows in it. When fewer come, it is measured as it stands.
            if (const auto run = std::dynamic_pointer_cast<TRVAssistantViewController>(
                    window->sheetContent(TRVSheetHost::Sheet::assistant)))
                for (int i = 0; i < 100 && run->activeServices.size() < 4; ++i)
                    QTest::qWait(20);
            faults << sheetFaults(window->sheetWindow(TRVSheetHost::Sheet::assistant), window.get(),
                                  QStringLiteral("assistant sheet"));
            picture(window.get(), QStringLiteral("assistant sheet at %1x%2").arg(window->width()).arg(window->height()));
            window->endSheet(TRVSheetHost::Sheet::assistant);
            // The controller lives for this pass of the loop only, and its sheet is ended before
            // it goes out of scope.
            TRVNationsViewController nations;
            nations.clickUpdateNationsDatabase();
            faults << sheetFaults(window->sheetWindow(TRVSheetHost::Sheet::nationsUpdate), window.get(),
                                  QStringLiteral("nations download sheet"));
            picture(window.get(), QStringLiteral("nations sheet at %1x%2").arg(window->width()).arg(window->height()));
            window->endSheet(TRVSheetHost::Sheet::nationsUpdate);
            auto strip = controlStrip().as<TRVMainControlView>();
            // The callback drops the answer, as only the question's layout matters here. The
            // countdown is therefore started directly further down.
            strip->askRemoteControl([](bool, bool) {});
            settle();
            faults << sheetFaults(strip->remoteQuestion(), window.get(), QStringLiteral("remote question"));
            strip->remoteQuestion()->pressButton(1);
            window->startRemoteCountdown();
            settle();
            faults << sheetFaults(window->countdownSheet(), window.get(), QStringLiteral("countdown"));
            // The countdown must not stay up, or it would lie over the window during the pass for
            // the next size.
            window->countdownSheet()->pressButton(0);
        }
        faults.removeDuplicates();
        report(faults);
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 layout faults, listed above").arg(faults.size())));
    }

    // The keyboard as a user has it: Tab goes on from every table of every
    // pane and of the assistant sheet to the next control; a closed sheet
    // gives the window back the keyboard, so its keys work at once; Ctrl+W
    // and Escape close the help and search windows, two help windows do not
    // open over each other, and Ctrl+Q in any window asks the configurator's
    // quit.
    void theKeyboardThroughEveryWindow()
    {
        using namespace keypresses;
        // The slot before ends with the window at its minimum size.
        window->resize(1080, 700);
        QVERIFY(activate(window.get()));
        QStringList faults;
        // Takes only tables that a user could reach with Tab at this moment: visible, enabled and
        // with Tab in their focus policy. An empty answer from tabLeaves() means that Tab went on
        // to another control.
        const auto tabThroughTables = [&](QWidget *root, const QString &where) {
            settle();
            for (auto *table : root->findChildren<QTableView *>())
                if (table->isVisible() && table->isEnabled() && (table->focusPolicy() & Qt::TabFocus))
                    if (const QString fault = tabLeaves(table); !fault.isEmpty())
                        faults << where + QStringLiteral(": ") + fault;
        };
        const auto &groups = window->sections->sections();
        for (int g = 0; g < groups.size(); ++g)
            for (int r = 0; r < groups[g]->sections.size(); ++r) {
                window->selectSidebarNode(g, r);
                tabThroughTables(window.get(), groups[g]->sections[r]->name);
            }

        // The assistant's sheet, its listening services in its table.
        TRVAssistantViewController::openAssistantSheet();
        const auto run =
            std::dynamic_pointer_cast<TRVAssistantViewController>(window->sheetContent(TRVSheetHost::Sheet::assistant));
        QVERIFY(run);
        for (int i = 0; i < 100 && run->activeServices.size() < 4; ++i)
            QTest::qWait(20);
        QDialog *sheet = window->sheetWindow(TRVSheetHost::Sheet::assistant);
        // The window system hands over the focus some time after the sheet opens, so the
        // comparison is repeated until it holds or times out. Keys pressed earlier could go to the
        // main window.
        QTRY_COMPARE(QGuiApplication::focusWindow(), sheet->windowHandle());
        tabThroughTables(sheet, QStringLiteral("assistant sheet"));
        report(faults);
        // Fails here, before the sheet is closed, because the steps below no longer add to this
        // list.
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 tables keep Tab, listed above").arg(faults.size())));

        // Closed, the sheet leaves the keyboard with the window: Ctrl+F
        // reaches the search field without a click.
        press(sheet, Qt::Key_Escape);
        QVERIFY(!sheet->isVisible());
        QTRY_COMPARE(QGuiApplication::focusWindow(), window->windowHandle());
        QCOMPARE(QApplication::activeWindow(), window.get());
        press(window.get(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), window->searchField);

        // The action is found by its menu text, so renaming the entry makes the check below fail.
        // A menu bar action without a menu is passed over.
        QAction *quit = nullptr;
        for (QAction *menu : window->menuBar()->actions())
            for (QAction *item : menu->menu() ? menu->menu()->actions() : QList<QAction *>())
                if (item->text() == QStringLiteral("Quit Tarvo"))
                    quit = item;
        QVERIFY(quit);
        // Counts how often the menu's action fires, which shows that Ctrl+Q in another window
        // reaches this very action.
        QSignalSpy quits(quit, &QAction::triggered);
        // Gives the help windows a section to show, independent of any help texts loaded
        // elsewhere.
        helpEntries() = {{QStringLiteral("dummynet"), {QStringLiteral("Bandwidth"), QStringLiteral("Pipes")}}};
        // QPointer turns null when its window is deleted, so the checks after closing work whether
        // a window is only hidden or destroyed.
        QPointer<TRVHelpWindowController> first = TRVHelpWindowController::showSection(QStringLiteral("dummynet"));
        QPointer<TRVHelpWindowController> second = TRVHelpWindowController::showSection(QStringLiteral("dummynet"));
        QVERIFY(first->frameGeometry().topLeft() != second->frameGeometry().topLeft());
        window->searchField->setText(QStringLiteral("pass"));
        window->searchTarvo();
        // searchTarvo() hands back no window here, so it is looked for among the application's
        // visible top-level windows.
        QPointer<QWidget> searchWindow;
        for (QWidget *shown : QApplication::topLevelWidgets())
            if (qobject_cast<TRVSearchWindowController *>(shown) && shown->isVisible())
                searchWindow = shown;
        QVERIFY(searchWindow);
        // Pairs each window with the key that is to close it; the two help windows between them
        // cover Escape and Ctrl+W.
        const struct {
            QPointer<QWidget> shown;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        } closings[] = {{first.data(), Qt::Key_Escape, Qt::NoModifier},
                        {second.data(), Qt::Key_W, Qt::ControlModifier},
                        {searchWindow, Qt::Key_Escape, Qt::NoModifier}};
        for (const auto &c : closings) {
            QVERIFY(c.shown && activate(c.shown));
            // The count must rise by exactly one per window, from 0 to 1, 1 to 2 and 2 to 3, so a
            // shortcut that fires twice fails as well. Ctrl+Q is pressed before the closing key
            // because the window has to be open to receive it.
            const int asked = int(quits.count());
            press(c.shown, Qt::Key_Q, Qt::ControlModifier);
            QCOMPARE(quits.count(), asked + 1);
            press(c.shown, c.key, c.modifiers);
            QVERIFY(!c.shown || !c.shown->isVisible());
        }
        // After three requests to quit and three closed windows, the main window must still be
        // there to take the keyboard.
        QVERIFY(activate(window.get()));
    }

    // Qt Test calls this after failed tests too, so the window is closed in either case.
    void cleanupTestCase()
    {
        windowfixture::closeWindow(window);
    }
};

// Stands in place of QTEST_MAIN: the fixture runs the test class, and its result becomes the exit
// code.
int main(int argc, char **argv)
{
    return windowfixture::runInOwnRoot<WindowLayoutTest>(argc, argv, QStringLiteral("tarvo-layout"));
}

#include "WindowLayoutTest.moc"
