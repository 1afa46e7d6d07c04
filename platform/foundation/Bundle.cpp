/*
 * Describes a program laid out as an application bundle, or as a bare tool beside its files, and
 * loads its information dictionary. Each factory works out a bundle path and an executable path
 * and hands them to one builder, which reads Contents/Info.plist and, if that yields nothing, a
 * named section inside the ELF executable. A problem with the plist file is logged and counts as
 * an empty dictionary, while the embedded lookups report through an error string. The path and
 * identifier queries rest on what the builder stored.
 */
#include "Bundle.h"

#include "ErrorText.h"
#include "PropertyList.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace {

const QByteArray kInfoSectionName = QByteArrayLiteral(".tarvo_info_plist");
const QByteArray kLaunchdSectionName = QByteArrayLiteral(".tarvo_launchd_plist");

// An information dictionary is a few kilobytes; anything near these sizes is
// a damaged or hostile file, not something worth reading into memory.
constexpr quint64 kMaxInfoSize = 4ULL * 1024 * 1024;
constexpr quint64 kMaxNameTableSize = 16ULL * 1024 * 1024;
constexpr quint64 kMaxHeaderTableSize = 64ULL * 1024 * 1024;

// A section of this type occupies no bytes in the file, so its offset and size must not be used
// for a read.
constexpr quint32 kSectionTypeNoBits = 8;
// In the 16-bit name-table index this value means the real index did not fit and is in the link
// field of header 0.
constexpr quint32 kExtendedIndex = 0xffff;

// Offset and size are 64 bits wide for both ELF classes, so the checks need no second version. The
// name is a byte offset into the name table, not text.
struct SectionHeader {
    quint32 name = 0;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 size = 0;
    quint32 link = 0;
};

// Reads just the parts of an ELF file needed to find one section by name.
// Every offset and size comes from the file and is checked before use.
class ElfSectionReader {
public:
    explicit ElfSectionReader(const QString &path) : m_path(path), m_file(path) {}

    // Works once per reader, because opening a file that is already open fails. The first section
    // with the wanted name wins, and one of zero length gives an empty array rather than nullopt.
    std::optional<QByteArray> section(const QByteArray &wanted, QString *error)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return fail(error, QStringLiteral("cannot open ") + m_path + QStringLiteral(": ")
                                   + m_file.errorString());
        // Must come before the first readAt, which measures every request against this size and
        // would refuse them all while it is zero.
        m_size = quint64(m_file.size());

        QByteArray ident;
        // The literal is split because a hex escape takes in every hex digit after it, and the E
        // would become part of the number.
        if (!readAt(0, 16, &ident) || !ident.startsWith("\x7f" "ELF"))
            return fail(error, m_path + QStringLiteral(" is not an ELF file"));
        const char elfClass = ident[4];
        const char byteOrder = ident[5];
        if ((elfClass != 1 && elfClass != 2) || (byteOrder != 1 && byteOrder != 2))
            return fail(error, m_path + QStringLiteral(" has an unknown ELF class or byte order"));
        // Both flags must be set before field or parseHeader runs, since they decide byte order
        // and layout.
        m_is64 = elfClass == 2;
        m_bigEndian = byteOrder == 2;

        QByteArray header;
        if (!readAt(0, m_is64 ? 64 : 52, &header))
            return fail(error, m_path + QStringLiteral(" is truncated inside its ELF header"));
        const quint64 tableOffset = m_is64 ? field(header, 0x28, 8) : field(header, 0x20, 4);
        // Entry size, count and name-table index are three adjacent 16-bit fields. In the 64-bit
        // header they sit at 0x3a, 0x3c and 0x3e, ending exactly at byte 64; in the 32-bit one
        // they end at byte 52.
        const int entryPos = m_is64 ? 0x3a : 0x2e;
        const quint64 entrySize = field(header, entryPos, 2);
        quint64 count = field(header, entryPos + 2, 2);
        quint64 namesIndex = field(header, entryPos + 4, 2);

        if (tableOffset == 0)
            return fail(error, m_path + QStringLiteral(" has no section headers"));
        // Larger entries are accepted because the table is walked in steps of entrySize. The
        // minimum keeps parseHeader inside each entry and rules out a division by zero below.
        if (entrySize < quint64(m_is64 ? 64 : 40))
            return fail(error, m_path + QStringLiteral(" has a bad section header size"));

        // Files with many sections keep the real count and name-table index
        // in the first (otherwise empty) section header.
        QByteArray first;
        // Success here also proves that tableOffset is not past the end, so m_size - tableOffset
        // below cannot wrap.
        if (!readAt(tableOffset, entrySize, &first))
            return fail(error, m_path + QStringLiteral(": section headers lie outside the file"));
        const SectionHeader zero = parseHeader(first, 0);
        if (count == 0)
            count = zero.size;
        if (namesIndex == kExtendedIndex)
            namesIndex = zero.link;
        if (count == 0)
            return fail(error, m_path + QStringLiteral(" has no sections"));
        // Dividing avoids an overflow in count * entrySize, so this test must come first. With 640
        // bytes after tableOffset and 64-byte entries, a count of 10 passes and 11 fails.
        if (count > (m_size - tableOffset) / entrySize || count * entrySize > kMaxHeaderTableSize)
            return fail(error, m_path + QStringLiteral(": section headers lie outside the file"));
        if (namesIndex >= count)
            return fail(error, m_path + QStringLiteral(" names a section-name table that does not exist"));

        QByteArray table;
        if (!readAt(tableOffset, count * entrySize, &table))
            return fail(error, m_path + QStringLiteral(": section headers lie outside the file"));

        const SectionHeader namesHeader = parseHeader(table, namesIndex * entrySize);
        if (namesHeader.type == kSectionTypeNoBits || namesHeader.size > kMaxNameTableSize)
            return fail(error, m_path + QStringLiteral(" has a bad section-name table"));
        QByteArray names;
        if (!readAt(namesHeader.offset, namesHeader.size, &names))
            return fail(error, m_path + QStringLiteral(": section-name table lies outside the file"));

        // Header 0 is reserved and never a candidate. A bad name offset ends the whole search,
        // even if the wanted section comes later.
        for (quint64 i = 1; i < count; ++i) {
            const SectionHeader h = parseHeader(table, i * entrySize);
            // The name runs from its offset to the next zero byte. In a table of zero, ".text",
            // zero, ".data", zero, offset 7 gives end 12 and a length of 5. Without a closing
            // zero, indexOf returns -1.
            const qsizetype end = h.name < quint64(names.size()) ? names.indexOf('\0', h.name) : -1;
            if (end < 0)
                return fail(error, m_path + QStringLiteral(": a section name lies outside the name table"));
            if (QByteArrayView(names.constData() + h.name, end - qsizetype(h.name)) != wanted)
                continue;
            if (h.type == kSectionTypeNoBits)
                return fail(error, m_path + QStringLiteral(": section ") + QString::fromLatin1(wanted)
                                       + QStringLiteral(" has no contents in the file"));
            if (h.size > kMaxInfoSize)
                return fail(error, m_path + QStringLiteral(": section ") + QString::fromLatin1(wanted)
                                       + QStringLiteral(" is larger than %1 bytes").arg(kMaxInfoSize));
            QByteArray contents;
            if (!readAt(h.offset, h.size, &contents))
                return fail(error, m_path + QStringLiteral(": section ") + QString::fromLatin1(wanted)
                                       + QStringLiteral(" lies outside the file"));
            return contents;
        }
        return fail(error, m_path + QStringLiteral(" has no section ") + QString::fromLatin1(wanted));
    }

private:
    std::optional<QByteArray> fail(QString *error, const QString &text)
    {
        setError(error, text);
        return std::nullopt;
    }

    // Offset is compared first so that the subtraction cannot wrap, and the sum of both is never
    // formed. In a 100-byte file, offset 90 with length 20 fails because 20 exceeds the 10 bytes
    // left.
    bool readAt(quint64 offset, quint64 length, QByteArray *out)
    {
        if (offset > m_size || length > m_size - offset || length > quint64(INT_MAX))
            return false;
        if (!m_file.seek(qint64(offset)))
            return false;
        *out = m_file.read(qint64(length));
        // A short read counts as failure, for instance when the file shrank after its size was
        // taken.
        return quint64(out->size()) == length;
    }

    // The caller has made sure that pos + width lies inside bytes.
    quint64 field(const QByteArray &bytes, quint64 pos, int width) const
    {
        quint64 value = 0;
        for (int i = 0; i < width; ++i) {
            // The bytes 01 02 give 0x0102 in big-endian order, with shifts 8 and 0, and 0x0201 in
            // little-endian order, with shifts 0 and 8.
            const int shift = m_bigEndian ? 8 * (width - 1 - i) : 8 * i;
            // Without the uchar cast, a byte of 0x80 or more could be sign-extended and set all
            // the higher bits.
            value |= quint64(uchar(bytes[qsizetype(pos) + i])) << shift;
        }
        return value;
    }

    // Flags and address take 8 bytes each in the 64-bit layout and 4 in the 32-bit one, which
    // moves offset from 16 to 24. The furthest byte read is pos + 43 or pos + 27.
    SectionHeader parseHeader(const QByteArray &bytes, quint64 pos) const
    {
        SectionHeader h;
        h.name = quint32(field(bytes, pos, 4));
        h.type = quint32(field(bytes, pos + 4, 4));
        if (m_is64) {
            h.offset = field(bytes, pos + 24, 8);
            h.size = field(bytes, pos + 32, 8);
            h.link = quint32(field(bytes, pos + 40, 4));
        } else {
            h.offset = field(bytes, pos + 16, 4);
            h.size = field(bytes, pos + 20, 4);
            h.link = quint32(field(bytes, pos + 24, 4));
        }
        return h;
    }

    QString m_path;
    QFile m_file;
    quint64 m_size = 0;
    bool m_is64 = false;
    bool m_bigEndian = false;
};

QString runningExecutablePath()
{
    char buffer[PATH_MAX + 1] = {};
    // readlink adds no terminating zero, so the returned length alone marks the end of the path.
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return QString();
    QString path = QFile::decodeName(QByteArray(buffer, n));
    // A program whose file was replaced while it runs still has its old place.
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

// ".../Name.app/Contents/MacOS/exe" -> ".../Name.app"; otherwise empty.
QString enclosingBundlePath(const QString &executablePath)
{
    const QFileInfo exe(executablePath);
    QDir dir = exe.dir();
    // Only the two directory names are tested; an .app suffix is not required. cdUp also fails
    // when the parent does not exist.
    if (dir.dirName() != QLatin1String("MacOS") || !dir.cdUp())
        return QString();
    if (dir.dirName() != QLatin1String("Contents") || !dir.cdUp())
        return QString();
    // For /Contents/MacOS/exe the root directory would become the bundle, so such a program is
    // treated as a bare tool.
    if (dir.isRoot())
        return QString();
    return dir.absolutePath();
}

// Gives an empty map on every failure, which is what lets make fall back to the embedded
// dictionary. A missing file is not logged; an unreadable or malformed one is.
QVariantMap readInfoPlist(const QString &path)
{
    if (!QFileInfo::exists(path))
        return {};
    // Read here rather than with PropertyList::readFile, which reserves its
    // whole size limit for every file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > qint64(kMaxInfoSize)) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: cannot read ") + path);
        return {};
    }
    QString error;
    const std::optional<QVariant> value = PropertyList::parse(file.readAll(), &error);
    if (!value) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: cannot read ") + path + QStringLiteral(": ") + error);
        return {};
    }
    if (value->typeId() != QMetaType::QVariantMap) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: ") + path + QStringLiteral(" is not a dictionary"));
        return {};
    }
    return value->toMap();
}

// Resolves against the current directory and removes "..", "." and a trailing slash, but does not
// follow symbolic links. atPath needs the slash gone, as completeBaseName would otherwise be
// empty.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

// An empty bundlePath marks a bare tool. infoSource is separate from executablePath so that main
// can read the running image while reporting its ordinary path.
Bundle Bundle::make(const QString &bundlePath, const QString &executablePath,
                    const QString &infoSource)
{
    Bundle b;
    b.m_isAppBundle = !bundlePath.isEmpty();
    b.m_executablePath = executablePath;
    if (b.m_isAppBundle) {
        b.m_bundlePath = bundlePath;
        b.m_info = readInfoPlist(bundlePath + QStringLiteral("/Contents/Info.plist"));
    } else {
        // A bare tool uses its own directory as the bundle path, so its resources are looked up
        // beside it.
        b.m_bundlePath = executablePath.isEmpty() ? QString() : QFileInfo(executablePath).absolutePath();
    }
    // A bundle without a readable Info.plist, and every bare tool, may still
    // carry its dictionary inside the executable.
    if (b.m_info.isEmpty() && !infoSource.isEmpty() && QFileInfo(infoSource).isFile()) {
        // No error string is passed, so a failed lookup goes unreported and just leaves the
        // dictionary empty.
        if (auto embedded = embeddedInfoDictionary(infoSource))
            b.m_info = *embedded;
    }
    return b;
}

// The first call does the file reading; the language guarantees that concurrent first calls build
// only one object. Later changes on disk are not seen.
const Bundle &Bundle::main()
{
    // Never destroyed: paths of saves and logs are read from it by threads
    // that may still be at work while the process exits.
    static const Bundle *bundle = [] {
        const QString exe = runningExecutablePath();
        // The file behind /proc/self/exe is the one running, even if its path
        // has been replaced since.
        return new Bundle(make(enclosingBundlePath(exe), exe, QStringLiteral("/proc/self/exe")));
    }();
    return *bundle;
}

// Only an empty path or a missing Contents directory gives nullopt. A bundle lacking its plist or
// executable is still returned, with those parts empty.
std::optional<Bundle> Bundle::atPath(const QString &bundlePath)
{
    if (bundlePath.isEmpty())
        return std::nullopt;
    const QString path = cleanAbsolute(bundlePath);
    if (!QFileInfo(path + QStringLiteral("/Contents")).isDir())
        return std::nullopt;

    const QString macOS = path + QStringLiteral("/Contents/MacOS/");
    // Used here only to find the executable's name; make loads the dictionary that the bundle
    // keeps.
    const QVariantMap info = readInfoPlist(path + QStringLiteral("/Contents/Info.plist"));
    QString name = info.value(QStringLiteral("CFBundleExecutable")).toString();
    // The executable's name comes from a file: it may only name a file in MacOS.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")
        || name == QLatin1String("."))
        name = QFileInfo(path).completeBaseName();
    // Without a usable name in the dictionary, /opt/My.Tool.app leads to Contents/MacOS/My.Tool,
    // since only the last suffix is dropped.
    QString executable = macOS + name;
    // An empty path also makes the builder skip the embedded lookup.
    if (!QFileInfo(executable).isFile())
        executable.clear();
    return make(path, executable, executable);
}

Bundle Bundle::forExecutable(const QString &executablePath)
{
    const QFileInfo file(executablePath);
    // Following symbolic links lets a link kept elsewhere lead back to the bundle that holds the
    // real file. canonicalFilePath is empty for a missing file, hence the other branch.
    const QString exe = file.exists() ? file.canonicalFilePath() : cleanAbsolute(executablePath);
    return make(enclosingBundlePath(exe), exe, exe);
}

namespace {
// Failures come from three stages: finding the section, parsing it, and checking that the top
// level is a dictionary. The what text only words the messages of the last two.
std::optional<QVariantMap> embeddedDictionary(const QString &executablePath, const QByteArray &section,
                                              const QString &what, QString *error)
{
    ElfSectionReader reader(executablePath);
    const std::optional<QByteArray> bytes = reader.section(section, error);
    if (!bytes)
        return std::nullopt;
    QString why;
    const std::optional<QVariant> value = PropertyList::parse(*bytes, &why);
    if (!value) {
        setError(error, executablePath + QStringLiteral(": embedded ") + what + QStringLiteral(": ") + why);
        return std::nullopt;
    }
    if (value->typeId() != QMetaType::QVariantMap) {
        setError(error, executablePath + QStringLiteral(": embedded ") + what + QStringLiteral(" is not a dictionary"));
        return std::nullopt;
    }
    return value->toMap();
}
} // namespace

std::optional<QVariantMap> Bundle::embeddedInfoDictionary(const QString &executablePath,
                                                          QString *error)
{
    return embeddedDictionary(executablePath, kInfoSectionName, QStringLiteral("information property list"), error);
}

// Read from the file at each call; make does not store this dictionary in the bundle.
std::optional<QVariantMap> Bundle::embeddedLaunchdDictionary(const QString &executablePath, QString *error)
{
    return embeddedDictionary(executablePath, kLaunchdSectionName, QStringLiteral("launchd property list"), error);
}

QString Bundle::contentsPath() const
{
    return m_isAppBundle ? m_bundlePath + QStringLiteral("/Contents") : m_bundlePath;
}

QString Bundle::resourcePath() const
{
    return m_isAppBundle ? m_bundlePath + QStringLiteral("/Contents/Resources") : m_bundlePath;
}

QString Bundle::bundleIdentifier() const
{
    const QVariant id = m_info.value(QStringLiteral("CFBundleIdentifier"));
    // A value of another type counts as absent; toString alone would turn the number 42 into an
    // identifier.
    return id.typeId() == QMetaType::QString ? id.toString() : QString();
}

// Returns a path only if something exists there, be it a file or a directory; otherwise the result
// is empty.
QString Bundle::pathForResource(const QString &name, const QString &extension) const
{
    if (name.isEmpty() || m_bundlePath.isEmpty())
        return QString();
    QString file = name;
    // The extension may come with or without its dot: "icon" with "png" or ".png" gives icon.png.
    if (!extension.isEmpty())
        file += extension.startsWith(QLatin1Char('.')) ? extension : QLatin1Char('.') + extension;
    const QString path = resourcePath() + QLatin1Char('/') + file;
    return QFileInfo::exists(path) ? path : QString();
}

// The path is relative to the bundle's root, not to Contents, so a nested one is named like
// Contents/PlugIns/Name.app. For a bare tool it starts at the tool's directory.
std::optional<Bundle> Bundle::nestedBundle(const QString &relativePath) const
{
    if (relativePath.isEmpty() || m_bundlePath.isEmpty())
        return std::nullopt;
    return atPath(m_bundlePath + QLatin1Char('/') + relativePath);
}
