// The runtime pipes pane: one request at load, one coloured row per reply
// entry in reply order, and nothing shown when the helper cannot answer.
#include "configurator/ui/panes/TRVRuntimeDummynetViewController.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "model/PFSyntaxColouring.h"
#include "platform/foundation/testing/TestPrograms.h"

#include <QStandardItemModel>
#include <QTest>

namespace {

// Answers with a canned reply, fails, or keeps the reply block for later.
class RuntimeHelper : public PFHelperProtocol {
public:
    QVariantList reply;
    // Takes precedence over `holdReply` and `reply`: when set, only the error handler is called
    // and the reply block is not.
    std::optional<XPCError> failure;
    bool holdReply = false;
    QStringList paths;
    QList<ArrayReply> held;
    // Set each time a proxy is fetched, so with two panes it belongs to the one that asked last.
    HelperErrorHandler onError;

    void getPfRuntimeDataWithPath(QString path, ArrayReply r) override
    {
        paths.append(path);
        if (failure)
            onError(*failure);
        else if (holdReply)
            held.append(std::move(r));
        else
            r(reply);
    }
};

QVariantMap element(const QString &text)
{
    return {{QStringLiteral("element"), text}};
}

// The text of each row in model order, for comparing the whole list at once.
QStringList rows(const TRVRuntimeDummynetViewController &pane)
{
    QStringList out;
    for (int i = 0; i < pane.pipesArrayController->rowCount(); ++i)
        out.append(pane.pipesArrayController->item(i)->text());
    return out;
}

} // namespace

class RuntimeDummynetPaneTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<RuntimeHelper> helper;

    // Starts each test with a fresh helper. The source captures `this` and reads `helper` at each
    // call, so cleanup() must clear it before the test object goes.
    void useHelper()
    {
        helper = std::make_shared<RuntimeHelper>();
        setHelperProxySource([this](HelperErrorHandler handler) {
            helper->onError = std::move(handler);
            return helper;
        });
    }

private slots:
    void cleanup() { setHelperProxySource({}); }

    // A long run does not always end as one blank. The results fit a pass turning three blanks
    // into one, then a pass turning two into one: five blanks go to three and then two, while six
    // go to two and then one.
    void blankRunsShrinkInTwoPasses()
    {
        const struct {
            const char *in;
            const char *out;
        } cases[] = {{"a b", "a b"}, {"a  b", "a b"}, {"a   b", "a b"}, {"a    b", "a b"}, {"a     b", "a  b"},
                     {"a      b", "a b"}, {"", ""}};
        for (const auto &c : cases)
            QCOMPARE(TRVRuntimeDummynet::shrinkBlanks(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
    }

    void rowsFollowTheReplyInOrder()
    {
        useHelper();
        // The double and fourfold blanks in the first entry must come out single. The third entry
        // has no "element" key and still gets a row, with empty text.
        helper->reply = {element(QStringLiteral("Pipe 00001:  10.000 Mbit/s    0 ms burst 0")),
                         element(QStringLiteral("Queue q00001  50 sl. 0 flows (1 buckets) sched 1 weight 50")),
                         QVariantMap{{QStringLiteral("other"), QStringLiteral("x")}}};
        TRVRuntimeDummynetViewController pane;
        QVERIFY(enginetest::waitUntil([&] { return pane.pipesArrayController->rowCount() == 3; }));
        // Comparing the whole list also proves that the pane asked just once.
        QCOMPARE(helper->paths, QStringList{"*Dummynet"});
        QCOMPARE(rows(pane), (QStringList{"Pipe 00001: 10.000 Mbit/s 0 ms burst 0",
                                          "Queue q00001 50 sl. 0 flows (1 buckets) sched 1 weight 50", ""}));
        QCOMPARE(pane.pipesqueuesArray.size(), 3);
        const TRVPipeElement &queue = pane.pipesqueuesArray[1];
        // The expected value comes from the colouring function itself, run on the row's own text.
        // This pins the arguments the pane passes, not particular colours.
        QCOMPARE(queue.pipeAttributedString, dummynetSyntaxColouring(false, std::nullopt, false, queue.pipestring, 11));
    }

    void noHelperOrAFailureLeavesTheListEmpty()
    {
        setHelperProxySource([](HelperErrorHandler) { return std::shared_ptr<PFHelperProtocol>(); });
        {
            TRVRuntimeDummynetViewController pane;
            // Lets queued work run first, so that a row arriving late would be noticed.
            QCoreApplication::processEvents();
            QCOMPARE(pane.pipesArrayController->rowCount(), 0);
        }
        useHelper();
        helper->failure = XPCError{XPCError::ConnectionInvalid, QStringLiteral("gone")};
        // Must exist before the pane is made, because the error is reported while the pane loads.
        enginetest::PrintCapture prints;
        TRVRuntimeDummynetViewController pane;
        QCoreApplication::processEvents();
        QCOMPARE(pane.pipesArrayController->rowCount(), 0);
        QCOMPARE(prints.prints(), QStringList{"XPCService error: " + helper->failure->description()});
    }

    void aReplyAfterThePaneIsGoneIsDropped()
    {
        useHelper();
        helper->holdReply = true;
        // Made first, so the first held reply block is its own and the second belongs to `stays`.
        auto gone = std::make_unique<TRVRuntimeDummynetViewController>();
        TRVRuntimeDummynetViewController stays;
        // Both requests are made during construction, without the event loop having run.
        QCOMPARE(helper->held.size(), 2);
        gone.reset();
        for (const auto &reply : helper->held)
            reply({element(QStringLiteral("Pipe 00001: 1.000 Mbit/s"))});
        // The surviving pane shows that the replies do get delivered, so the other pane's silence
        // is not just a reply that never came.
        QVERIFY(enginetest::waitUntil([&] { return stays.pipesArrayController->rowCount() == 1; }));
        // One more turn of the event loop gives the dropped reply a chance to do harm: `stays`
        // must still have its single row.
        QCoreApplication::processEvents();
        QCOMPARE(rows(stays), QStringList{"Pipe 00001: 1.000 Mbit/s"});
    }
};

TARVO_QTEST_MAIN(RuntimeDummynetPaneTest)
#include "RuntimeDummynetPaneTest.moc"
