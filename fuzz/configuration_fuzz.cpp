// Feeds arbitrary bytes to the configuration loader: the file's property-list
// root, the store's checks (object archive, version, base rules) and then the
// rebuild of every object from its dictionary, as a load runs them. A model
// that a file rebuilt must save again to a file that passes the same checks
// and loads back to the same model, unless the save is refused.
//
// Address lists that would fetch a URL or read a file are read without their
// address source, so the fuzzer stays offline and reads no host file.
#include "configurator/engine/Globals.h"
#include "configurator/engine/TVConfiguration.h"
#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QVariantList offline(QVariantList objects)
{
    for (QVariant &entry : objects) {
        QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("tarvoClassName")) == QStringLiteral("TRVList") && map.contains(QStringLiteral("url"))) {
            map.remove(QStringLiteral("url"));
            entry = map;
        }
    }
    return objects;
}

// The objects of a file root that passes every check of a load.
std::optional<QVariantList> checkedObjects(const TVConfiguration &store, const QVariant &root)
{
    if (root.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const std::optional<QVariantList> objects = store.readConfigurationObjects(root.toList());
    if (!objects || !store.checkVersion(*objects) || !store.hasBaseRules(*objects))
        return std::nullopt;
    return objects;
}

// Saves the model to a file's bytes, checks them as a load does and
// rebuilds from them; answers what the model saves to then, or none when the
// store refused the save (a text no file can carry).
std::optional<QVariantList> saveAndReload(const TVConfiguration &store)
{
    const QVariantList fileRoot = store.configurationFileRoot(store.collectObjects());
    if (fileRoot.isEmpty())
        return std::nullopt;
    const QByteArray file = PropertyList::toXml(fileRoot);
    if (file.isEmpty())
        return std::nullopt;
    const std::optional<QVariant> root = PropertyList::parse(file);
    const std::optional<QVariantList> objects = root ? checkedObjects(store, *root) : std::nullopt;
    if (!objects) {
        std::fprintf(stderr, "a saved model does not load again\n");
        abort();
    }
    store.rebuildGraph(*objects);
    return store.collectObjects();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // Everything the store might touch stays in a private root.
    static QTemporaryDir root;
    qputenv("TARVO_ROOT", QFile::encodeName(root.path()));
    servicesLibraryPathOverride() = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(
        QStringLiteral("../configurator/app/resources/servicesLibrary.plist"));
    assistantRunning() = true;
    // The store's progress lines would drown the fuzzer's own.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const TVConfiguration store;
    const std::optional<QVariant> root = PropertyList::parse(input);
    if (!root)
        return 0;
    const std::optional<QVariantList> objects = checkedObjects(store, *root);
    if (!objects)
        return 0;
    store.rebuildGraph(offline(*objects));

    // Saved as the helper writes it and loaded again: the model must come
    // back as it was, or the save must be refused.
    const QVariantList model = store.collectObjects();
    const std::optional<QVariantList> reloaded = saveAndReload(store);
    if (reloaded && *reloaded != model) {
        // The first object that changed, for the report.
        for (qsizetype i = 0; i < qMax(model.size(), reloaded->size()); ++i) {
            if (model.value(i) == reloaded->value(i))
                continue;
            QString before, after;
            QDebug(&before) << model.value(i);
            QDebug(&after) << reloaded->value(i);
            std::fprintf(stderr, "object %lld changed on a reload:\n%s\n%s\n", static_cast<long long>(i),
                         qPrintable(before), qPrintable(after));
            break;
        }
        abort();
    }
    return 0;
}
