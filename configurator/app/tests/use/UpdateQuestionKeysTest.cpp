// The first start's "Enable Auto Update?" sheet answered from the keyboard
// over the real main window: the button that has the keyboard answers
// Return (and Space), the default answers when no button has it, and the
// settings stored follow the answer given.
#include "configurator/app/tests/WindowFixture.h"
#include "configurator/engine/startup/TVStartup.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/WindowPresenters.h"
#include "ui/common/tests/KeyPresses.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const QString kCheckForUpdates = QStringLiteral("checkForTarvoUpdates");
const QString kDoNotAsk = QStringLiteral("doNotAskToEnableTarvoUpdateSearch");

} // namespace

class UpdateQuestionKeysTest : public QObject {
    Q_OBJECT
    std::shared_ptr<TRVMainWindowController> window;
    std::shared_ptr<windowfixture::QuietHelper> helper = std::make_shared<windowfixture::QuietHelper>();

private slots:
    void initTestCase()
    {
        QVERIFY(windowfixture::useCarriedConfiguration(helper));
        window = windowfixture::openMainWindow();
        QVERIFY(window && window->isContentUnlocked());
        QVERIFY(keypresses::activate(window.get()));
        // An enabled check asks this machine only, and nobody answers there.
        userDefaults().setObject(QStringLiteral("updateCheckAddress"), QStringLiteral("http://127.0.0.1:9/version.txt"));
    }

    void theAnswerIsTheButtonWithTheKeyboardElseTheDefault_data()
    {
        // Where Tab takes the keyboard before the key, the key, and the
        // answer: 0 enables the checks, 1 declines them, -1 is none.
        QTest::addColumn<QStringList>("stops");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        QTest::newRow("Return as it opens") << QStringList() << int(Qt::Key_Return) << 0;
        QTest::newRow("Return on No, Thanks") << QStringList{"No, Thanks"} << int(Qt::Key_Return) << 1;
        QTest::newRow("Space on No, Thanks") << QStringList{"No, Thanks"} << int(Qt::Key_Space) << 1;
        QTest::newRow("Return on Enable") << QStringList{"Enable Auto Update"} << int(Qt::Key_Return) << 0;
        QTest::newRow("Return on the box past No, Thanks")
            << QStringList{"No, Thanks", "box"} << int(Qt::Key_Return) << 0;
        QTest::newRow("Escape on No, Thanks") << QStringList{"No, Thanks"} << int(Qt::Key_Escape) << -1;
    }
    void theAnswerIsTheButtonWithTheKeyboardElseTheDefault()
    {
        QFETCH(QStringList, stops);
        QFETCH(int, key);
        QFETCH(int, answer);
        userDefaults().removeObject(kCheckForUpdates);
        userDefaults().removeObject(kDoNotAsk);

        // The question is a real sheet of the window; once it shows, the
        // keys are pressed on it as a person would.
        QList<int> answers;
        QString problem;
        alertPresenter() = [&](TRVAlert &alert) {
            QTimer::singleShot(0, [&] {
                QPointer<AlertDialog> sheet = qobject_cast<AlertDialog *>(QApplication::activeModalWidget());
                if (!sheet) {
                    problem = QStringLiteral("no sheet");
                    return;
                }
                if (!sheet->isSheet() || !keypresses::activate(sheet))
                    problem = QStringLiteral("not a sheet of the window that has the keyboard");
                QHash<QString, QWidget *> controls{{QStringLiteral("box"), sheet->suppressionButton()}};
                for (QPushButton *button : sheet->buttons())
                    controls.insert(button->text(), button);
                for (const QString &stop : std::as_const(stops))
                    if (problem.isEmpty() && !keypresses::tabTo(sheet, controls.value(stop)))
                        problem = stop + QStringLiteral(" never had the keyboard");
                if (problem.isEmpty())
                    QTest::keyClick(sheet->windowHandle(), Qt::Key(key));
                // Let go of a sheet the keys did not close, so the test goes on.
                if (sheet && sheet->isVisible()) {
                    if (problem.isEmpty())
                        problem = QStringLiteral("the key left the sheet open");
                    sheet->reject();
                }
            });
            answers << presentAlertWindow(alert);
            return answers.last();
        };
        TVStartup startup;
        startup.checkForUpdatesAtStart();
        QTRY_COMPARE(answers.size(), 1);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(answers.first(), answer);
        QCOMPARE(userDefaults().contains(kCheckForUpdates), answer != -1);
        QCOMPARE(userDefaults().boolForKey(kCheckForUpdates), answer == 0);
        QCOMPARE(userDefaults().boolForKey(kDoNotAsk), answer == 0);
    }

    void cleanupTestCase()
    {
        alertPresenter() = nullptr;
        windowfixture::closeWindow(window);
    }
};

int main(int argc, char **argv)
{
    return windowfixture::runInOwnRoot<UpdateQuestionKeysTest>(argc, argv, QStringLiteral("tarvo-update-keys"));
}

#include "UpdateQuestionKeysTest.moc"
