/*
 * Tests how a program's bundle and its embedded property lists are found and read. One half
 * assembles small ELF files in memory, falsifies chosen fields or random bytes, writes them to a
 * temporary folder and checks the dictionary or the error text that comes back. The other half
 * lays out application folders on disk and either inspects them directly or copies a probe program
 * into them, runs it and compares the fields it prints. The image builder records where it put
 * things, so that the damage can be aimed at one field while the rest of the file stays valid.
 */
#include "platform/foundation/Bundle.h"
#include "ProbeRunner.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <random>
#include <string>

namespace {

QByteArray infoPlist(const QVariantMap &info)
{
    return PropertyList::toXml(info);
}

// Makes the parent folders first and replaces an existing file, so a path can be written again
// with shorter contents and nothing of the old ones remains. A short write counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Copies the probe into place (a copy, not a link: the running program finds
// its bundle from the file it runs from).
bool installProbe(const QString &target)
{
    // QFile::copy neither creates folders nor overwrites a file, so the parent is made here and
    // each target must be a path not used before.
    QDir().mkpath(QFileInfo(target).absolutePath());
    return QFile::copy(kProbe, target)
        && QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ExeOwner);
}

// ---- Synthetic ELF files ---------------------------------------------------

struct ElfSection {
    QByteArray name;
    // The ELF section type: 1 has contents in the file, 3 is a string table, and 8 takes up no
    // room in the file.
    quint32 type;
    QByteArray data;
};

// An ELF file's bytes together with the layout they were built to. The layout fields are the
// builder's record and are not read back from the bytes, so they still tell the truth after the
// bytes have been damaged.
struct ElfImage {
    QByteArray bytes;
    bool is64 = true;
    bool bigEndian = false;
    quint64 tableOffset = 0;
    int entrySize = 0;
    int count = 0;        // section headers, the null one included
    int namesIndex = 0;   // the section-name table
    int infoIndex = -1;   // ".tarvo_info_plist", when present

    // Writes the lowest width bytes of value in the image's own byte order. With width 4 and value
    // 0x01020304, the first byte gets shift 24 and becomes 01 in a big-endian image, or shift 0
    // and becomes 04 in a little-endian one. The bytes at pos must already exist, and width may be
    // at most 8.
    void put(quint64 pos, int width, quint64 value)
    {
        for (int i = 0; i < width; ++i) {
            const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            bytes[qsizetype(pos) + i] = char((value >> shift) & 0xff);
        }
    }
    // Header fields.
    void setTableOffset(quint64 v) { put(is64 ? 0x28 : 0x20, is64 ? 8 : 4, v); }
    // Like the other setters, this changes the bytes alone and leaves the member of the same
    // meaning as it was. at() therefore still reaches the real section headers after the ELF
    // header has been given a false offset, size or count.
    void setEntrySize(quint64 v) { put(is64 ? 0x3a : 0x2e, 2, v); }
    void setCount(quint64 v) { put(is64 ? 0x3c : 0x30, 2, v); }
    void setNamesIndex(quint64 v) { put(is64 ? 0x3e : 0x32, 2, v); }
    // Section header fields.
    quint64 at(int index) const { return tableOffset + quint64(index) * quint64(entrySize); }
    void setName(int i, quint64 v) { put(at(i), 4, v); }
    void setType(int i, quint64 v) { put(at(i) + 4, 4, v); }
    // The position follows from the fields in front of it. Name and type take 4 bytes each, then
    // flags and address take 8 each in ELF64, giving 24, or 4 each in ELF32, giving 16. The size
    // and link fields move in the same way.
    void setOffset(int i, quint64 v) { put(at(i) + (is64 ? 24 : 16), is64 ? 8 : 4, v); }
    void setSize(int i, quint64 v) { put(at(i) + (is64 ? 32 : 20), is64 ? 8 : 4, v); }
    void setLink(int i, quint64 v) { put(at(i) + (is64 ? 40 : 24), 4, v); }
};

// Header, the sections' contents, then the section header table; the name
// table is the last section. With extendedNumbering the count and the
// name-table index live in the null section header, as in very large files.
ElfImage buildElf(bool is64, bool bigEndian, const QList<ElfSection> &sections,
                  bool extendedNumbering = false)
{
    ElfImage img;
    img.is64 = is64;
    img.bigEndian = bigEndian;
    img.entrySize = is64 ? 64 : 40;
    const int headerSize = is64 ? 64 : 52;

    // Offset 0 of a name table must be the empty name, which the null section uses, so real names
    // begin at 1. For .text, .tarvo_info_plist and .data the offsets come out as 1, 7 and 25, and
    // .shstrtab follows at 31.
    QByteArray names(1, '\0');
    QList<quint64> nameOffsets;
    for (const ElfSection &s : sections) {
        nameOffsets.append(quint64(names.size()));
        names += s.name + '\0';
    }
    const quint64 namesName = quint64(names.size());
    names += QByteArray(".shstrtab") + '\0';

    img.bytes = QByteArray(headerSize, '\0');
    QList<quint64> offsets;
    for (const ElfSection &s : sections) {
        offsets.append(quint64(img.bytes.size()));
        img.bytes += s.data;
    }
    const quint64 namesOffset = quint64(img.bytes.size());
    img.bytes += names;
    // Pads to a multiple of 8 so that the section header table after it is aligned for either
    // class.
    while (img.bytes.size() % 8)
        img.bytes += '\0';

    // Two more than the caller's sections: the null header in front and the name table at the end.
    // Three sections give a count of 5 and a name-table index of 4.
    img.count = int(sections.size()) + 2;
    img.namesIndex = img.count - 1;
    img.tableOffset = quint64(img.bytes.size());
    // The zero fill already makes header 0 a valid null header, and it gives put() bytes to write
    // into for the others.
    img.bytes += QByteArray(img.count * img.entrySize, '\0');

    img.bytes[0] = 0x7f;
    img.bytes[1] = 'E';
    img.bytes[2] = 'L';
    img.bytes[3] = 'F';
    // The identification bytes say how to read all that follows: 2 here means 64-bit fields, and 2
    // in the next byte means big-endian order.
    img.bytes[4] = char(is64 ? 2 : 1);
    img.bytes[5] = char(bigEndian ? 2 : 1);
    img.bytes[6] = 1;
    img.put(0x10, 2, 2);   // executable
    img.setTableOffset(img.tableOffset);
    img.setEntrySize(quint64(img.entrySize));
    // A count of 0 and a name-table index of 0xffff are ELF's signs that the real numbers are in
    // the null section header, the count in its size field and the index in its link field. Small
    // files may use this too, which lets the tests exercise it without thousands of sections.
    if (extendedNumbering) {
        img.setCount(0);
        img.setNamesIndex(0xffff);
        img.setSize(0, quint64(img.count));
        img.setLink(0, quint64(img.namesIndex));
    } else {
        img.setCount(quint64(img.count));
        img.setNamesIndex(quint64(img.namesIndex));
    }
    // Section i of the list gets header i + 1, because header 0 is the null one.
    for (int i = 0; i < sections.size(); ++i) {
        img.setName(i + 1, nameOffsets[i]);
        img.setType(i + 1, sections[i].type);
        img.setOffset(i + 1, offsets[i]);
        img.setSize(i + 1, quint64(sections[i].data.size()));
        if (sections[i].name == ".tarvo_info_plist")
            img.infoIndex = i + 1;
    }
    img.setName(img.namesIndex, namesName);
    img.setType(img.namesIndex, 3);
    img.setOffset(img.namesIndex, namesOffset);
    img.setSize(img.namesIndex, quint64(names.size()));
    return img;
}

const QVariantMap kHelperInfo{
    {QStringLiteral("CFBundleIdentifier"), QStringLiteral("tarvoapp.pf.helper")},
    {QStringLiteral("CFBundleVersion"), QStringLiteral("2.1.7")},
};

// A plausible executable: some code, the info section, some data.
ElfImage helperImage(bool is64, bool bigEndian, bool extendedNumbering = false)
{
    return buildElf(is64, bigEndian,
                    {{".text", 1, QByteArray(64, '\x90')},
                     {".tarvo_info_plist", 1, infoPlist(kHelperInfo)},
                     {".data", 1, QByteArrayLiteral("data")}},
                    extendedNumbering);
}

class BundleTest : public ::testing::Test {
protected:
    // Canonical, because a running program sees its own path resolved.
    QString path(const QString &relative) const
    {
        return QDir(m_dir.path()).canonicalPath() + QLatin1Char('/') + relative;
    }

    // Writes the bytes to a new numbered file and reads the dictionary back through the path, as
    // for a real program. The counter has moved on by the time this returns, so the file just read
    // is "image-" followed by m_next - 1; the loops that make thousands of files rely on that to
    // delete each one.
    std::optional<QVariantMap> readEmbedded(const QByteArray &bytes, QString *error)
    {
        const QString file = path(QStringLiteral("image-%1").arg(m_next++));
        EXPECT_TRUE(writeBytes(file, bytes));
        return Bundle::embeddedInfoDictionary(file, error);
    }

    QTemporaryDir m_dir;
    int m_next = 0;
};

TEST_F(BundleTest, ReadsEmbeddedDictionaryInEveryElfFlavour)
{
    // All four pairs of class and byte order appear with plain numbering. Extended numbering is
    // added for 64-bit little-endian and 32-bit big-endian, so each class and each order meets it
    // once.
    struct {
        bool is64, bigEndian, extended;
    } const flavours[] = {
        {true, false, false}, {true, true, false}, {false, false, false},
        {false, true, false}, {true, false, true}, {false, true, true},
    };
    for (const auto &f : flavours) {
        SCOPED_TRACE(std::string(f.is64 ? "ELF64" : "ELF32") + (f.bigEndian ? " MSB" : " LSB")
                     + (f.extended ? " extended numbering" : ""));
        QString error;
        const auto info = readEmbedded(helperImage(f.is64, f.bigEndian, f.extended).bytes, &error);
        ASSERT_TRUE(info.has_value()) << error.toStdString();
        EXPECT_EQ(*info, kHelperInfo);
    }
}

TEST_F(BundleTest, DamagedElfFilesAreErrorsNotCrashes)
{
    // One kind of damage, applied to a fresh valid image, and a piece of the error text it must
    // produce. Checking the text shows that the intended check refused the file and not some other
    // one.
    struct Case {
        const char *what;
        std::function<void(ElfImage &)> damage;
        const char *errorPart;
    };
    // Several values sit just past a limit. Cutting the file to 40 bytes falls short of both
    // header sizes, 64 and 52. A name table of 3 bytes holds a NUL and ".t", so the name at offset
    // 1 has no terminator inside it. A count of 0 leaves the null header's size at 0 as well, so
    // there really are no sections. The 64 MiB contents also exceed the file, yet the size limit
    // is the error expected. Changing "plist" to "plisx" keeps the length, so no offset moves.
    const Case cases[] = {
        {"bad magic", [](ElfImage &i) { i.bytes[1] = 'X'; }, "not an ELF file"},
        {"unknown class", [](ElfImage &i) { i.bytes[4] = 3; }, "unknown ELF class"},
        {"unknown byte order", [](ElfImage &i) { i.bytes[5] = 0; }, "unknown ELF class"},
        {"header cut short", [](ElfImage &i) { i.bytes.truncate(40); }, "truncated inside its ELF header"},
        {"no section table", [](ElfImage &i) { i.setTableOffset(0); }, "no section headers"},
        {"table past the end", [](ElfImage &i) { i.setTableOffset(quint64(i.bytes.size()) + 8); },
         "outside the file"},
        {"table offset near the top of the range",
         [](ElfImage &i) { i.setTableOffset(i.is64 ? ~quint64(0) - 16 : 0xfffffff0); }, "outside the file"},
        {"entry size too small", [](ElfImage &i) { i.setEntrySize(12); }, "bad section header size"},
        {"more headers than fit", [](ElfImage &i) { i.setCount(0xfff0); }, "outside the file"},
        {"extended count too large",
         [](ElfImage &i) {
             // The 0 sends the reader to the null header's size, set to the largest value its
             // field holds. In ELF64, that count times the 64-byte entry size wraps in 64-bit
             // arithmetic, so a bounds check that simply multiplies and adds could be fooled.
             i.setCount(0);
             i.setSize(0, i.is64 ? ~quint64(0) : 0xffffffff);
         },
         "outside the file"},
        {"zero sections", [](ElfImage &i) { i.setCount(0); }, "no sections"},
        {"name table index out of range", [](ElfImage &i) { i.setNamesIndex(quint64(i.count) + 5); },
         "does not exist"},
        {"extended name index out of range",
         [](ElfImage &i) {
             // 0xffff makes the reader take the index from the null header's link field, so the
             // range check has to cover that route as well as the direct one.
             i.setNamesIndex(0xffff);
             i.setLink(0, 0x7fffffff);
         },
         "does not exist"},
        {"name table past the end",
         [](ElfImage &i) { i.setOffset(i.namesIndex, quint64(i.bytes.size()) - 2); }, "name table lies outside"},
        {"name table absurdly large",
         [](ElfImage &i) { i.setSize(i.namesIndex, i.is64 ? (quint64(1) << 62) : 0xffffffff); },
         "bad section-name table"},
        {"name table without contents", [](ElfImage &i) { i.setType(i.namesIndex, 8); },
         "bad section-name table"},
        {"section name past the name table", [](ElfImage &i) { i.setName(i.infoIndex, 0x7fffff); },
         "name lies outside the name table"},
        {"name table cut before a terminator",
         [](ElfImage &i) { i.setSize(i.namesIndex, 3); }, "name lies outside the name table"},
        {"contents past the end", [](ElfImage &i) { i.setSize(i.infoIndex, quint64(i.bytes.size())); },
         "lies outside the file"},
        {"contents offset wraps around",
         [](ElfImage &i) { i.setOffset(i.infoIndex, i.is64 ? ~quint64(0) - 4 : 0xfffffffc); },
         "lies outside the file"},
        {"contents larger than an info dictionary can be",
         [](ElfImage &i) { i.setSize(i.infoIndex, 64ULL * 1024 * 1024); }, "is larger than"},
        {"section without contents", [](ElfImage &i) { i.setType(i.infoIndex, 8); }, "has no contents"},
        {"no info section", [](ElfImage &i) { i.bytes.replace(".tarvo_info_plist", ".tarvo_info_plisx"); },
         "has no section .tarvo_info_plist"},
    };
    for (bool is64 : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (is64 ? " (ELF64)" : " (ELF32)"));
            // Gives a big-endian ELF64 image and a little-endian ELF32 one, so two passes over the
            // cases touch both classes and both byte orders. Each case gets its own image, because
            // the damage is done in place.
            ElfImage image = helperImage(is64, !is64);
            c.damage(image);
            QString error;
            EXPECT_FALSE(readEmbedded(image.bytes, &error).has_value());
            EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
        }
    }
}

TEST_F(BundleTest, EveryTruncationAndRandomDamageIsHandled)
{
    // The section table sits at the end, so every shorter file is damaged.
    const ElfImage image = helperImage(true, false);
    // Begins with an empty file and ends one byte short of the whole. Even that last cut matters,
    // since it leaves the final section header, the name table's, incomplete.
    for (qsizetype cut = 0; cut < image.bytes.size(); ++cut) {
        QString error;
        ASSERT_FALSE(readEmbedded(image.bytes.left(cut), &error).has_value()) << cut;
        ASSERT_FALSE(error.isEmpty()) << cut;
        QFile::remove(path(QStringLiteral("image-%1").arg(m_next - 1)));
    }
    // Random byte changes must end in an answer, whichever it is.
    std::mt19937 random(20261214);
    // The seed is fixed and std::mt19937 yields the same sequence everywhere, so a failing round
    // can be repeated. The two remainders cycle through all four pairs of class and byte order:
    // rounds 0 to 3 give 64-bit big, 32-bit little, 64-bit little and 32-bit big.
    for (int round = 0; round < 3000; ++round) {
        ElfImage damaged = helperImage(round % 2 == 0, round % 3 == 0);
        const int changes = 1 + int(random() % 4);
        for (int k = 0; k < changes; ++k)
            damaged.bytes[qsizetype(random() % quint32(damaged.bytes.size()))] = char(random() & 0xff);
        QString error;
        const auto info = readEmbedded(damaged.bytes, &error);
        // Success is allowed, because a change may land in .text or .data, or write the value that
        // was already there. A refusal must still say why.
        if (!info) {
            ASSERT_FALSE(error.isEmpty());
        }
        QFile::remove(path(QStringLiteral("image-%1").arg(m_next - 1)));
    }
}

TEST_F(BundleTest, SectionContentsMustBeADictionary)
{
    // The ELF structure is sound in all three cases, the empty section included, so the error has
    // to come from reading the property list and not from the file checks.
    struct {
        const char *what;
        QByteArray contents;
        const char *errorPart;
    } const cases[] = {
        {"not a property list", QByteArrayLiteral("hello"), "embedded information property list:"},
        {"an array", PropertyList::toXml(QVariantList{1, 2}), "is not a dictionary"},
        {"empty", QByteArray(), "embedded information property list"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const auto image = buildElf(true, false, {{".tarvo_info_plist", 1, c.contents}});
        EXPECT_FALSE(readEmbedded(image.bytes, &error).has_value());
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << error.toStdString();
    }
}

// The same error string is passed to each call without being cleared, so each failure must put its
// own message in place of the last one.
TEST_F(BundleTest, FilesThatAreNotCarriersAreReported)
{
    QString error;
    EXPECT_FALSE(Bundle::embeddedInfoDictionary(path(QStringLiteral("missing")), &error));
    EXPECT_TRUE(error.contains(QLatin1String("cannot open"))) << error.toStdString();

    ASSERT_TRUE(writeBytes(path(QStringLiteral("script")), QByteArrayLiteral("#!/bin/sh\necho hi\n")));
    EXPECT_FALSE(Bundle::embeddedInfoDictionary(path(QStringLiteral("script")), &error));
    EXPECT_TRUE(error.contains(QLatin1String("not an ELF file"))) << error.toStdString();

    // A real program linked without a dictionary: this test program.
    EXPECT_FALSE(Bundle::embeddedInfoDictionary(QStringLiteral("/proc/self/exe"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("has no section .tarvo_info_plist"))) << error.toStdString();
}

TEST_F(BundleTest, BuildHelperEmbedsTheDictionaryIntoARealProgram)
{
    QString error;
    const auto info = Bundle::embeddedInfoDictionary(kProbe, &error);
    ASSERT_TRUE(info.has_value()) << error.toStdString();
    EXPECT_EQ(info->value(QStringLiteral("CFBundleIdentifier")).toString(),
              QStringLiteral("tarvoapp.foundation.probe"));
    EXPECT_EQ(info->value(QStringLiteral("CFBundleVersion")).toString(), QStringLiteral("217"));
    EXPECT_EQ(info->value(QStringLiteral("SMAuthorizedClients")).toList().size(), 1);

    // The probe lies outside any application folder here, so the folder that holds it serves as
    // both bundle path and resource path, while the identifier comes from the dictionary inside
    // the program.
    const Bundle bare = Bundle::forExecutable(kProbe);
    EXPECT_EQ(bare.bundlePath(), QFileInfo(kProbe).canonicalPath());
    EXPECT_EQ(bare.resourcePath(), bare.bundlePath());
    EXPECT_EQ(bare.bundleIdentifier(), QStringLiteral("tarvoapp.foundation.probe"));
}

// Each case copies the probe to its own place, runs it there and compares what the process reports
// about itself. A separate process is needed because the main bundle depends on where the running
// executable lies.
TEST_F(BundleTest, MainBundleOfARunningProgram)
{
    const QVariantMap fullInfo{
        {QStringLiteral("CFBundleIdentifier"), QStringLiteral("tarvoapp.test.menulet")},
        {QStringLiteral("CFBundleVersion"), QStringLiteral("345")},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.3")},
    };
    const QVariantMap noIdentifier{{QStringLiteral("CFBundleVersion"), QStringLiteral("9")}};
    struct Case {
        const char *what;
        QString executable;            // where the probe copy runs from
        // When this is empty no Info.plist is written, and the program must fall back to its
        // embedded dictionary. When it is present it is used alone: the case without an identifier
        // expects an empty one, although the probe has one embedded, and its defaults domain
        // becomes the executable's name, "other".
        std::optional<QVariantMap> info;   // Contents/Info.plist, if any
        QString bundlePath, resourcePath, identifier, version, shortVersion, domain;
    };
    const QString app = path(QStringLiteral("Apps/Tarvo Menulet.app"));
    const QString app2 = path(QStringLiteral("Apps2/Other.app"));
    const QString app3 = path(QStringLiteral("Apps3/Plain.app"));
    // The file name differs from the identifier embedded in the probe, so the expected values show
    // that the identity is taken from the dictionary and not from the name.
    const QString bare = path(QStringLiteral("tools/tarvoapp.pf.helper"));
    const Case cases[] = {
        {"application bundle", app + QStringLiteral("/Contents/MacOS/Tarvo Menulet"), fullInfo, app,
         app + QStringLiteral("/Contents/Resources"), QStringLiteral("tarvoapp.test.menulet"),
         QStringLiteral("345"), QStringLiteral("2.3"), QStringLiteral("tarvoapp.test.menulet")},
        {"bundle without identifier", app2 + QStringLiteral("/Contents/MacOS/other"), noIdentifier, app2,
         app2 + QStringLiteral("/Contents/Resources"), QString(), QStringLiteral("9"), QString(),
         QStringLiteral("other")},
        {"bundle without Info.plist falls back to the embedded one",
         app3 + QStringLiteral("/Contents/MacOS/plain"), std::nullopt, app3,
         app3 + QStringLiteral("/Contents/Resources"), QStringLiteral("tarvoapp.foundation.probe"),
         QStringLiteral("217"), QStringLiteral("2.1"), QStringLiteral("tarvoapp.foundation.probe")},
        {"bare tool", bare, std::nullopt, path(QStringLiteral("tools")), path(QStringLiteral("tools")),
         QStringLiteral("tarvoapp.foundation.probe"), QStringLiteral("217"), QStringLiteral("2.1"),
         QStringLiteral("tarvoapp.foundation.probe")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(installProbe(c.executable));
        if (c.info) {
            ASSERT_TRUE(writeBytes(c.bundlePath + QStringLiteral("/Contents/Info.plist"), infoPlist(*c.info)));
        }
        const ProbeResult r = runProbe(c.executable, {QStringLiteral("bundle")});
        // Stops at the first failed run and shows the output, since the fields below would be
        // meaningless without it.
        ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
        const auto f = r.fields();
        EXPECT_EQ(f.value(QStringLiteral("bundlePath")), c.bundlePath);
        EXPECT_EQ(f.value(QStringLiteral("executablePath")), c.executable);
        EXPECT_EQ(f.value(QStringLiteral("resourcePath")), c.resourcePath);
        EXPECT_EQ(f.value(QStringLiteral("identifier")), c.identifier);
        EXPECT_EQ(f.value(QStringLiteral("version")), c.version);
        EXPECT_EQ(f.value(QStringLiteral("shortVersion")), c.shortVersion);
        EXPECT_EQ(f.value(QStringLiteral("defaultsDomain")), c.domain);
    }
}

TEST_F(BundleTest, BundleAtPathWithResourcesAndNestedBundles)
{
    const QString app = path(QStringLiteral("Tarvo Configurator.app"));
    ASSERT_TRUE(writeBytes(app + QStringLiteral("/Contents/Info.plist"),
                           infoPlist({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("tarvoapp.configurator")},
                                      {QStringLiteral("CFBundleExecutable"), QStringLiteral("Configurator")}})));
    // One byte is enough, because this test asks only for the program's path and does not run it.
    ASSERT_TRUE(writeBytes(app + QStringLiteral("/Contents/MacOS/Configurator"), "x"));
    ASSERT_TRUE(writeBytes(app + QStringLiteral("/Contents/Resources/default.conf"), "conf"));
    ASSERT_TRUE(writeBytes(app + QStringLiteral("/Contents/Resources/servicesLibrary.plist"), "lib"));
    const QString viewer = app + QStringLiteral("/Contents/Resources/PF Log Viewer.app");
    ASSERT_TRUE(writeBytes(viewer + QStringLiteral("/Contents/Info.plist"),
                           infoPlist({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("tarvoapp.logviewer")}})));
    ASSERT_TRUE(writeBytes(viewer + QStringLiteral("/Contents/MacOS/PF Log Viewer"), "x"));

    const auto bundle = Bundle::atPath(app);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->bundleIdentifier(), QStringLiteral("tarvoapp.configurator"));
    EXPECT_EQ(bundle->contentsPath(), app + QStringLiteral("/Contents"));
    EXPECT_EQ(bundle->executablePath(), app + QStringLiteral("/Contents/MacOS/Configurator"));

    const QString resources = app + QStringLiteral("/Contents/Resources/");
    // The extension may be given apart, with or without its dot, or as part of the name. A folder
    // such as the nested application counts as a resource too. No match gives an empty string, and
    // so does an empty name even when an extension is given.
    struct {
        QString name, extension, expected;
    } const lookups[] = {
        {QStringLiteral("default"), QStringLiteral("conf"), resources + QStringLiteral("default.conf")},
        {QStringLiteral("default.conf"), QString(), resources + QStringLiteral("default.conf")},
        {QStringLiteral("servicesLibrary"), QStringLiteral(".plist"),
         resources + QStringLiteral("servicesLibrary.plist")},
        {QStringLiteral("PF Log Viewer"), QStringLiteral("app"), resources + QStringLiteral("PF Log Viewer.app")},
        {QStringLiteral("default"), QStringLiteral("plist"), QString()},
        {QStringLiteral("missing"), QString(), QString()},
        {QString(), QStringLiteral("conf"), QString()},
    };
    for (const auto &l : lookups) {
        SCOPED_TRACE((l.name + QLatin1Char('|') + l.extension).toStdString());
        EXPECT_EQ(bundle->pathForResource(l.name, l.extension), l.expected);
    }

    // The path is relative to the bundle's own folder, not to Contents or Resources, and a nested
    // bundle that does not exist gives no value.
    const auto nested = bundle->nestedBundle(QStringLiteral("Contents/Resources/PF Log Viewer.app"));
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->bundleIdentifier(), QStringLiteral("tarvoapp.logviewer"));
    // Without CFBundleExecutable the bundle's own name names the program.
    EXPECT_EQ(nested->executablePath(), viewer + QStringLiteral("/Contents/MacOS/PF Log Viewer"));
    EXPECT_FALSE(bundle->nestedBundle(QStringLiteral("Contents/Resources/Missing.app")).has_value());
}

TEST_F(BundleTest, AtPathRefusesNonBundlesAndSurvivesBadInfo)
{
    ASSERT_TRUE(writeBytes(path(QStringLiteral("file.app")), "plain file"));
    // A folder with the right ending but nothing inside is not enough to be a bundle.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Empty.app"))));
    EXPECT_FALSE(Bundle::atPath(path(QStringLiteral("missing.app"))).has_value());
    EXPECT_FALSE(Bundle::atPath(path(QStringLiteral("file.app"))).has_value());
    EXPECT_FALSE(Bundle::atPath(path(QStringLiteral("Empty.app"))).has_value());
    EXPECT_FALSE(Bundle::atPath(QString()).has_value());

    // An unusable Info.plist must not stop the bundle from being opened: it then has no
    // identifier, and its program is named after the folder, so Bad.app gives Contents/MacOS/Bad.
    // The third case has a readable dictionary, but the executable name climbs out of MacOS and
    // must be ignored in favour of the same fallback.
    struct {
        const char *what;
        QByteArray info;
        QString expectedExecutable;
    } const cases[] = {
        {"corrupt Info.plist", QByteArrayLiteral("<?xml version=\"1.0\"?><plist><dict><key>"),
         QStringLiteral("Contents/MacOS/Bad")},
        {"Info.plist holding an array", PropertyList::toXml(QVariantList{QStringLiteral("x")}),
         QStringLiteral("Contents/MacOS/Bad")},
        {"executable name leaving MacOS",
         infoPlist({{QStringLiteral("CFBundleExecutable"), QStringLiteral("../../../bin/sh")}}),
         QStringLiteral("Contents/MacOS/Bad")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All three cases reuse one folder, which works because writeBytes replaces the Info.plist
        // of the case before.
        const QString app = path(QStringLiteral("Bad.app"));
        ASSERT_TRUE(writeBytes(app + QStringLiteral("/Contents/Info.plist"), c.info));
        ASSERT_TRUE(writeBytes(app + QStringLiteral("/Contents/MacOS/Bad"), "x"));
        const auto bundle = Bundle::atPath(app);
        ASSERT_TRUE(bundle.has_value());
        EXPECT_TRUE(bundle->bundleIdentifier().isEmpty());
        EXPECT_EQ(bundle->executablePath(), app + QLatin1Char('/') + c.expectedExecutable);
    }
}

} // namespace

// Reads two dictionaries from the same program file through separate calls. The version key
// belongs to the information and the label to the launchd job; the last check shows that the job
// did not simply return the information dictionary or a mixture of both.
TEST(BundleEmbedded, AProgramCarriesItsInformationAndItsLaunchdJobApart)
{
    QString error;
    const auto info = Bundle::embeddedInfoDictionary(QStringLiteral(TARVO_FOUNDATION_PROBE), &error);
    ASSERT_TRUE(info) << error.toStdString();
    EXPECT_EQ(info->value("CFBundleVersion"), "217");
    const auto job = Bundle::embeddedLaunchdDictionary(QStringLiteral(TARVO_FOUNDATION_PROBE), &error);
    ASSERT_TRUE(job) << error.toStdString();
    EXPECT_EQ(job->value("Label"), "tarvoapp.foundation.probe");
    EXPECT_TRUE(job->value("MachServices").toMap().value("tarvoapp.foundation.probe.service").toBool());
    EXPECT_FALSE(job->contains("CFBundleVersion"));
}
