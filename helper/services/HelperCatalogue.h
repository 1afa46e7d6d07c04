#pragma once
#include <QString>
#include <cstddef>
#include <span>

// The helper's eight service classes, one bit each, in the order the helper
// creates and starts them.
enum HelperClass : unsigned {
    DRSPFHelperClass = 1u << 0,
    CVPFHelperClass = 1u << 1,
    DWPFHelperClass = 1u << 2,
    TVXPFHelperClass = 1u << 3,
    TRVPFHelperClass = 1u << 4,
    TVMPFHelperClass = 1u << 5,
    TVLPFHelperClass = 1u << 6,
    GLNPFHelperClass = 1u << 7,
};
inline constexpr unsigned kAllHelperClasses = 0xffu;

struct HelperServiceClass {
    HelperClass helperClass;
    const char *className;
    const char *machServiceName;
};

// In creation order.
inline constexpr HelperServiceClass kHelperServiceClasses[] = {
    {DRSPFHelperClass, "DRSPFHelper", "tarvoapp.pf.helper.dorsk"},
    {CVPFHelperClass, "CVPFHelper", "tarvoapp.pf.helper.corvel"},
    {DWPFHelperClass, "DWPFHelper", "tarvoapp.pf.helper.dorskmonitor"},
    {TVXPFHelperClass, "TVXPFHelper", "tarvoapp.pf.helper.tarvomenulet"},
    {TRVPFHelperClass, "TRVPFHelper", "tarvoapp.pf.helper.tarvo"},
    {TVMPFHelperClass, "TVMPFHelper", "tarvoapp.pf.helper.tarvomonitor"},
    {TVLPFHelperClass, "TVLPFHelper", "tarvoapp.pf.helper.tarvologviewer"},
    {GLNPFHelperClass, "GLNPFHelper", "tarvoapp.pf.helper.glent"},
};

// One operation of PFHelperProtocol, in declaration order: its selector,
// the type tags of its arguments on the wire, whether it has a reply block,
// the classes that serve it, and whether it changes the system (PF, its
// files, jobs, installs, the hosts file, or the helper's own run: a quit
// fails the requests in flight of every client), which only root or an
// administrator may ask. Every other class leaves it empty: a
// request with a reply block ends with the error outcome "operation not
// supported by <Mach service name>", one without a reply changes nothing.
struct HelperOperation {
    const char *selector;
    const char *argumentTags;
    bool hasReply;
    unsigned implementedBy;
    bool changesSystem;
};

std::span<const HelperOperation> helperCatalogue();
const HelperOperation *helperOperation(const QString &selector);
bool helperClassServes(HelperClass helperClass, const char *selector);
