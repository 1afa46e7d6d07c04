// What the property-list and keyed-archive layers cost on top of libplist.
// Each "Layer" benchmark has a "Raw" twin doing the same job with libplist
// alone on the same bytes; reading should stay within 1.5 times of it, and
// binary writing (our own writer) should grow linearly where libplist's does not.
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "ReplyRecords.h"
#include "bench/PageFaults.h"

#include <QDateTime>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdlib>

namespace {

// One object of the configuration file: a container with its rules, the way
// the model writes them.
QVariantMap containerObject(int n)
{
    QVariantList rules;
    for (int r = 0; r < 8; ++r) {
        // Each rule mixes texts, an integer, booleans, a real and a nested list, and one text
        // holds non-ASCII letters. For r = 3 the action is "pass", log is true, the ports are
        // "1003" and "6000:6003", and the weight is 1.5.
        rules.append(QVariantMap{
            {"TarvoClassName", "TRVRule"},
            {"identifier", QStringLiteral("rule-%1-%2").arg(n).arg(r)},
            {"type", qlonglong(r % 10)},
            {"action", r % 2 ? "pass" : "block"},
            {"direction", "in"},
            {"interface", "en0"},
            {"quick", true},
            {"log", r % 3 == 0},
            {"ports", QVariantList{QString::number(1000 + r), QStringLiteral("6000:60%1").arg(r, 2, 10, QChar('0'))}},
            {"from", QStringLiteral("10.%1.%2.0/24").arg(n % 256).arg(r)},
            {"to", "any"},
            {"weight", 0.5 * r},
            {"comment", QStringLiteral("Zoë's rule %1 – généré").arg(r)},
        });
    }
    // The container adds a date and raw bytes to the value types its rules already cover. The
    // identifier differs for every n, but the image bytes repeat after 256 containers: n = 300
    // fills them with 44, as n = 44 does.
    return QVariantMap{
        {"tarvoClassName", "TRVInboundContainer"},
        {"identifier", QStringLiteral("container-%1").arg(n)},
        {"name", QStringLiteral("Service %1").arg(n)},
        {"description", QStringLiteral("Inbound service number %1 of the benchmark configuration").arg(n)},
        {"enabled", n % 2 == 0},
        {"policy", qlonglong(n % 3)},
        {"modified", QDateTime::fromMSecsSinceEpoch(1700000000000LL + n * 1000LL, Qt::UTC)},
        {"image", QByteArray(48, char(n))},
        {"rules", rules},
    };
}

// One value beside its encoded forms, so that readers and writers work on the same content. The
// archive leaves xml empty.
struct Document {
    QVariant value;
    QByteArray xml;
    QByteArray binary;
};

// A configuration-shaped property list of about 20 MB as XML.
const Document &configuration()
{
    // Built on the first call and kept for the whole run. The benchmarks call this before their
    // timed loop, so the building is not measured.
    static const Document doc = [] {
        constexpr qsizetype kTarget = 20 * 1024 * 1024;
        QVariantList objects;
        // The size of a list holding one container, so the XML header is counted in it too. If it
        // came to 5,000 bytes, 20,971,520 / 5,000 gives 4,194 and the loop appends 4,195
        // containers; the added one keeps the list from ever being empty.
        const qsizetype perObject = PropertyList::toXml(QVariantList{containerObject(0)}).size();
        for (int n = 0; n < kTarget / perObject + 1; ++n)
            objects.append(containerObject(n));
        Document d;
        d.value = objects;
        d.xml = PropertyList::toXml(d.value);
        d.binary = PropertyList::toBinary(d.value);
        return d;
    }();
    return doc;
}

// The caller owns the returned tree and must release it with plist_free. The node stays null if
// libplist cannot read the bytes, and libplist takes the length as 32 bits.
plist_t rawNode(const QByteArray &binary)
{
    plist_t node = nullptr;
    plist_from_bin(binary.constData(), uint32_t(binary.size()), &node);
    return node;
}

// A keyed archive of about 100,000 objects ($objects entries).
const Document &archive()
{
    static const Document doc = [] {
        QVariantList objects;
        QByteArray archived;
        // Grows until the archive is large enough. Counting means archiving the whole list again,
        // so it is done only after every 50th container. The loop ends only right after such a
        // count, which keeps archived in step with objects.
        for (int n = 0;; ++n) {
            QVariantMap object = containerObject(n);
            // Property lists have no URL type, so this value is one that only the keyed archive
            // can carry.
            object["site"] = QUrl(QStringLiteral("https://lists.example.org/%1.txt").arg(n));
            objects.append(object);
            if (n % 50 == 49) {
                archived = KeyedArchive::archive(objects);
                plist_t top = rawNode(archived);
                // The item is borrowed from top, so the count has to be taken before top is freed.
                const uint32_t count = plist_array_get_size(plist_dict_get_item(top, "$objects"));
                plist_free(top);
                if (count >= 100000)
                    break;
            }
        }
        Document d;
        d.value = objects;
        d.binary = archived;
        return d;
    }();
    return doc;
}

void setBytes(benchmark::State &state, qsizetype bytes)
{
    // The library wants the total over all iterations, so this belongs after the loop, while the
    // MB counter is the size of one pass. Ten passes over 20 MiB report 200 MiB processed and an
    // MB of 20.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["MB"] = double(bytes) / (1024 * 1024);
}

enum class Encoding { XML, Binary };

// Functions rather than values, because the registrations at the end run at program start: passing
// a pointer puts off building the large documents until a benchmark that needs them runs.
const QByteArray &configurationXml() { return configuration().xml; }
const QByteArray &configurationBinary() { return configuration().binary; }
const QByteArray &archiveBinary() { return archive().binary; }

// Layer_Read/... and Raw_Read/... read the same bytes.
void Layer_Read(benchmark::State &state, const QByteArray &(*bytes)())
{
    const QByteArray &data = bytes();
    for (auto _ : state) {
        QString error;
        const auto value = PropertyList::parse(data, &error);
        if (!value) {
            // The range loop keeps its own count of passes, so reporting the error does not end
            // it; the break does.
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    setBytes(state, data.size());
}

void Raw_Read(benchmark::State &state, const QByteArray &(*bytes)(), Encoding encoding)
{
    const QByteArray &data = bytes();
    for (auto _ : state) {
        plist_t node = nullptr;
        // The layer's parse is given the bytes alone, but libplist is called through one reader
        // per encoding, so the registration must name the encoding that bytes() really returns.
        if (encoding == Encoding::XML)
            plist_from_xml(data.constData(), uint32_t(data.size()), &node);
        else
            plist_from_bin(data.constData(), uint32_t(data.size()), &node);
        if (!node) {
            state.SkipWithError("libplist could not read the data");
            break;
        }
        benchmark::DoNotOptimize(node);
        // Freed inside the timed loop because Layer_Read also destroys its parsed value in each
        // pass.
        plist_free(node);
    }
    setBytes(state, data.size());
}

void Layer_Write(benchmark::State &state, Encoding encoding)
{
    const QVariant &value = configuration().value;
    for (auto _ : state)
        benchmark::DoNotOptimize(encoding == Encoding::XML ? PropertyList::toXml(value) : PropertyList::toBinary(value));
    setBytes(state, encoding == Encoding::XML ? configurationXml().size() : configurationBinary().size());
}

// Writes the node tree read from bytes() back in the given encoding.
void Raw_Write(benchmark::State &state, const QByteArray &(*bytes)(), Encoding encoding)
{
    // Always read as binary, whatever encoding is written, so bytes() must return a binary list.
    // The tree is made once, before timing starts, which leaves only the writing to be measured.
    plist_t node = rawNode(bytes());
    uint32_t length = 0;
    for (auto _ : state) {
        char *out = nullptr;
        if (encoding == Encoding::XML)
            plist_to_xml(node, &out, &length);
        else
            plist_to_bin(node, &out, &length);
        benchmark::DoNotOptimize(out);
        // libplist allocates a new buffer in each pass and leaves it to the caller.
        free(out);
    }
    plist_free(node);
    setBytes(state, qsizetype(length));
}

// An array of state.range(0) five-key dictionaries, the shape of a large
// reply: costs should grow with the count, not faster.
QVariant dictionaries(int count)
{
    return replyRecords(count);
}

void Layer_WriteDictionaries(benchmark::State &state)
{
    const QVariant value = dictionaries(int(state.range(0)));
    qsizetype size = 0;
    const PageFaultCounter faults;
    for (auto _ : state) {
        const QByteArray bytes = PropertyList::toBinary(value);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.constData());
    }
    faults.report(state);
    setBytes(state, size);
}

// The floor under Layer_WriteDictionaries: one walk over the same value that
// reads every key and value (texts hashed), writing nothing. What the walk
// itself costs at each size shows how much of the writer's growth is the
// input outgrowing the caches.
void Bare_WalkDictionaries(benchmark::State &state)
{
    const QVariant value = dictionaries(int(state.range(0)));
    // The walk writes nothing; it borrows the size of the binary form so that its throughput can
    // be set beside that of Layer_WriteDictionaries.
    const qsizetype size = PropertyList::toBinary(value).size();
    const PageFaultCounter faults;
    for (auto _ : state) {
        size_t sum = 0;
        // The casts read the stored containers in place, without the shared copies that toList and
        // toMap would return. They are unchecked: the value must hold a QVariantList whose items
        // are all QVariantMaps.
        for (const QVariant &item : *static_cast<const QVariantList *>(value.constData())) {
            const QVariantMap &map = *static_cast<const QVariantMap *>(item.constData());
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                sum += qHash(it.key());
                const QVariant &v = it.value();
                sum += v.typeId() == QMetaType::QString ? qHash(*static_cast<const QString *>(v.constData()))
                                                        : size_t(v.toLongLong());
            }
        }
        // Without a use of the sum the compiler could drop the whole walk.
        benchmark::DoNotOptimize(sum);
    }
    faults.report(state);
    setBytes(state, size);
}

void Raw_WriteDictionaries(benchmark::State &state)
{
    // The tree comes from the layer's own binary output, so both writers are given the same
    // records.
    plist_t node = rawNode(PropertyList::toBinary(dictionaries(int(state.range(0)))));
    uint32_t length = 0;
    for (auto _ : state) {
        char *out = nullptr;
        plist_to_bin(node, &out, &length);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    plist_free(node);
    setBytes(state, qsizetype(length));
}

void Layer_Archive(benchmark::State &state)
{
    // Fetched before the loop, as the first call archives the growing list many times over.
    const QVariant &value = archive().value;
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyedArchive::archive(value));
    setBytes(state, archiveBinary().size());
}

void Layer_Unarchive(benchmark::State &state)
{
    const QByteArray &binary = archiveBinary();
    for (auto _ : state) {
        QString error;
        const auto value = KeyedArchive::unarchive(binary, &error);
        if (!value) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    setBytes(state, binary.size());
}

} // namespace

// The capture's name becomes the last part of the benchmark's name, so a filter on
// ConfigurationXml picks the layer and raw runs together.
BENCHMARK_CAPTURE(Layer_Read, ConfigurationXml, configurationXml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Raw_Read, ConfigurationXml, configurationXml, Encoding::XML)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Layer_Read, ConfigurationBinary, configurationBinary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Raw_Read, ConfigurationBinary, configurationBinary, Encoding::Binary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Layer_Write, ConfigurationXml, Encoding::XML)->Unit(benchmark::kMillisecond);
// The source is the binary form even though XML is written, since Raw_Write can only load binary.
BENCHMARK_CAPTURE(Raw_Write, ConfigurationXml, configurationBinary, Encoding::XML)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Layer_Write, ConfigurationBinary, Encoding::Binary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Raw_Write, ConfigurationBinary, configurationBinary, Encoding::Binary)->Unit(benchmark::kMillisecond);
// Each count is four times the one before, so a writer of linear cost takes about four times as
// long at each step and sixteen times from first to last.
BENCHMARK(Layer_WriteDictionaries)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(Bare_WalkDictionaries)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_WriteDictionaries)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_Archive)->Unit(benchmark::kMillisecond);
// Set beside Layer_Archive, this covers only the writing of a finished tree, not the turning of
// values into archive objects.
BENCHMARK_CAPTURE(Raw_Write, Archive, archiveBinary, Encoding::Binary)->Unit(benchmark::kMillisecond);
BENCHMARK(Layer_Unarchive)->Unit(benchmark::kMillisecond);
// The property-list half of Layer_Unarchive, to tell the two layers apart.
BENCHMARK_CAPTURE(Layer_Read, Archive, archiveBinary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Raw_Read, Archive, archiveBinary, Encoding::Binary)->Unit(benchmark::kMillisecond);
