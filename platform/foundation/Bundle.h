#pragma once
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// An application bundle laid out as "Name.app/Contents/{Info.plist,MacOS,Resources}",
// or a bare executable whose information property list is embedded in an ELF
// section named ".tarvo_info_plist" (as the privileged helper carries it).
class Bundle {
public:
    // The bundle of the running executable. A program that is not inside a
    // bundle gets a bundle whose path is the executable's folder and whose
    // information dictionary is the embedded one, if any.
    static const Bundle &main();
    // The bundle at a folder ("…/Name.app"); nullopt when it is not a bundle.
    static std::optional<Bundle> atPath(const QString &bundlePath);
    // The bundle that contains the executable at this path.
    static Bundle forExecutable(const QString &executablePath);

    // The information property list embedded in an executable file, read
    // without running it. nullopt (reason in *error) when there is none.
    static std::optional<QVariantMap> embeddedInfoDictionary(const QString &executablePath,
                                                             QString *error = nullptr);
    // The launchd job property list a privileged helper carries (ELF section
    // ".tarvo_launchd_plist"), read the same way.
    static std::optional<QVariantMap> embeddedLaunchdDictionary(const QString &executablePath,
                                                                QString *error = nullptr);

    QString bundlePath() const { return m_bundlePath; }
    QString executablePath() const { return m_executablePath; }
    QString resourcePath() const;
    QString contentsPath() const;
    QVariantMap infoDictionary() const { return m_info; }
    QVariant objectForInfoDictionaryKey(const QString &key) const { return m_info.value(key); }
    QString bundleIdentifier() const;
    // Path of a resource (name with extension, or name plus extension), or
    // an empty string when the file does not exist.
    QString pathForResource(const QString &name, const QString &extension = {}) const;
    // A bundle nested inside this one, for example "Contents/Resources/X.app".
    std::optional<Bundle> nestedBundle(const QString &relativePath) const;

private:
    // Fills in an application bundle at bundlePath, or a bare executable when
    // bundlePath is empty. The embedded dictionary is read from infoSource
    // (the executable itself, or "/proc/self/exe" for the running program).
    static Bundle make(const QString &bundlePath, const QString &executablePath,
                       const QString &infoSource);

    QString m_bundlePath;
    QString m_executablePath;
    QVariantMap m_info;
    bool m_isAppBundle = false;
};
