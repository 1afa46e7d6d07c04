// The help windows: which keys open a window and what they print, the
// cascade of several windows, the help view's close button and the texts
// the configurator carries.
#include "configurator/ui/panes/TRVHelpViewController.h"
#include "configurator/ui/panes/TRVHelpWindowController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "ui/common/PaneHost.h"
#include "ui/common/WindowPlacement.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

namespace {

// Finds the windows through the application, since the code that opens them returns no pointer
// here. Closed ones that still await deletion are left out because they are no longer visible. The
// order of the result is not that of opening.
QList<TRVHelpWindowController *> openHelpWindows()
{
    QList<TRVHelpWindowController *> open;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<TRVHelpWindowController *>(widget); window && window->isVisible())
            open.append(window);
    return open;
}

// Closing only schedules the deletion of a window. No event loop runs between the steps of a test,
// so the pending deletions are carried out here by hand.
void closeHelpWindows()
{
    for (TRVHelpWindowController *window : openHelpWindows())
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Takes the main window's place and counts requests to close the help area; the other overrides
// are empty because the interface demands them.
class MainWindowStandIn : public QObject, public TRVMainWindowSeam {
public:
    int closes = 0;
    void showPFStatus(bool) override {}
    void setContentUnlocked(bool) override {}
    void makeKeyAndOrderFront() override {}
    void selectSidebarNode(int, int) override {}
    void closeHelpView() override { ++closes; }
};

} // namespace

class HelpWindowsTest : public QObject {
    Q_OBJECT

private slots:
    // Connects the presenter to the real windows, so that showHelpSection in the tests opens what
    // a user would see.
    void init() { helpPresenter() = [](const QString &key) { TRVHelpWindowController::showSection(key); }; }
    void cleanup()
    {
        // Presenter, entries and main window are shared by the process, so each is put back for
        // the next test, after the windows using them are closed.
        closeHelpWindows();
        helpEntries().clear();
        helpPresenter() = nullptr;
        closeMainWindow();
    }

    void lookupDecidesWhatOpensAndWhatPrints()
    {
        // One section for each length that matters: no texts, a title alone, and more than the two
        // texts a window shows.
        const QHash<QString, QStringList> carried{
            {QStringLiteral("none"), {}},
            {QStringLiteral("one"), {QStringLiteral("Only a title")}},
            {QStringLiteral("three"), {QStringLiteral("Title"), QStringLiteral("Line one\nLine two"), QStringLiteral("extra")}},
        };
        // A key that is not in the dictionary prints a message and opens nothing. A key that is
        // there but has fewer than two texts opens nothing either, and silently. With three texts
        // a window opens on the first two, and "extra" is ignored.
        const struct {
            QHash<QString, QStringList> dictionary;
            QString key;
            QStringList prints;
            bool opens;
        } cases[] = {
            {carried, QStringLiteral("missing"), {QStringLiteral("section missing not implemented yet!")}, false},
            {{}, QStringLiteral("tarvo"), {QStringLiteral("section tarvo not implemented yet!")}, false},
            {carried, QStringLiteral("none"), {}, false},
            {carried, QStringLiteral("one"), {}, false},
            {carried, QStringLiteral("three"), {}, true},
        };
        for (const auto &c : cases) {
            helpEntries() = c.dictionary;
            // Made anew in each round, so prints of an earlier case do not count for this one.
            enginetest::PrintCapture prints;
            showHelpSection(c.key);
            QCOMPARE(prints.prints(), c.prints);
            const auto open = openHelpWindows();
            QCOMPARE(open.size(), c.opens ? 1 : 0);
            if (c.opens) {
                QCOMPARE(open[0]->helptitle->text(), QStringLiteral("Title"));
                QCOMPARE(open[0]->textview->toPlainText(), QStringLiteral("Line one\nLine two"));
                QVERIFY(open[0]->textview->isReadOnly());
                QCOMPARE(open[0]->helpSection, c.key);
            }
            // Without this the window of one case would be counted in the next.
            closeHelpWindows();
        }
    }

    void eachCallOpensItsOwnWindowCascaded()
    {
        helpEntries() = {{QStringLiteral("dummynet"), {QStringLiteral("Bandwidth"), QStringLiteral("Pipes")}}};
        showHelpSection(QStringLiteral("dummynet"));
        showHelpSection(QStringLiteral("dummynet"));
        const auto open = openHelpWindows();
        QCOMPARE(open.size(), 2);
        // The list does not tell which window came first, so a step of kWindowCascade right and
        // down is accepted in either direction.
        const QPoint first = open[0]->pos(), second = open[1]->pos();
        const QPoint step(kWindowCascade, kWindowCascade);
        QVERIFY2(second - first == step || first - second == step,
                 qPrintable(QStringLiteral("%1,%2 / %3,%4").arg(first.x()).arg(first.y()).arg(second.x()).arg(second.y())));
        // A closed window frees itself.
        QPointer<TRVHelpWindowController> closed = open[0];
        closed->close();
        // The QPointer turns null only when the object is really destroyed, hence the pending
        // deletion is run before it is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(closed.isNull());
        QCOMPARE(openHelpWindows().size(), 1);
    }

    void helpViewShowsItsTextsAndClosesTheMainWindowsHelpArea()
    {
        TRVHelpViewController view;
        view.helptitle = QStringLiteral("Title");
        view.helptext = QStringLiteral("a\nb");
        // The two texts are plain members, and viewDidLoad copies them into the widgets; they must
        // be set before it is called.
        view.viewDidLoad();
        QCOMPARE(view.label_title->text(), QStringLiteral("Title"));
        QCOMPARE(view.field_text->toPlainText(), QStringLiteral("a\nb"));

        view.btn_close->click();   // no main window: nothing happens
        auto main = std::make_shared<MainWindowStandIn>();
        // The main window is registered after the view was built and after a first click, yet the
        // next click reaches it: the view looks it up at the time of the click.
        mainWindow().set(main);
        view.btn_close->click();
        QCOMPARE(main->closes, 1);
    }

    void everyKeyTheConfiguratorPassesHasATitleAndAText()
    {
        QString error;
        // Reads the help texts the build names in TARVO_HELP_PLIST, not a made-up dictionary, so a
        // missing section is noticed here.
        const auto plist = PropertyList::readFile(QStringLiteral(TARVO_HELP_PLIST), &error);
        QVERIFY2(plist && plist->typeId() == QMetaType::QVariantMap, qPrintable(error));
        const QVariantMap entries = plist->toMap();
        for (const char *key : {"tarvo", "services", "groups", "lists", "ruleeditor", "profiles", "dummynet", "logs",
                                "firewallstatus", "pfcounters", "pfauthorizations", "baserules", "unmanagedports",
                                "hiddenservices", "inboundrules", "outboundrules", "natrules", "customrules"}) {
            // A missing key gives an empty list and fails on the size, with the key as the
            // message. Each entry must be exactly a title and a text, both strings and neither
            // blank.
            const QVariantList entry = entries.value(QString::fromLatin1(key)).toList();
            QVERIFY2(entry.size() == 2, key);
            for (const QVariant &text : entry)
                QVERIFY2(text.typeId() == QMetaType::QString && !text.toString().trimmed().isEmpty(), key);
        }
    }
};

TARVO_QTEST_MAIN(HelpWindowsTest)
#include "HelpWindowsTest.moc"
