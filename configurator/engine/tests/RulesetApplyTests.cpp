// Sending the files to the helper and reading pfctl's answer.
#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/tests/RulesetTestSupport.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "ui/common/AlertPresenter.h"

#include <QObject>

namespace {

// Takes the place of the helper and never answers by itself. It keeps each call with its reply
// callback, so a test chooses when the answer comes, what it says and whether an error comes
// first.
class RecordingHelper : public PFHelperProtocol {
public:
    struct Call {
        QString path;
        QVariantMap files;
        bool clean = true;
        ArrayReply reply;
    };
    QList<Call> calls;
    void updateTarvoPFFilesAndRuntimeRulesWithPath(QString path, QVariantMap filesDict, bool clean,
                                                   ArrayReply reply) override
    {
        calls.append({path, filesDict, clean, reply});
    }
};

// The text that precedes pfctl's own output in most of the answers below. It has no final newline,
// so what is appended to it starts with one.
const QString kFlushed = QStringLiteral("rules cleared\nnat cleared\ndummynet cleared\n4 tables deleted.");

class RulesetApply : public RulesetModel {
protected:
    void SetUp() override
    {
        RulesetModel::SetUp();
        // Each request for a proxy hands over an error handler, which is kept so that a test can
        // raise a connection error itself. With `connected` false the proxy is null, which stands
        // for a helper that cannot be reached.
        setHelperProxySource([this](HelperErrorHandler handler) -> std::shared_ptr<PFHelperProtocol> {
            errorHandler = std::move(handler);
            return connected ? helper : nullptr;
        });
    }
    void TearDown() override
    {
        // The installed source captures this fixture, so it is taken out before the fixture goes
        // away.
        setHelperProxySource({});
        RulesetModel::TearDown();
    }

    // Starts an apply whose outcomes land in `outcomes`.
    void apply()
    {
        // Outcomes are appended, not overwritten, so the size of the list shows whether an apply
        // reported more than once.
        rulesLogic().applyRuleset([this](const ApplyOutcome &outcome) { outcomes << outcome; });
    }

    // One object serves all applies of a test, so `calls` grows by one for each apply that is
    // sent.
    std::shared_ptr<RecordingHelper> helper = std::make_shared<RecordingHelper>();
    XPCConnection::ErrorHandler errorHandler;
    bool connected = true;
    QList<ApplyOutcome> outcomes;
};

TEST_F(RulesetApply, EveryFileGoesOutInOneCallKeyedByFullPath)
{
    addBaseRules({}, {}, {});
    prefNATEnable() = true;
    enginetest::PrintCapture prints;
    apply();
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(helper->calls.size(), 1);
    const auto &call = helper->calls[0];
    EXPECT_EQ(call.path, "/etc/tarvo/");
    EXPECT_FALSE(call.clean);
    // A QVariantMap yields its keys in ascending order, so the expected names are sorted too.
    // Cutting off the length of the folder prefix also checks it: a key under another folder would
    // leave a different name.
    QStringList names;
    for (const QString &key : call.files.keys())
        names << key.mid(QStringLiteral("/etc/tarvo/").size());
    EXPECT_EQ(names, QStringList({"pf.conf", "tarvo.blocklists", "tarvo.bw", "tarvo.custom", "tarvo.dummynet",
                                  "tarvo.inbound", "tarvo.nat", "tarvo.natclients", "tarvo.options", "tarvo.outbound",
                                  "tarvo.passlists", "tarvo.rdr", "tarvo.tables"}));
    // value() gives an empty string for a missing key as well; it is the list of names above that
    // proves the NAT file was sent, here without content.
    EXPECT_EQ(call.files.value("/etc/tarvo/tarvo.nat").toString(), QString());
    EXPECT_TRUE(prints.prints().contains("sending pf configuration to XPC helper..."));
    // Sending alone reports nothing; the outcome waits for the reply.
    EXPECT_TRUE(outcomes.isEmpty());

    // The reply reaches the caller once, as a value, whatever comes after it.
    call.reply({QString(), kFlushed + "\npf enabled\n"});
    // An error arriving after the reply must not add a second outcome, which the size check that
    // follows confirms.
    errorHandler(XPCError{});
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].result, ApplyOutcome::Result::loaded);
    EXPECT_TRUE(outcomes[0].errorText.isEmpty());
    EXPECT_TRUE(prints.prints().contains("PF runtime rules and tables updated successfully"));
}

TEST_F(RulesetApply, ARejectedLineIsShownFromTheFileThisApplyWrote)
{
    addBaseRules({}, {}, {});
    // ICMP has no ports, so a rule joining it with port 22 is one pfctl turns down, and the
    // generator still writes it out.
    auto bad = TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::inbound,
                                           .action = RuleAction::pass,
                                           .direction = false,
                                           .match = {.protocols = QStringList{"icmp"},
                                                     .targetAddress = QStringLiteral("any"),
                                                     .targetPorts = QStringList{"22"}}});
    auto c = std::make_shared<TRVInboundContainer>();
    c->rules = {bad};
    allInboundContainers() = {c};
    apply();
    ASSERT_EQ(helper->calls.size(), 1);
    // The first line has the form file:line: message, from which file and line number 3 are taken.
    // The second line names no file of the ruleset.
    const QString error = "\n/etc/tarvo/tarvo.inbound:3: port only applies to tcp/udp\n"
                          "pfctl: Syntax error in config file: pf rules not loaded\n";
    helper->calls[0].reply({QString(), kFlushed + error});
    ASSERT_EQ(outcomes.size(), 1);
    const ApplyOutcome &rejected = outcomes[0];
    EXPECT_EQ(rejected.result, ApplyOutcome::Result::rejected);
    EXPECT_EQ(rejected.filePath, "/etc/tarvo/tarvo.inbound");
    EXPECT_EQ(rejected.lineNumber, 3);
    EXPECT_EQ(rejected.ruleLine, "pass in proto icmp to any port {22}\n");
    // The error text is what remains once the flush report is cut off, with its leading newline
    // kept.
    EXPECT_EQ(rejected.errorText, error);
    // The hint has two parts: advice on the protocol, drawn from the message about ports, and then
    // the settings to look at, drawn from the file name.
    EXPECT_EQ(rejected.hint, "You need to set the correct protocol for this rule. Please use TCP, UDP or both.\n"
                             "Please check Inbound settings and retry.");
}

TEST_F(RulesetApply, NoConnectionStopsTheSpinnerAndReportsTheError)
{
    addBaseRules({}, {}, {});
    connected = false;
    enginetest::PrintCapture prints;
    apply();
    EXPECT_TRUE(helper->calls.isEmpty());
    // No reply or error handler is needed here: the outcome is already there when apply() returns.
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].result, ApplyOutcome::Result::notSent);
    EXPECT_TRUE(prints.prints().contains("XPCService error: no connection to the helper"));
}

TEST_F(RulesetApply, AFailedCallStopsTheSpinnerAndReportsTheError)
{
    addBaseRules({}, {}, {});
    enginetest::PrintCapture prints;
    apply();
    // The handler must have been handed over during apply(), or the call below would have nothing
    // to run.
    ASSERT_TRUE(errorHandler);
    XPCError failure;
    failure.reason = QStringLiteral("The connection was invalidated.");
    errorHandler(failure);
    // A reply after the error is not a second answer.
    helper->calls[0].reply({QString(), kFlushed + "\npf enabled\n"});
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].result, ApplyOutcome::Result::notSent);
    // The outcome carries the error's full description, not only the reason set above.
    EXPECT_EQ(outcomes[0].errorText, failure.description());
    EXPECT_TRUE(prints.prints().contains("XPCService error: " + failure.description()));
}

TEST_F(RulesetApply, AnEmptyOrShortAnswerIsAFailure)
{
    addBaseRules({}, {}, {});
    // A good answer has two elements with pfctl's text in the second. The three tried here have
    // none, one, and two with nothing in the text.
    for (const QVariantList &reply : {QVariantList{}, QVariantList{QString()}, QVariantList{QString(), QString()}}) {
        const ApplyOutcome outcome = TRVRulesLogic::outcomeOfReply(reply, {});
        EXPECT_EQ(outcome.result, ApplyOutcome::Result::rejected) << reply.size();
        EXPECT_EQ(outcome.filePath, QString());
        // Even without any text from pfctl the caller gets something to show.
        EXPECT_FALSE(outcome.errorText.isEmpty());
    }
}

TEST_F(RulesetApply, TheOffendingLineIsNeverReadFromAnotherFile)
{
    // Two lines, each ended by a newline. Lines count from 1 and come back with their newline, so
    // number 2 gives the second one whole.
    const QMap<QString, QString> files{{"/etc/tarvo/tarvo.custom", "pass\nblock in quick\n"}};
    EXPECT_EQ(TRVRulesLogic::writtenLine(files, "/etc/tarvo/tarvo.custom", 2), "block in quick\n");
    EXPECT_EQ(TRVRulesLogic::writtenLine(files, "/etc/tarvo/tarvo.custom", 3), QString());
    // 0 is the number reported when pfctl names no line, so it has to yield nothing instead of the
    // first line.
    EXPECT_EQ(TRVRulesLogic::writtenLine(files, "/etc/tarvo/tarvo.custom", 0), QString());
    // The path is looked up among the files given and not opened on disk, so a path outside them
    // finds nothing, whatever the disk holds.
    EXPECT_EQ(TRVRulesLogic::writtenLine(files, "/etc/tarvo/../passwd", 1), QString());
    EXPECT_EQ(TRVRulesLogic::writtenLine(files, "/etc/tarvo/tarvo.inbound", 1), QString());
}

// The reading of pfctl's answer and the advice for it.
struct ReplyCase {
    const char *what;
    QString text;
    // When true, the remaining fields are not compared.
    bool success;
    QString file;
    // 0 when the answer gives no line number.
    qlonglong line;
    // An input to errorHint() and not a result: the parser of the answer does not supply it.
    QString ruleLine;   // the offending line as written
    QString hint;
};

TEST(PfctlReply, AnswersGiveResultFileLineAndAdvice)
{
    // Starts with the colon that follows a line number, so a case only has to prepend the file and
    // line, as in tarvo.bw:2.
    const QString syntax = QStringLiteral(": syntax error\npfctl: Syntax error in config file: pf rules not loaded\n");
    const QString note =
        QStringLiteral("You need to set the correct protocol for this rule. Please use TCP, UDP or both.\n");
    // Success needs the enabled message to stand alone after the optional flush report: the same
    // message followed by "extra" is a failure, and so is the flush report by itself. Most
    // failures use "x" as the rule line, so there the advice can only come from the error text.
    // The lists and tables files have no advice, and a message that names no file gets one only
    // when memory ran out.
    const ReplyCase cases[] = {
        {"enabled", kFlushed + "\npf enabled\n", true, {}, 0, {}, {}},
        {"already enabled", kFlushed + "\npfctl: pf already enabled\n", true, {}, 0, {}, {}},
        {"enabled without flush line", "pf enabled\n", true, {}, 0, {}, {}},
        {"empty", "", false, {}, 0, {}, {}},
        {"unexpected text", "something else\n", false, {}, 0, {}, {}},
        {"enabled and more", kFlushed + "\npf enabled\nextra\n", false, {}, 0, {}, {}},
        {"empty remainder", kFlushed, false, {}, 0, {}, {}},
        {"dummynet", kFlushed + "\n/etc/tarvo/tarvo.bw:2" + syntax, false, "/etc/tarvo/tarvo.bw", 2, "x",
         "Please check Dummynet settings and retry."},
        {"redirection", kFlushed + "\n/etc/tarvo/tarvo.rdr:1" + syntax, false, "/etc/tarvo/tarvo.rdr", 1, "x",
         "Please check Redirections settings and retry."},
        {"nat", kFlushed + "\n/etc/tarvo/tarvo.nat:1" + syntax, false, "/etc/tarvo/tarvo.nat", 1, "x",
         "Please check NAT configuration settings and retry."},
        {"inbound", kFlushed + "\n/etc/tarvo/tarvo.inbound:3" + syntax, false, "/etc/tarvo/tarvo.inbound", 3, "x",
         "Please check Inbound settings and retry."},
        {"outbound", kFlushed + "\n/etc/tarvo/tarvo.outbound:4" + syntax, false, "/etc/tarvo/tarvo.outbound", 4, "x",
         "Please check Outbound settings and retry."},
        {"custom protocol", kFlushed + "\n/etc/tarvo/tarvo.custom:1: port only applies to tcp/udp\n", false,
         "/etc/tarvo/tarvo.custom", 1, "x", note + "Please check Custom Rules settings and retry."},
        {"nat clients", kFlushed + "\n/etc/tarvo/tarvo.natclients:2" + syntax, false, "/etc/tarvo/tarvo.natclients",
         2, "x", "Please check NAT clients settings and retry."},
        {"lists: no advice", kFlushed + "\n/etc/tarvo/tarvo.blocklists:1" + syntax, false,
         "/etc/tarvo/tarvo.blocklists", 1, "x", {}},
        {"tables file", kFlushed + "\n/etc/tarvo/tarvo.tables:1: cannot parse table\n", false,
         "/etc/tarvo/tarvo.tables", 1, "table <x> { 1.2.3 } persist\n", {}},
        {"option rule", kFlushed + "\n/etc/tarvo/pf.conf:1" + syntax, false, "/etc/tarvo/pf.conf", 1,
         "set bogus 1\n", "Error in option rule, please check Custom Option Rules settings and retry."},
        {"no file named", kFlushed + "\npfctl: DIOCXCOMMIT: Device busy\n", false, {}, 0, {}, {}},
        {"tables too large", kFlushed + "\npfctl: DIOCXCOMMIT: Cannot allocate memory\n", false, {}, 0, {},
         "The tables are too large: PF has no room for all the addresses of the groups, lists and nations of this "
         "configuration beside the addresses its tables hold now. Remove addresses from the largest groups or "
         "lists, or disable PF to empty its tables, and apply again."},
        {"no line number", kFlushed + "\n/etc/tarvo/tarvo.inbound\n", false, "/etc/tarvo/tarvo.inbound", 0, {}, {}},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        const PfctlOutcome outcome = TRVRulesLogic::analysePfctlText(c.text);
        EXPECT_EQ(outcome.success, c.success);
        if (c.success)
            continue;
        EXPECT_FALSE(outcome.errorText.isEmpty());
        EXPECT_EQ(outcome.filePath, c.file);
        EXPECT_EQ(outcome.lineNumber, c.line);
        // The hint is worked out from the parsed error text and not from the raw answer, so the
        // two steps are tested in the order an apply needs them.
        EXPECT_EQ(TRVRulesLogic::errorHint(outcome.errorText, c.ruleLine), c.hint);
    }
}

TEST(PfctlReply, TheEarlierAdviceWinsWhenSeveralFilesAreNamed)
{
    // The outbound file is named first and the Dummynet file second, so order in the text and
    // order of advice disagree.
    const QString text = "\n/etc/tarvo/tarvo.outbound:2: syntax error\n/etc/tarvo/tarvo.bw:1: warning\n";
    // Advice follows a fixed precedence among the files, in which Dummynet comes before Outbound,
    // and not their position in the text.
    EXPECT_EQ(TRVRulesLogic::errorHint(text, "pass out\n"), "Please check Dummynet settings and retry.");
    // The reported file is the first one named, so it may differ from the one the advice is about.
    EXPECT_EQ(TRVRulesLogic::analysePfctlText(kFlushed + text).filePath, "/etc/tarvo/tarvo.outbound");
}

// What the generator had to leave out reaches the user with the apply's
// answer, whether pfctl took the rest or not.
TEST_F(RulesetApply, LeftOutSettingsAreShownWithTheAnswer)
{
    addBaseRules({}, {}, {});
    allHiddenContainers() = {TRVInboundContainer::makeHidden(service("ssh", {"22"}))};
    // "Cx" is the step the warnings are expected to name; its neighbours have a digit in second
    // place.
    portKnockingAccessCode() = {{"ports", {"1111", "2222", "3333"}}, {"sequence", {"A2", "Cx", "B1"}}};
    enginetest::PrintCapture prints;
    apply();
    // Both applies are sent before either is answered, so each reply must still find the warnings
    // of its own apply.
    apply();
    ASSERT_EQ(helper->calls.size(), 2);

    helper->calls[0].reply({QString(), kFlushed + "\npf enabled\n"});
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_TRUE(outcomes[0].loaded());
    // Fatal, since the warnings are the point of this half: a successful load must still carry
    // them.
    ASSERT_FALSE(outcomes[0].warnings.isEmpty());
    EXPECT_TRUE(outcomes[0].warnings.join('\n').contains("\"Cx\"")) << outcomes[0].warnings.join('\n').toStdString();
    EXPECT_TRUE(prints.prints().join('\n').contains("WARNING: Port knocking: the knock step \"Cx\""));

    helper->calls[1].reply({QString(), kFlushed + "\n/etc/tarvo/tarvo.inbound:3: syntax error\n"});
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[1].result, ApplyOutcome::Result::rejected);
    // For a rejection the warnings are placed in the hint, after the usual advice and a blank
    // line.
    EXPECT_TRUE(outcomes[1].hint.startsWith("Please check Inbound settings and retry.\n\n"));
    EXPECT_TRUE(outcomes[1].hint.contains("\"Cx\"")) << outcomes[1].hint.toStdString();
}

// The alert of what was left out says it in full.
TEST(RulesetWarnings, TheAlertListsWhatWasLeftOut)
{
    QList<TRVAlert> shown;
    const AlertPresenter previous = alertPresenter();
    // Notes the alert instead of showing it and answers 0, so the test does not wait for a user.
    alertPresenter() = [&shown](TRVAlert &alert) {
        shown << alert;
        return 0;
    };
    TRVRulesLogic::showLeftOutSettings({"first", "second"});
    // The alert need not have been presented when the call returns, so the test waits for it.
    EXPECT_TRUE(enginetest::waitUntil([&] { return !shown.isEmpty(); }));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].message, "Some settings could not be applied");
    // One alert covers all the settings, with a blank line between them.
    EXPECT_EQ(shown[0].informativeText, "first\n\nsecond");
    EXPECT_TRUE(shown[0].critical);
    alertPresenter() = previous;
}

} // namespace
