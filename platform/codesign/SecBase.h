#pragma once
#include <QString>
#include <cstdint>

// Status codes, flags and dictionary keys of the code-signing services, with
// the values callers compare against.
using OSStatus = int32_t;
using SecCSFlags = uint32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecCSUnimplemented = -67072;
inline constexpr OSStatus errSecCSInvalidObjectRef = -67071;
inline constexpr OSStatus errSecCSInvalidFlags = -67070;
inline constexpr OSStatus errSecCSObjectRequired = -67069;
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
inline constexpr OSStatus errSecCSUnsupportedGuestAttributes = -67067;
inline constexpr OSStatus errSecCSInvalidAttributeValues = -67066;
inline constexpr OSStatus errSecCSNoSuchCode = -67065;
inline constexpr OSStatus errSecCSGuestInvalid = -67063;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
inline constexpr OSStatus errSecCSSignatureNotVerifiable = -67060;
inline constexpr OSStatus errSecCSBadResource = -67054;
inline constexpr OSStatus errSecCSReqInvalid = -67052;
inline constexpr OSStatus errSecCSReqFailed = -67050;
inline constexpr OSStatus errSecCSBadObjectFormat = -67049;
inline constexpr OSStatus errSecCSInternalError = -67048;

// Flags of the calls.
inline constexpr SecCSFlags kSecCSDefaultFlags = 0;
inline constexpr SecCSFlags kSecCSInternalInformation = 1 << 0;
inline constexpr SecCSFlags kSecCSSigningInformation = 1 << 1;
inline constexpr SecCSFlags kSecCSRequirementInformation = 1 << 2;
inline constexpr SecCSFlags kSecCSDynamicInformation = 1 << 3;
inline constexpr SecCSFlags kSecCSContentInformation = 1 << 4;
inline constexpr SecCSFlags kSecCSCheckAllArchitectures = 1 << 0;
inline constexpr SecCSFlags kSecCSCheckNestedCode = 1 << 3;
inline constexpr SecCSFlags kSecCSCheckGatekeeperArchitectures = (1 << 6) | kSecCSCheckAllArchitectures;

// Flags recorded in a signature.
inline constexpr uint32_t kSecCodeSignatureRuntime = 0x10000;

// Keys of the signing-information dictionary.
inline const QString kSecCodeInfoIdentifier = QStringLiteral("identifier");
inline const QString kSecCodeInfoTeamIdentifier = QStringLiteral("teamid");
inline const QString kSecCodeInfoFlags = QStringLiteral("flags");
inline const QString kSecCodeInfoEntitlementsDict = QStringLiteral("entitlements-dict");
inline const QString kSecCodeInfoPList = QStringLiteral("info-plist");
inline const QString kSecCodeInfoSource = QStringLiteral("source");
inline const QString kSecCodeInfoFormat = QStringLiteral("format");
inline const QString kSecCodeInfoUnique = QStringLiteral("unique");
inline const QString kSecCodeInfoCertificates = QStringLiteral("certificates");
inline const QString kSecCodeInfoMainExecutable = QStringLiteral("main-executable");
inline const QString kSecCodeInfoTimestamp = QStringLiteral("signing-time");

// Guest attribute: the 32-byte audit token of a process.
inline const QString kSecGuestAttributeAudit = QStringLiteral("audit");

// Keys of a validity error's details: lists of paths relative to the bundle.
inline const QString kSecCFErrorResourceAltered = QStringLiteral("SecCSResourceAltered");
inline const QString kSecCFErrorResourceAdded = QStringLiteral("SecCSResourceAdded");
inline const QString kSecCFErrorResourceMissing = QStringLiteral("SecCSResourceMissing");

// The message text of a status, or an empty text for a status without one.
QString SecCopyErrorMessageString(OSStatus status);
