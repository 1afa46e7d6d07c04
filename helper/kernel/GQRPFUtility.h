#pragma once
// The helper's direct line to PF: status, start and stop, rule walks, the
// dummynet anchor hook, the rules inside the helper's dummynet anchor and
// state kills. Every operation is one complete session on the device; the
// object keeps nothing between calls.
#include <QString>
#include <QtGlobal>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

class GQRPFUtility {
public:
    // `anchorName` answers the helper's dummynet anchor, asked afresh by
    // every operation on it (the sanity pass may adopt another name).
    explicit GQRPFUtility(std::function<QString()> anchorName = {});

    // 0 running; 1 stopped, or the device or status unreadable. The status
    // record is the one of the reported system version.
    int pfisActive() const;
    // The entries PF's tables hold, every anchor's; nothing when the device
    // does not answer.
    std::optional<qint64> tableEntries() const;
    int pfstart() const;
    int pfstop() const;
    int pfflush() const;

    // The anchor called by the first rule of the main dummynet section;
    // nothing on any failure, an empty section included.
    std::optional<QString> checkAnchorDN() const;
    // The anchors called by every rule of the main dummynet section, in
    // order; nothing on any failure (never a partial list).
    std::optional<QStringList> checkAnchorDNplus() const;
    int deleteAllRuleset() const;
    int addDNAnchor(const QString &name) const;

    // Creator of the first main filter rule with a creator; -1 for none.
    int getfirstpid() const;
    // 1 at the first rule created by neither a nor b, 0 when there is none,
    // -1 on failure. The first looks at the main filter section, the second
    // at the dummynet section of the named anchor.
    int checktwopid(int a, int b) const;
    int checktwopidinanchor(int a, int b, const QString &anchorPath) const;

    // Rules of the helper's dummynet anchor. 0 done, -1 failure.
    int addDummynetRule(const QString &srcAddress, unsigned srcPort, const QString &dstAddress, unsigned dstPort,
                        int proto, int pipe, int direction, const QString &label) const;
    int addDefaultDummynetRuleTo(const QString &anchorPath) const;
    int addDefaultDumminetRule() const;
    int addLanDummynetRule(const QString &srcAddress, const QString &srcMask, unsigned srcPort,
                           const QString &dstAddress, const QString &dstMask, unsigned dstPort, int proto,
                           int direction, const QString &label) const;
    // Deletes the first labelled rule on the port, either side.
    int delDummynetRule(unsigned port) const;
    // Deletes the first rule made by addDummynetRule with exactly these
    // fields (the port on either side), leaving rules of other callers.
    int delDummynetRule(unsigned port, int direction, int proto, int pipe, const QString &label) const;
    // 1 when the anchor holds such a rule, 0 when not, -1 on failure.
    int findDummynetRule(unsigned port, int direction, int proto, int pipe, const QString &label) const;
    // 1 when the anchor holds the LAN rule of exactly these addresses, masks
    // and direction, 0 when not, -1 on failure.
    int findLanDummynetRule(const QString &srcAddress, const QString &srcMask, const QString &dstAddress,
                            const QString &dstMask, int direction) const;
    int delLanDummynetRule() const;
    int delAllDummynetRule() const;
    // Deletes every rule created by neither a nor b.
    int clearDummynetRuleset(int a, int b) const;
    // 2 when the loopback exemption is present, 0 when not, -1 on failure.
    int checkDefaultDummynetRule() const;
    // 1 when a local-network rule is present, 0 when not, -1 on failure.
    int checkLanDummynetRule(const QString &anchorPath) const;

    // Kills every state carrying the flow hash. 0 when the table was read
    // and every kill issued succeeded, -1 on failure.
    int pfKillState(uint32_t flowhash) const;

    static constexpr const char *kLanLabel = "no dummynet Lan";

private:
    QString anchor() const;
    int addDefaultRule(const QString &anchorPath, const char *tag) const;

    std::function<QString()> m_anchorName;
};

// The status test for systems before 12 (432-byte record) and from 12 on
// (440-byte record). The caller chooses by the reported version.
class GQRPFCheckStatus {
public:
    int pfisActive() const;
};

class GQRPFCheckStatus12 {
public:
    int pfisActive12() const;
};
