#pragma once
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

// A dummynet pipe (a link with a bandwidth, a queue size, a delay and a loss
// rate) or a queue (a weighted share of one pipe). Pipes keep their queues;
// queues are found under their pipe by number. Each renders the line that
// dnctl configures it with.
//
// Stored values are checked on loading: the lines go to dnctl as root, so a
// number, speed or unit that could carry anything but its own value is
// refused, as is a value dnctl would refuse.
class TRVPipe {
public:
    using Ptr = std::shared_ptr<TRVPipe>;

    // The ranges a stored or edited value must keep.
    static constexpr int kMaxNumber = 65535;
    static constexpr int kMaxSpeed = 9999;
    static constexpr int kMaxSlots = 100;
    static constexpr int kMaxDelay = 10000;
    static constexpr int kMaxWeight = 100;
    static constexpr int kMaxLossRate = 100;

    bool isQueue = false;
    // Queue size in slots (stored as "slots", a word Qt keeps for itself).
    int slotCount = 0;
    int delay = 0;
    // Loss in percent.
    int lossrate = 0;
    QList<Ptr> queues;
    // Image name; the display layer loads it.
    QString image;

    TRVPipe() = default;
    virtual ~TRVPipe() = default;

    // A pipe from its stored form, or nullptr when "number", "speed" or
    // "unit" is missing, not text or not a valid value, or an integer is out
    // of range. Queue entries that are refused are left out.
    static Ptr fromDictionary(const QVariantMap &dictionary);
    // A queue from one "queues" entry, or nullptr (text "number" and integer
    // "weight" are required).
    static Ptr fromQueueDictionary(const QVariantMap &dictionary);
    // A new pipe of the editor: 50 slots, no delay, no loss; nullptr for a
    // number or speed out of range.
    static Ptr makePipe(int number, int speed, bool megabits);
    // A new queue of the editor: 50 slots, no loss; nullptr for a number or
    // weight out of range.
    static Ptr makeQueue(int number, int weight);

    bool queue() const { return isQueue; }
    const QString &number() const { return m_number; }
    const QString &speed() const { return m_speed; }
    const QString &unit() const { return m_unit; }
    int weight() const { return m_weight; }
    const QString &name() const { return m_name; }
    const QString &info() const { return m_info; }
    // Setting the number renames; speed, unit and weight refresh the info.
    // A value loading would refuse is refused here too (false, nothing
    // changed): every one of them ends up in a line dnctl runs as root.
    bool setNumber(const QString &number);
    bool setSpeed(const QString &speed);
    bool setUnit(const QString &unit);
    bool setWeight(int weight);

    // speed + unit for a pipe ("10Mbit/s"), "weight: " + weight for a queue.
    virtual void updateInfo();
    // The dnctl line, without a line feed; a queue's pipe is found among
    // `pipes`.
    QString configLine(const QList<Ptr> &pipes) const;
    virtual QVariantMap toDictionary() const;
    virtual QVariantList queuesDictionaries() const;
    // The number of the pipe of `pipes` that holds a queue of this number
    // (the first such), or the empty text.
    QString parentPipeNumber(const QList<Ptr> &pipes) const;

    // Both pipes or both queues, with the same number text.
    bool operator==(const TRVPipe &other) const
    {
        return isQueue == other.isQueue && m_number == other.m_number;
    }

private:
    QString m_number;
    QString m_speed;
    QString m_unit;
    int m_weight = 0;
    QString m_name;
    QString m_info;
};

// The number of the first pipe of `pipes` (in order, each pipe's queues
// in order) that holds a queue of this number text, or the empty text.
QString pipeNumberForQueue(const QList<TRVPipe::Ptr> &pipes, const QString &queueNumber);

// The smallest number from 1 up that no pipe of `pipes` has, and the
// same over all their queues.
int nextFreePipeNumber(const QList<TRVPipe::Ptr> &pipes);
int nextFreeQueueNumber(const QList<TRVPipe::Ptr> &pipes);

// The text of "tarvo.dummynet" from `pipes`: each pipe's line followed by
// its queues' lines, joined by line feeds, none after the last; empty
// without pipes.
QString dummynetFileText(const QList<TRVPipe::Ptr> &pipes);
inline const QString kDummynetFileName = QStringLiteral("tarvo.dummynet");
