// Replays fuzz inputs through a fuzz target without a fuzzing engine, so that
// every compiler's build (and its sanitizers) runs the seeds and the saved
// crash inputs. Arguments are files or folders (every file inside, in name
// order). Each input's name goes to standard error before it runs, so a crash
// names the input that caused it; a crash or an abort fails the run.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Targets that need set-up define it; the fuzzing engine calls it first.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

QStringList inputsOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return {path};
    QStringList files;
    const QDir dir(path);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize && LLVMFuzzerInitialize(&argc, &argv) != 0)
        return 1;
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const QString &input : inputsOf(QString::fromLocal8Bit(argv[i]))) {
            QFile file(input);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(input));
                return 1;
            }
            std::fprintf(stderr, "replaying %s\n", qPrintable(input));
            const QByteArray data = file.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
            ++replayed;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", replayed);
    // No input at all means a wrong path, not a clean run.
    return replayed > 0 ? 0 : 1;
}
