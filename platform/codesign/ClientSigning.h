#pragma once
#include <QVariantMap>

// What a privileged service asks of a client's signature besides its
// requirement: the hardened runtime, an entitlements dictionary, and none of
// the entitlements that let other code into the process. Every service that
// acts for the configurator asks the same.
enum class ClientSigningProblem { None, NoHardenedRuntime, NoEntitlements, RefusedEntitlement };

// From the signing information of the client's code (SecCodeCopySigningInformation).
ClientSigningProblem clientSigningProblem(const QVariantMap &signingInformation);
