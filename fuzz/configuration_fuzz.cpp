// Feeds arbitrary bytes to the configuration codec: the file's property-list
// root, the checks (object archive, version, base rules) and then the decode
// of every object from its dictionary into a model value, as a load runs
// them. A decoded model must save again to a file that passes the same checks
// and decodes back to the same model, unless the save is refused.
//
// Address lists that would fetch a URL or read a file are read without their
// address source, so the fuzzer stays offline and reads no host file.
#include "model/BuiltInDefaults.h"
#include "model/state/AppVersion.h"
#include "model/store/ConfigurationCodec.h"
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

ConfigurationDecodeInputs &inputs()
{
    static ConfigurationDecodeInputs decodeInputs;
    return decodeInputs;
}

// The model of a file's bytes that pass every check of a load.
std::unique_ptr<FirewallModel> decodedFile(const QByteArray &bytes, bool offlineLists)
{
    const std::optional<QVariant> root = PropertyList::parse(bytes);
    if (!root || root->typeId() != QMetaType::QVariantList)
        return nullptr;
    const std::optional<QVariantList> objects = configurationObjects(root->toList());
    if (!objects)
        return nullptr;
    return decodeConfiguration(offlineLists ? offline(*objects) : *objects, inputs()).model;
}

// Saves the model to a file's bytes and decodes them again; answers what
// that model saves to, or none when the save was refused (a text no file
// can carry).
std::optional<QVariantList> saveAndReload(const FirewallModel &model)
{
    const QVariantList fileRoot = configurationFileRoot(encodeConfiguration(model, appBuildString()), appVersionString());
    if (fileRoot.isEmpty())
        return std::nullopt;
    const QByteArray file = PropertyList::toXml(fileRoot);
    if (file.isEmpty())
        return std::nullopt;
    const std::unique_ptr<FirewallModel> reloaded = decodedFile(file, false);
    if (!reloaded) {
        std::fprintf(stderr, "a saved model does not load again\n");
        abort();
    }
    return encodeConfiguration(*reloaded, appBuildString());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // Everything the store might touch stays in a private root.
    static QTemporaryDir root;
    qputenv("TARVO_ROOT", QFile::encodeName(root.path()));
    inputs().libraryServices = loadServicesLibrary(QFileInfo(QStringLiteral(__FILE__)).dir().filePath(
                                                       QStringLiteral("../configurator/app/resources/servicesLibrary.plist")))
                                   .value_or(QList<TRVService::Ptr>());
    // The store's progress lines would drown the fuzzer's own.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::unique_ptr<FirewallModel> decoded = decodedFile(input, true);
    if (!decoded)
        return 0;

    // Saved as the helper writes it and loaded again: the model must come
    // back as it was, or the save must be refused.
    const QVariantList model = encodeConfiguration(*decoded, appBuildString());
    const std::optional<QVariantList> reloaded = saveAndReload(*decoded);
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
