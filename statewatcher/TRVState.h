#pragma once
#include "platform/system/HostNameQueryLog.h"
#include "platform/xpc/XPCRecordTable.h"
#include "statewatcher/RowPool.h"

#include <QHash>
#include <QString>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace statewatcher {

using PortNames = QHash<QString, QString>;

// Colours are kept as codes in the rows and turned into colours only when a
// cell is drawn, so a million rows stay small.
enum class StatusColour : quint8 {
    secondaryLabel,
    label,
    yellow,
    purple,
    orange,
    red,
    brown,
    grey,
    pink,
    udpBlue,   // red 0.3, green 0.3, blue 0.8
    tertiaryLabel,
};

struct StatusClass {
    StatusColour colour = StatusColour::tertiaryLabel;
    int code = 99;
    bool operator==(const StatusClass &) const = default;
};

// The status class of a state: the first matching row of the table decides.
StatusClass statusColorAndCode(QStringView proto, QStringView srcstate, QStringView dststate);

// A byte counter as the table shows it: bytes under 1 KiB as a whole number,
// else K, M or G with one decimal. The high text counts units of 2^32 bytes;
// an unreadable low text gives the empty text.
QString formatByteCount(QStringView low, QStringView high);

// What formatByteCount shows, kept as a number: rows hold no byte texts and
// a refresh builds none, the text is made when a cell is drawn. Two counts
// compare equal exactly when they show the same text.
class ByteCount {
public:
    static ByteCount of(QStringView low, QStringView high);
    static ByteCount ofBytes(quint64 bytes);
    // The count of two words read already, each below 2^53.
    static ByteCount ofWords(quint64 low, quint64 high);
    QString text() const;
    // Shows "0".
    bool isZero() const { return m_kind == whole && m_value == 0; }
    bool operator==(const ByteCount &other) const;

private:
    enum Kind : quint8 { unreadable, whole, negative, kilo, mega, giga };
    static ByteCount ofTotal(double total);
    double m_value = 0;   // whole or negative: the truncated total; else tenths of the unit
    Kind m_kind = unreadable;
};

// The counter's value (high × 2^32 + low) when the low text reads as an
// unsigned decimal; an unreadable high word counts as 0.
std::optional<quint64> counterValue(QStringView low, QStringView high);

// Unsigned 64-bit decimal with an optional leading "+", no overflow.
std::optional<quint64> parseUnsigned64(QStringView text);

// A byte counter's two texts read once for both their uses: its value
// (counterValue) and what the table shows (ByteCount::of).
struct CounterReading {
    std::optional<quint64> value;
    ByteCount shown;
};
CounterReading readCounter(QStringView low, QStringView high);

// Whether two texts are the same, without a call for the short texts of a
// record.
inline bool sameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), size_t(a.size()) * sizeof(char16_t)) == 0;
}

class TRVState;

// What a reverse lookup needs from its surroundings.
struct ReverseEnvironment {
    using Factory = std::function<std::shared_ptr<HostNameQueryLog>(const QByteArray &address)>;
    Factory makeQuery;                                   // HostNameQueryLog::create unless replaced
    std::chrono::milliseconds timeout{2000};
    std::function<bool()> reverseShown;                  // whether names replace addresses now
    std::function<void(TRVState &)> changed;             // the row's texts changed (main thread)
};

// The texts of a helper record that the watcher reads: a row of a reply
// read as a table (each text looked up when asked), or a record given as a
// map (found in one walk over its entries, which come in key order like the
// fields here). Each text is a view of the record's own; the record must
// outlive the view. A value that is not a text reads as its text form, an
// absent one as the empty text.
class RecordTexts {
public:
    // In key order.
    enum Field : quint8 {
        bytesin,
        bytesout,
        creation,
        dststate,
        firstdirection,
        flowhash,
        fourgigabytesin,
        fourgigabytesout,
        gatewayport,
        gatewaystring,
        ifname,
        localport,
        localstring,
        nat,
        proto,
        remoteport,
        remotestring,
        seconddirection,
        srcstate,
        fieldCount
    };

    explicit RecordTexts(const QVariantMap &record);
    // The table's column of each field (-1: no record has it), found once per table.
    using Columns = std::array<int, fieldCount>;
    static Columns columnsOf(const XPCRecordTable &table);
    // A row of a reply read as a table: every text is the table's own.
    // A refresh reads a few of a row's texts, so none is looked up before
    // it is asked for.
    RecordTexts(const XPCRecordTable &table, qsizetype row, const Columns &columns)
        : m_table(&table), m_row(row), m_columns(&columns)
    {
    }
    RecordTexts(const RecordTexts &) = delete;
    RecordTexts &operator=(const RecordTexts &) = delete;

    QStringView operator[](Field field) const
    {
        return m_table ? m_table->text(m_row, (*m_columns)[field]) : QStringView(*m_text[field]);
    }
    // The text as a string a row keeps: the record's own string, which
    // equal texts of a table share.
    QString string(Field field) const
    {
        return m_table ? m_table->text(m_row, (*m_columns)[field]) : *m_text[field];
    }

private:
    void take(int field, const QVariant &value);

    const XPCRecordTable *m_table = nullptr;
    qsizetype m_row = 0;
    const Columns *m_columns = nullptr;
    // A map's texts; values that are not texts are kept as texts beside them.
    const QString *m_text[fieldCount];
    std::unique_ptr<QString[]> m_converted;
};

// The refresh of a lasting row from a newer record, prepared off the main
// thread against the row's current values and applied on it in one go. The
// texts that change are kept in order in a list beside it.
struct StateRefresh {
    enum Flag : quint16 {
        counters = 1 << 0,          // both byte counters read: new values and total
        creationRead = 1 << 1,
        bytesUpMoved = 1 << 2,      // the shown count changed: the new one is here
        bytesDnMoved = 1 << 3,
        newFourGBbytesin = 1 << 4,  // the texts that change, in this order
        newFourGBbytesout = 1 << 5,
        newSrcstate = 1 << 6,
        newDststate = 1 << 7,
    };
    quint64 bytesInValue = 0, bytesOutValue = 0;
    qint64 creation = 0;
    ByteCount bytesin, bytesout;
    quint32 firstText = 0;   // of this refresh's texts in the list
    quint16 flags = 0;
    StatusClass status;

    // Where the new text of this flag lies in the list.
    const QString *text(Flag flag, const QString *texts) const;
};

// One row of the states table: one PF state turned into display values.
// Texts share the record's strings. Rows are built on the worker queue and
// from then on changed only on the main thread; the remote column's text is
// the one field the worker may read meanwhile (for sorting), under
// remoteTextMutex().
class TRVState {
public:
    enum class Lookup { neverTried, running, named, failed, timedOut };

    QString ifname, proto, nat, ip, localstring, localport, localportname;
    QString gatewaystring, gatewayport, seconddirection;
    QString reversedIP, remoteport, remoteportname, srcstate, dststate, flowhash;
    QString fourGBbytesin, fourGBbytesout;
    ByteCount bytesin, bytesout;   // as shown
    int localportint = 0;
    int remoteportint = 0;
    qint64 creation = 0;
    quint64 bytesInValue = 0;
    quint64 bytesOutValue = 0;
    quint64 totalBytes = 0;
    int statusCode = 0;
    StatusColour color = StatusColour::label;
    bool outbound = false;        // "-> ": "→" in purple, else "←" in orange
    bool bytesUpMoved = false;    // "gbytesup" when set, else "bytesup"
    bool bytesDnMoved = false;    // "gbytesdn" when set, else "bytesdn"
    bool reverseIP = true;        // the setting the row was built with
    std::atomic<bool> hasBeenReversed{false};

    TRVState() = default;
    ~TRVState();
    TRVState(const TRVState &) = delete;
    TRVState &operator=(const TRVState &) = delete;

    // A row from a helper record. Starts no lookup: the caller does, once
    // the row is shown.
    static std::shared_ptr<TRVState> fromRecord(const QVariantMap &record, bool reverseIP, const PortNames &names);
    // Rows of a pool, when one is given.
    static std::shared_ptr<TRVState> fromRecord(const RecordTexts &record, bool reverseIP, const PortNames &names,
                                                const std::shared_ptr<RowPool> &pool = {});

    QString firstdirection() const;            // "→" or "←"
    QString originalfirstdirection() const;    // "->" or "<-"
    QString bytesupImage() const { return bytesUpMoved ? QStringLiteral("gbytesup") : QStringLiteral("bytesup"); }
    QString bytesdnImage() const { return bytesDnMoved ? QStringLiteral("gbytesdn") : QStringLiteral("bytesdn"); }

    // The remote column's text: the address, or the host name once found.
    const QString &remotestring() const { return m_remotestring; }
    void setRemotestring(const QString &text);
    static std::mutex &remoteTextMutex();

    // Refreshes from the newer record's texts (main thread).
    void updateCounters(const QString &bytesIn, const QString &bytesOut, const QString &fourIn,
                        const QString &fourOut, const QString &src, const QString &dst, const QString &creationText);
    // What a newer record changes in this row; the new texts are appended
    // to `texts`. Reads the row only, so the worker may run it while the
    // main thread leaves the counters alone.
    StateRefresh prepareRefresh(const RecordTexts &newer, std::vector<QString> &texts) const;
    // The same with the counters (each byte text with its four-gigabyte
    // word) read already.
    StateRefresh prepareRefresh(const RecordTexts &newer, std::vector<QString> &texts, const CounterReading &in,
                                const CounterReading &out) const;
    // The newer record carries the same counters and states: only the
    // arrows turn grey and the age moves.
    StateRefresh prepareUnchanged(QStringView creationText) const;
    // Applies a prepared refresh; the row's replaced texts are swapped into
    // the list, so that they can be let go elsewhere.
    void applyRefresh(const StateRefresh &refresh, QString *texts);

    // Reverse lookup, main thread: start, the query's two answers and the
    // time-out.
    void startReverseLookup(const std::shared_ptr<const ReverseEnvironment> &environment);
    void hostNameQueryDidResolve(const QStringList &names);
    void hostNameQueryDidFail();
    void timeoutQuery();
    Lookup lookupState() const;
    bool lookupRunning() const;

private:
    struct RowLookup;
    void endLookup(Lookup outcome);

    QString m_remotestring;
    std::shared_ptr<RowLookup> m_lookup;   // while a lookup runs
    Lookup m_lookupState = Lookup::neverTried;
};

using StatePtr = std::shared_ptr<TRVState>;

} // namespace statewatcher
