// The configurator's tips in use, through the window's own mouse and key
// events: a tip never lies over a sheet and never holds the keyboard (Return
// and Escape reach the sheet), Escape closes it, and a click elsewhere while
// a tip shows does what it does without the tip.
#include "configurator/app/tests/WindowFixture.h"
#include "configurator/engine/mainwindow/TRVSection.h"
#include "configurator/engine/panes/StatusPane.h"
#include "configurator/ui/features/TRVAssistantViewController.h"
#include "configurator/ui/features/TRVProfilesViewController.h"
#include "configurator/ui/mainwindow/SidebarModel.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/FilePanelPresenter.h"
#include "ui/common/WindowPresenters.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

using windowfixture::settle;

namespace {

const QString kUpdateTip = QStringLiteral("DoNotDisplayTipForRuntimeRulesNeedsUpdate");

// The tip shown now, if one is.
TRVPopoverViewController *shownTip()
{
    TRVPopoverViewController *tip = TipService::currentTipPopover();
    return tip && tip->isVisible() ? tip : nullptr;
}

// What happened to a sheet while it was open.
struct SheetVisit {
    QString message;
    bool tipOverIt = false;
    bool closedByKey = false;
};

} // namespace

class TipsInTheWayTest : public QObject {
    Q_OBJECT
    std::shared_ptr<TRVMainWindowController> window;
    std::shared_ptr<windowfixture::QuietHelper> helper = std::make_shared<windowfixture::QuietHelper>();
    QList<SheetVisit> visits;
    Qt::Key answerKey = Qt::Key_Return;

    QModelIndex sidebarRow(SectionType type) const
    {
        const auto &groups = window->sections->sections();
        for (int g = 0; g < groups.size(); ++g)
            for (int r = 0; r < groups[g]->sections.size(); ++r)
                if (groups[g]->sections[r]->type == type)
                    return window->sections->indexForPath(g, r);
        return {};
    }

    // A click on the sidebar row, as the window system delivers it: to the
    // window, which hands it to what lies under the pointer.
    void clickSidebarRow(SectionType type)
    {
        QTreeView *view = window->outlineView;
        const QRect row = view->visualRect(sidebarRow(type));
        const QPoint at = view->viewport()->mapTo(window.get(), row.center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        settle();
    }

    TRVSection *shownSection() const
    {
        const QModelIndexList selected = window->outlineView->selectionModel()->selectedIndexes();
        return selected.size() == 1 ? window->sections->sectionAt(selected.first()) : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(windowfixture::useCarriedConfiguration(helper));
        window = windowfixture::openMainWindow();
        QVERIFY(window && window->isContentUnlocked());
        QApplication::setActiveWindow(window.get());
        // Every alert is a real sheet here, answered by a key from the
        // window system; what the tip did meanwhile is noted.
        alertPresenter() = [this](TRVAlert &alert) {
            QTimer::singleShot(0, [this, message = alert.message] {
                auto *sheet = qobject_cast<AlertDialog *>(QApplication::activeModalWidget());
                SheetVisit visit{message};
                if (!sheet)
                    return visits.append(visit);
                const QRect sheetRect = sheet->frameGeometry();
                visit.tipOverIt = shownTip() && shownTip()->geometry().intersects(sheetRect);
                QPointer<AlertDialog> guard(sheet);
                // A question before the result (load the preset?) is agreed to.
                QTest::keyClick(sheet->windowHandle(), message.endsWith('?') ? Qt::Key_Return : answerKey);
                settle();
                visit.closedByKey = !guard || !guard->isVisible();
                // Let go of a sheet the key did not reach, so the test goes on.
                if (guard && guard->isVisible())
                    guard->pressButton(0);
                visits.append(visit);
            });
            return presentAlertWindow(alert);
        };
        // PF is enabled: an edit offers the update tip.
        QTRY_VERIFY(controlStrip().as<TRVMainControlView>());
    }

    void cleanup()
    {
        if (auto *tip = TipService::currentTipPopover())
            tip->hide();
        settle();
        userDefaults().setObject(kUpdateTip, true);
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForGroupsLibrary"), true);
        filePanelPresenter() = nullptr;
    }

    // After "Load Selected Preset" and after an import the update tip is
    // offered while the "loaded" or "imported" sheet opens: it waits for the
    // sheet, which the keys reach, and then shows beside PLAY.
    void theUpdateTipWaitsForTheSheetAndLeavesItTheKeys_data()
    {
        QTest::addColumn<bool>("import");
        QTest::addColumn<int>("key");
        QTest::newRow("preset, Return") << false << int(Qt::Key_Return);
        QTest::newRow("preset, Escape") << false << int(Qt::Key_Escape);
        QTest::newRow("import, Return") << true << int(Qt::Key_Return);
        QTest::newRow("import, Escape") << true << int(Qt::Key_Escape);
    }
    void theUpdateTipWaitsForTheSheetAndLeavesItTheKeys()
    {
        QFETCH(bool, import);
        QFETCH(int, key);
        answerKey = Qt::Key(key);
        visits.clear();
        userDefaults().removeObject(kUpdateTip);
        QTemporaryDir folder;
        if (import) {
            const QString file = folder.filePath(QStringLiteral("exported.conf"));
            QVERIFY(QFile::copy(QStringLiteral(TARVO_APP_RESOURCES_DIR "/default.conf"), file));
            filePanelPresenter() = [file](const TRVFilePanel &) { return std::optional<QString>(file); };
            clickSidebarRow(SectionType::profiles);
            auto *pane = window->mainView->findChild<TRVProfilesViewController *>();
            QVERIFY(pane);
            // The gear's menu opens and waits; its item is clicked there.
            QTimer::singleShot(0, [pane] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                const QRect item = menu->actionGeometry(pane->action_importFromFile);
                QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, item.center());
            });
            QTest::mouseClick(pane->btn_gear, Qt::LeftButton);
        } else {
            clickSidebarRow(SectionType::assistant);
            auto *pane = window->mainView->findChild<TRVAssistantViewController *>();
            QVERIFY(pane && pane->btn_loadPreset->isEnabled());
            QTest::mouseClick(pane->btn_loadPreset, Qt::LeftButton);
        }
        settle();
        QCOMPARE(visits.size(), import ? 1 : 2);
        if (!import)
            QCOMPARE(visits.first().message, QStringLiteral("Load selected profile?"));
        for (const SheetVisit &visit : std::as_const(visits)) {
            QVERIFY2(!visit.tipOverIt, qPrintable(QStringLiteral("the tip lay over \"%1\"").arg(visit.message)));
            QVERIFY2(visit.closedByKey, qPrintable(QStringLiteral("the key did not reach \"%1\"").arg(visit.message)));
        }
        QCOMPARE(visits.last().message,
                 import ? QStringLiteral("Tarvo configuration imported") : QStringLiteral("Tarvo configuration loaded"));
        // The sheet gone, the tip shows beside PLAY.
        QTRY_VERIFY(shownTip());
        QCOMPARE(shownTip()->suppression, std::optional<QString>(kUpdateTip));
        auto strip = controlStrip().as<TRVMainControlView>();
        const QRect play(strip->segments[2]->mapToGlobal(QPoint(0, 0)), strip->segments[2]->size());
        QVERIFY(!shownTip()->geometry().intersects(play));
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        QVERIFY(!shownTip());
    }

    // Escape closes a tip (the status pane's, asked for while the pane is
    // made), typed where the keyboard is (the window under the tip) or in
    // the tip given the keyboard after all; the window's own Escape waits
    // for the next press.
    void escapeClosesTheTipAndOnlyTheTip_data()
    {
        QTest::addColumn<bool>("inTheTip");
        QTest::newRow("in the window") << false;
        QTest::newRow("in the tip") << true;
    }
    void escapeClosesTheTipAndOnlyTheTip()
    {
        QFETCH(bool, inTheTip);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QAction windowsEscape(QStringLiteral("Cancel"));
        windowsEscape.setShortcut(QKeySequence::Cancel);
        windowsEscape.setShortcutContext(Qt::WindowShortcut);
        window->addAction(&windowsEscape);
        QSignalSpy escapes(&windowsEscape, &QAction::triggered);
        userDefaults().removeObject(StatusPane::kBootScriptsTipKey);
        clickSidebarRow(SectionType::services);
        clickSidebarRow(SectionType::status);
        QTRY_VERIFY(shownTip());
        QCOMPARE(shownTip()->suppression, std::optional<QString>(StatusPane::kBootScriptsTipKey));
        QTest::keyClick(inTheTip ? shownTip()->windowHandle() : window->windowHandle(), Qt::Key_Escape);
        QVERIFY(!shownTip());
        QCOMPARE(escapes.count(), 0);
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        QCOMPARE(escapes.count(), 1);
        window->removeAction(&windowsEscape);
        userDefaults().setObject(StatusPane::kBootScriptsTipKey, true);
    }

    // With the groups' tip open, keys typed reach the window's focused field
    // and the tip stays; a click on "Lists" or a shortcut (Ctrl+F, the
    // search) does what it does without the tip, and the tip goes.
    void somethingDoneElsewhereDoesWhatItDoesWithoutTheTip_data()
    {
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("a click on Lists") << false;
        QTest::newRow("Ctrl+F") << true;
    }
    void somethingDoneElsewhereDoesWhatItDoesWithoutTheTip()
    {
        QFETCH(bool, shortcut);
        clickSidebarRow(SectionType::groups);
        QCOMPARE(shownSection()->type, SectionType::groups);
        userDefaults().removeObject(QStringLiteral("DoNotDisplayTipForGroupsLibrary"));
        // The groups' tip comes when the pane is shown: once more, with it on.
        clickSidebarRow(SectionType::services);
        clickSidebarRow(SectionType::groups);
        QTRY_VERIFY(shownTip());
        QCOMPARE(shownTip()->suppression, std::optional<QString>("DoNotDisplayTipForGroupsLibrary"));
        QPointer<TRVPopoverViewController> tip = shownTip();

        window->searchField->setFocus();
        for (const char key : {'s', 's', 'h'})
            QTest::keyClick(window->windowHandle(), key);
        QCOMPARE(window->searchField->text(), QStringLiteral("ssh"));
        QVERIFY(tip && tip->isVisible());
        window->searchField->clear();

        if (shortcut) {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            window->outlineView->setFocus();
            QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::ControlModifier);
            settle();
            QCOMPARE(window->focusWidget(), window->searchField);
        } else {
            clickSidebarRow(SectionType::lists);
            QCOMPARE(shownSection()->type, SectionType::lists);
        }
        QVERIFY(!tip || !tip->isVisible());
    }

    void cleanupTestCase()
    {
        alertPresenter() = nullptr;
        windowfixture::closeWindow(window);
    }
};

int main(int argc, char **argv)
{
    return windowfixture::runInOwnRoot<TipsInTheWayTest>(argc, argv, QStringLiteral("tarvo-tips"));
}

#include "TipsInTheWayTest.moc"
