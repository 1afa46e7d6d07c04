// The ruleset overview over the carried "Web Server" preset: the detached
// window follows edits keeping the open anchors and the scroll position,
// the embedded pane does not; the collapse and expand commands; one
// detached window at most, its main window's.
#include "configurator/ui/panes/TRVOverviewViewController.h"
#include "configurator/ui/panes/TRVOverviewWindowController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/ui/mainwindow/MainWindowSeams.h"
#include "configurator/engine/panes/TRVOverviewState.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "model/state/Preferences.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"

#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

namespace {

// The main window as far as the detached overview goes.
class OverviewHolder : public QObject, public TRVDetachedOverviewHolder {};

// Looks at the direct children of `parent` only and answers the first whose text begins with
// `start`. No match gives an invalid index, so the tests use isValid() to prove both that a line
// is there and that it is not.
QModelIndex childWithText(const QAbstractItemModel *model, const QModelIndex &parent, const QString &start)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString().startsWith(start))
            return index;
    }
    return {};
}

// The anchors directly under the root that are open, by line text.
QStringList openAnchors(const TRVOverviewViewController &view)
{
    QStringList open;
    // Row 0 at the top level is the root line. Only its own children are checked, so an open
    // anchor nested deeper is not reported.
    const QModelIndex root = view.rulesTreeController->index(0, 0);
    for (int row = 0; row < view.rulesTreeController->rowCount(root); ++row) {
        const QModelIndex child = view.rulesTreeController->index(row, 0, root);
        if (view.outlineview->isExpanded(child))
            open.append(child.data().toString());
    }
    return open;
}

} // namespace

class OverviewPaneTest : public QObject {
    Q_OBJECT

private:
    // Made first in init() and released last in cleanup(), so that each test runs wholly within
    // its lifetime.
    std::unique_ptr<TestRoot> root;
    // Held here so that a test can drop it and see what goes with it. One test resets it early,
    // which is why cleanup() checks it for null.
    std::shared_ptr<OverviewHolder> main;

    std::shared_ptr<TRVOverviewWindowController> detachedWindow() const
    {
        // Null when nothing is detached. `main` itself must be set, as it is dereferenced
        // unchecked.
        return std::dynamic_pointer_cast<TRVOverviewWindowController>(main->detachedOverview);
    }
    // Presses the real button, then answers the view of whatever window the holder has. With a
    // window already detached that is the existing view, which detachTwiceGivesOneWindow relies
    // on.
    std::shared_ptr<TRVOverviewViewController> detach(TRVOverviewViewController &embedded)
    {
        embedded.btn_detach->click();
        const auto window = detachedWindow();
        return window ? window->view() : nullptr;
    }

private slots:
    void init()
    {
        root = std::make_unique<TestRoot>();
        servicesLibraryPathOverride() = QStringLiteral(TARVO_APP_RESOURCES_DIR "/servicesLibrary.plist");
        // The load answers an error text, or nothing on success. On an error QVERIFY2 leaves
        // init() and Qt Test skips the test function, so no test runs on a half-loaded preset.
        const auto error = configuration().load(QStringLiteral(TARVO_APP_RESOURCES_DIR "/preset2.conf"));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        // NAT off is the starting point: the 'tarvo.nat' anchor must be missing at first, so that
        // its later appearance proves an update.
        prefNATEnable() = false;
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForOverview"), true);
        main = std::make_shared<OverviewHolder>();
        mainWindow().set(main);
    }
    void cleanup()
    {
        if (main && main->detachedOverview)
            main->detachedOverview->close();
        closeMainWindow();
        main.reset();
        // Objects given to deleteLater() are destroyed only when their DeferredDelete event is
        // delivered. Delivering them here keeps a window from living on into the next test, where
        // topLevelWidgets() would count it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        firewallModel().clearConfiguration();
        root.reset();
    }

    void reopenedAnchorsAreThoseRememberedByTheirExactLine()
    {
        // Builds a root whose first child is a fixed rule line, followed by one anchor holding a
        // single rule for each text given.
        auto tree = [](const QStringList &anchors) {
            QList<TRVOverviewItem::Ptr> children{TRVOverviewItem::ruleItem(QStringLiteral("set skip on lo0"), {})};
            for (const QString &anchor : anchors)
                children.append(TRVOverviewItem::anchorItem(anchor, {TRVOverviewItem::ruleItem(QStringLiteral("pass"), {})}, {}, {}));
            return TRVOverviewItem::anchorItem(QStringLiteral("PF Root"), children, {}, {});
        };
        const struct {
            const char *what;
            QStringList remembered;
            QStringList anchors;
            // One flag per child of the root, in order, so the first one stands for the "set skip"
            // rule line. Remembering "anchor a" over anchors a and b gives {false, true, false}.
            QList<bool> open;
        } cases[] = {
            {"open stays open, closed stays closed", {"anchor a"}, {"anchor a", "anchor b"}, {false, true, false}},
            {"a changed line comes back closed", {"anchor 'a' label \"A\""}, {"anchor 'a' label \"B\""}, {false, false}},
            {"nothing remembered: all closed", {}, {"anchor a", "anchor b"}, {false, false, false}},
            {"a rule line is never opened", {"set skip on lo0"}, {"anchor a"}, {false, false}},
        };
        for (const auto &c : cases)
            QVERIFY2(TRVOverviewState::reopenedAnchors(tree(c.anchors), c.remembered) == c.open, c.what);
        // A missing tree gives an empty list, not a list of closed flags.
        QVERIFY(TRVOverviewState::reopenedAnchors(nullptr, {}).isEmpty());
    }

    void detachedViewFollowsEditsKeepingOpenAnchorsAndScroll()
    {
        TRVOverviewViewController embedded;
        const auto view = detach(embedded);
        QVERIFY(view && view->isDetached);
        QVERIFY(view->btn_detach->isHidden());
        auto window = detachedWindow();
        // Kept low so that the lines do not all fit and the scroll bar gets a range; the check on
        // maximum() below guards this.
        window->resize(700, 260);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        const QAbstractItemModel *model = view->rulesTreeController;
        const QModelIndex pfRoot = model->index(0, 0);
        const QModelIndex inbound = childWithText(model, pfRoot, QStringLiteral("load anchor 'tarvo.inbound'"));
        const QModelIndex outbound = childWithText(model, pfRoot, QStringLiteral("load anchor 'tarvo.outbound'"));
        QVERIFY(inbound.isValid() && outbound.isValid());
        QVERIFY(!childWithText(model, pfRoot, QStringLiteral("load anchor 'tarvo.nat'")).isValid());
        // Collapsing first gives a known state, so that the one anchor expanded next is the only
        // open one and `before` holds exactly one line.
        window->btn_collapse->click();
        view->outlineview->expand(inbound);
        QScrollBar *scroll = view->outlineview->verticalScrollBar();
        QVERIFY2(scroll->maximum() > 3, "the fixture must scroll");
        // Must lie below the maximum checked above, because a scroll bar clamps larger values and
        // the later comparison with 3 would fail.
        scroll->setValue(3);
        const QStringList before = openAnchors(*view);
        QCOMPARE(before.size(), 1);

        // An edit that adds anchors: the new ones come back closed.
        prefNATEnable() = true;
        // Comes after the preference is set, so that a rebuild it causes already sees NAT on. The
        // rebuild need not be immediate, hence the wait.
        firewallModel().markAsModified();
        QVERIFY(enginetest::waitUntil([&] {
            // The root is looked up again on each poll, as a plain QModelIndex taken before the
            // edit must not be used once the model has changed.
            return childWithText(view->rulesTreeController, view->rulesTreeController->index(0, 0),
                                 QStringLiteral("load anchor 'tarvo.nat'")).isValid();
        }));
        // `before` lists only the inbound anchor, so equality shows both that it is open again and
        // that the new NAT anchor came back closed.
        QCOMPARE(openAnchors(*view), before);
        QCOMPARE(scroll->value(), 3);
        QCOMPARE(view->tmpOffSet.y(), 3);

        // The embedded pane kept what it showed when it was made.
        QVERIFY(!childWithText(embedded.rulesTreeController, embedded.rulesTreeController->index(0, 0),
                               QStringLiteral("load anchor 'tarvo.nat'")).isValid());

        // A closed window does not follow; shown again, it shows the current ruleset.
        window->close();
        prefNATEnable() = false;
        firewallModel().markAsModified();
        // Gives a pending update the chance to run. The NAT line still being there, although NAT
        // is now off, shows that the closed window was left alone.
        QCoreApplication::processEvents();
        QVERIFY(childWithText(view->rulesTreeController, view->rulesTreeController->index(0, 0),
                              QStringLiteral("load anchor 'tarvo.nat'")).isValid());
        // Detaching again brings the same view up to date: the checks below still go through the
        // `view` taken at the start.
        embedded.clickDetachWindow();
        QVERIFY(!childWithText(view->rulesTreeController, view->rulesTreeController->index(0, 0),
                               QStringLiteral("load anchor 'tarvo.nat'")).isValid());
        QCOMPARE(openAnchors(*view), before);
    }

    void collapseAndExpandAllAndWhereExpandersShow()
    {
        TRVOverviewViewController pane;
        const QStandardItemModel *model = pane.rulesTreeController;
        const QModelIndex pfRoot = model->index(0, 0);
        pane.btn_collapse->click();
        // Collapsing closes the anchors but leaves the root open, otherwise the pane would show a
        // single line.
        QVERIFY(pane.outlineview->isExpanded(pfRoot));
        QVERIFY(openAnchors(pane).isEmpty());
        pane.btn_expand->click();
        int anchorsWithRules = 0;
        for (int row = 0; row < model->rowCount(pfRoot); ++row) {
            const QModelIndex child = model->index(row, 0, pfRoot);
            const auto item = pane.itemAt(child);
            QVERIFY(item);
            // Only an anchor with rules can open; a rule row never has children.
            QCOMPARE(model->hasChildren(child), item->isAnchor && !item->rules.isEmpty());
            if (model->hasChildren(child)) {
                ++anchorsWithRules;
                QVERIFY(pane.outlineview->isExpanded(child));
            }
        }
        // Keeps the loop from passing without having tested much: at least three anchors must have
        // had rules and been found open.
        QVERIFY(anchorsWithRules > 2);
    }

    void detachTwiceGivesOneWindow()
    {
        TRVOverviewViewController first;
        TRVOverviewViewController second;
        QVERIFY(!first.btn_detach->isHidden());
        const auto view = detach(first);
        const auto window = detachedWindow();
        QVERIFY(view && window);
        // Compares the pointers, so it must be the very same view and not a second one with equal
        // content.
        QCOMPARE(detach(second), view);
        QCOMPARE(detachedWindow(), window);
        int windows = 0;
        // The condition adds 0 or 1. Only visible windows count here, whereas the last test counts
        // hidden ones too.
        for (QWidget *top : QApplication::topLevelWidgets())
            windows += qobject_cast<TRVOverviewWindowController *>(top) && top->isVisible();
        QCOMPARE(windows, 1);
    }

    // The detached window is its main window's: it goes with it, and a pane
    // shown without a main window has nothing to detach into.
    void detachedWindowGoesWithTheMainWindow()
    {
        TRVOverviewViewController embedded;
        embedded.btn_detach->click();
        // A QPointer does not own the window and turns null when it is destroyed. A shared pointer
        // kept here would hold the window alive and defeat the check.
        QPointer<QWidget> window = main->detachedOverview.get();
        QVERIFY(window && window->isVisible());
        closeMainWindow();
        // The test's own reference to the holder has to go as well, since the holder shares
        // ownership of the window.
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);

        // The embedded pane outlives the main window, and its button must then do nothing: no
        // window may exist, not even a hidden one.
        embedded.btn_detach->click();
        int windows = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            windows += qobject_cast<TRVOverviewWindowController *>(top) != nullptr;
        QCOMPARE(windows, 0);
    }
};

TARVO_QTEST_MAIN(OverviewPaneTest)
#include "OverviewPaneTest.moc"
