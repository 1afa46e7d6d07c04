// tarvo-screenshots writes one picture per window state, none of them blank.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class ScreenshotsTest : public QObject {
    Q_OBJECT

private slots:
    void writesEveryWindowAndNoneIsBlank()
    {
        QTemporaryDir out;
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        run.setProcessEnvironment(env);
        run.start(QStringLiteral(TARVO_SCREENSHOTS), {out.path()});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);

        const QStringList files = QDir(out.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
        // Twenty sidebar rows, five strip states, the locked, welcome and
        // marked windows, question, countdown twice, alert, tip, search, about,
        // eight rule editors, an existing rule, its service menu and the
        // typed-rule tab; the overview embedded and
        // detached, three hosts-file views, two bandwidth selections, the
        // runtime pipes, the nations pane and its sheet twice, a help window;
        // each library pane with its sheet; the open ports, with a port
        // selected and with the new-service sheet.
        QVERIFY(files.size() >= 68);
        // Every image the program made is there (each window adds its own;
        // the names below stand for them).
        const QByteArray said = run.readAllStandardOutput();
        const QString expected = QStringLiteral("tarvo-screenshots: %1 images in ").arg(files.size());
        QVERIFY2(QString::fromUtf8(said).contains(expected), said.constData());
        for (const char *name : {"sidebar-0.2-import-export.png", "strip-error.png", "remote-question.png",
                                    "countdown.png", "rule-error-alert.png", "tip.png", "search-pane.png",
                                    "window-locked.png", "menu-tarvo-locked.png",
                                    "alert-quit-tarvo-not-administrator.png", "log-pane.png",
                                    "log-pane-not-administrator.png", "log-pane-empty.png",
                                    "alert-only-an-administrator-can-install-tarvo-menulet.png", "rule-editor-custom-option.png",
                                    "rule-editor-typed-tab.png",
                                    "open-ports-selected.png",
                                    "overview-detached.png", "hosts-text.png", "bandwidth-queue.png", "runtime-pipes.png",
                                    "nations-pane.png", "nations-sheet-downloading.png",
                                    "help-window.png", "library-services.png", "library-services-add-sheet.png",
                                    "library-groups.png", "library-groups-add-sheet.png", "library-lists.png",
                                    "library-lists-main.png", "library-lists-add-sheet.png"})
            QVERIFY2(files.contains(QString::fromLatin1(name)), name);
        // The hidden-services pane and two of its sheets.
        for (const char *name : {"knocking-pane.png", "knocking-access-code.png", "knocking-key.png"})
            QVERIFY2(files.contains(QString::fromLatin1(name)), name);
        for (const QString &file : files) {
            const QImage image(QDir(out.path()).filePath(file));
            QVERIFY2(!image.isNull() && image.width() > 50 && image.height() > 20, qPrintable(file));
            QSet<QRgb> colours;
            for (int y = 0; y < image.height() && colours.size() < 3; y += 3)
                for (int x = 0; x < image.width() && colours.size() < 3; x += 3)
                    colours.insert(image.pixel(x, y));
            QVERIFY2(colours.size() >= 3, qPrintable(file));
        }
    }
};

QTEST_GUILESS_MAIN(ScreenshotsTest)
#include "ScreenshotsTest.moc"
