// The window, the control strip and the engine together, offscreen: the
// lock, the profiles pane, an apply that the PF stand-in accepts and one it
// refuses. The helper is in-process: it writes the files into the private
// root and answers with what pfctl says of them.
#include "PfctlTestHelper.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/ui/features/TRVProfilesViewController.h"
#include "ui/common/AlertDialog.h"
#include "configurator/engine/mainwindow/LocalAuthentication.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "ui/common/PFTextLabel.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVRule.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/pf/PfctlTool.h"

#include <QFile>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace {

// Keeps the authentication reply instead of calling it, so the test can see the window still
// locked and then grant access itself.
class DeferredContext : public LocalAuthenticationContext {
public:
    // Static because the factory gives the context away to the code that asked for it; the test
    // reaches the reply through the class.
    static inline std::function<void(LocalAuthenticationOutcome)> pending;
    bool canEvaluatePolicy(QString *) override { return true; }
    void evaluatePolicy(const QString &, std::function<void(LocalAuthenticationOutcome)> reply) override
    {
        pending = std::move(reply);
    }
};

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

    // The window as the configurator opens it over a private root, unlocked
    // by the administrator; the remote question is asked at an apply when
    // `askRemote`.
    std::shared_ptr<TRVMainWindowController> openUnlocked(const TestRoot &root, bool askRemote)
    {
        root.makeDir(workingDirectory);
        root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Profiles/"));
        root.writeFile(QStringLiteral("/etc/pf.anchors/com.apple"), "");
        // Both defaults are written on every call, so an answer stored by an earlier test does not
        // decide whether the question appears.
        userDefaults().setObject(QStringLiteral("doNotAskForRemoteSecurity"), !askRemote);
        userDefaults().setObject(QStringLiteral("useRemoteSecurity"), false);

        // The model lists are global, so they are emptied before the single option rule goes in; a
        // container left by another test would otherwise stay in them.
        emptyModelLists();
        auto base = std::make_shared<TRVBaseRuleContainer>();
        base->subtype = BaseRulesSubType::pfoptions;
        base->rules = {TRVRule::makeOptionRule(std::nullopt, QStringLiteral("skip on lo0"), true)};
        allBaseRuleContainers().append(base);

        helper = std::make_shared<PfctlTestHelper>();
        // The test and the engine share one helper, which lets the test read the recorded `calls`.
        // The lambda captures `this`, so closeWindow() takes it out of the global source again.
        setHelperProxySource([this](HelperErrorHandler) { return helper; });
        currentUserIsAdminCheck() = [] { return true; };
        localAuthenticationFactory() = [] { return std::make_unique<DeferredContext>(); };
        paneTable()[SectionType::profiles] = [] {
            return std::shared_ptr<QObject>(makeRegistered<TRVProfilesViewController>());
        };

        // Helper source, administrator check, authentication factory and pane table are set before
        // the window exists, because the prompt is expected to be pending as soon as show()
        // returns.
        auto window = makeRegistered<TRVMainWindowController>(nullptr, composeStripWithHelper);
        mainWindow().set(window);
        window->show();
        // Locked until the administrator has answered the prompt.
        if (window->isContentUnlocked() || !DeferredContext::pending)
            return nullptr;
        // A failure to unlock gives null: QVERIFY leaves by a plain return and cannot be used in a
        // function with a result, so the callers check the pointer.
        DeferredContext::pending(LocalAuthenticationOutcome::granted);
        if (!QTest::qWaitFor([&] { return window->isContentUnlocked(); }, 5000))
            return nullptr;
        return window;
    }

    // Takes the pointer by value: callers move theirs in, and reset() drops the test's reference
    // while the pane table and the helper are still in place.
    void closeWindow(std::shared_ptr<TRVMainWindowController> window)
    {
        window->close();
        window.reset();
        paneTable().clear();
        setHelperProxySource({});
        helper.reset();
        emptyModelLists();
        // Destroys now what was given to deleteLater(), so that it does not live on into the next
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::shared_ptr<PfctlTestHelper> helper;

private slots:
    void lockProfilesApplyAndRefusal()
    {
        TestRoot root;
        auto window = openUnlocked(root, false);
        QVERIFY(window);

        // Group 0, row 2 is the Import/Export row; its pane comes from the factory that
        // openUnlocked() put into paneTable().
        window->selectSidebarNode(0, 2);
        QVERIFY(shownPane().as<TRVProfilesViewController>());

        auto strip = controlStrip().as<TRVMainControlView>();
        QVERIFY(strip);
        strip->clickFirewallSegmentedControl(2);
        QVERIFY(QTest::qWaitFor([&] { return strip->label_console->text() == QLatin1String("PF Enabled"); }, 10000));
        QVERIFY(strip->segments[2]->isEnabled());
        // The save can be recorded after the console text has changed, so it is waited for before
        // the order of the calls is compared.
        QVERIFY(QTest::qWaitFor([&] { return helper->calls.contains("save"); }, 5000));
        QCOMPARE(helper->calls.indexOf("apply") < helper->calls.indexOf("save"), true);

        // A custom rule pfctl refuses: its row is marked and the alert shows it.
        auto custom = TRVCustomContainer::make(0);
        auto broken = std::make_shared<TRVRule>();
        broken->type = RuleType::manual;
        broken->targetAnchor = TargetAnchor::custom;
        broken->isManuallyTyped = true;
        // `frm` is not a PF keyword, so pfctl stops at this line with a syntax error.
        broken->string = QStringLiteral("pass in frm any to <bruteforce>");
        custom->rules = {broken};
        allCustomContainers().append(custom);
        strip->clickFirewallSegmentedControl(2);
        QVERIFY(QTest::qWaitFor([&] { return strip->label_console->text() == QLatin1String("PF Error!"); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return window->ruleErrorAlert() != nullptr; }, 5000));
        // Path 2, 3 is Custom Rules, the section of the refused rule; the error image has replaced
        // its usual one.
        QCOMPARE(window->sections->data(window->sections->indexForPath(2, 3), SidebarModel::kImageNameRole).toString(),
                 QString("tarvoerror2"));
        const auto *rule = window->ruleErrorAlert()->findChild<PFTextLabel *>("alert_rule");
        QVERIFY(rule->attributedText().text.contains(QLatin1String("pass in frm any to <bruteforce>")));
        QVERIFY(!window->ruleErrorAlert()->findChild<QLabel *>("alert_error")->text().isEmpty());
        window->ruleErrorAlert()->pressButton(0);
        closeWindow(std::move(window));
    }

    // Apply pressed from the keyboard: the remote question asked and
    // answered with keys, the keyboard is on Apply again once the apply
    // ends, not on the toolbar's first control.
    void theKeyboardComesBackToApplyAfterTheRemoteQuestion()
    {
        TestRoot root;
        auto window = openUnlocked(root, true);
        QVERIFY(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto strip = controlStrip().as<TRVMainControlView>();
        QVERIFY(strip);
        QToolButton *apply = strip->segments[2];
        apply->setFocus(Qt::TabFocusReason);
        // The key goes to the window and not to the button, so it takes the way of real input and
        // reaches Apply only if Apply has the focus.
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        QWidget *question = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (question = QApplication::activeModalWidget()) != nullptr; }, 5000));
        QVERIFY(QTest::qWaitForWindowActive(question));
        // "I'm in front of this Mac", the button after the default.
        QTest::keyClick(question->windowHandle(), Qt::Key_Tab);
        // Return has to act on the button Tab moved to. Had it pressed the default one, the check
        // of `useRemoteSecurity` at the end would show it.
        QTest::keyClick(question->windowHandle(), Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return strip->label_console->text() == QLatin1String("PF Enabled"); }, 10000));
        // Qt takes the focus from a widget that is disabled, and the strip is disabled during an
        // apply. The focus can therefore be compared only after Apply is enabled and the main
        // window is active again.
        QVERIFY(QTest::qWaitFor([&] { return apply->isEnabled(); }, 5000));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(apply));
        QVERIFY(!userDefaults().boolForKey(QStringLiteral("useRemoteSecurity")));
        closeWindow(std::move(window));
    }
};

#include "EndToEndTest.moc"

// The result is that of qExec: 0 when all tests of the class passed.
int runEndToEndTests(int argc, char **argv)
{
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}
