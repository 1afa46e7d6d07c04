#pragma once
#include "XPCError.h"
#include "XPCValue.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

// Protocols are declared once, as a class whose methods carry the suite's
// operation names and typed parameters, plus a table that gives each method
// its selector (its name on the wire). Remote proxies and the dispatch of
// incoming messages to an exported object both come from that declaration:
//
//   class PFAgentProtocol : public XPCProtocol {
//   public:
//       virtual void pfStatusWithEnabled(bool enabled) XPC_FORWARD(pfStatusWithEnabled, enabled)
//   };
//   XPC_INTERFACE(PFAgentProtocol,
//       XPC_SELECTOR(pfStatusWithEnabled, "pfStatusWithEnabled:"))
//
// A reply block is a last parameter of type std::function<void(R...)>. The
// selector must start with the method name and have one ':' per parameter,
// which is checked when the table compiles. An exported object derives from
// the protocol class and overrides the methods it serves; a method it does
// not override drops the message (and its reply block) with a log line.

class XPCConnection;
class XPCInterface;
class XPCProtocol;

namespace xpc_detail {

template <class T>
struct ReplyTraits : std::false_type {};
template <class... R>
struct ReplyTraits<std::function<void(R...)>> : std::true_type {
    using Values = std::tuple<std::decay_t<R>...>;
};

template <class M>
struct MethodTraits;
template <class P, class... A>
struct MethodTraits<void (P::*)(A...)> {
    using Protocol = P;
    using Params = std::tuple<std::decay_t<A>...>;
    static constexpr std::size_t arity = sizeof...(A);
    static constexpr bool hasReply = [] {
        if constexpr (sizeof...(A) == 0)
            return false;
        else
            return ReplyTraits<std::tuple_element_t<sizeof...(A) - 1, Params>>::value;
    }();
    static constexpr std::size_t valueCount = hasReply ? arity - 1 : arity;
};

// One address per operation, so a proxy finds its selector without strings.
template <auto Method>
struct OperationKey {
    static constexpr char tag = 0;
};

consteval const char *checkedSelector(const char *selector, const char *method, std::size_t arity)
{
    std::size_t i = 0;
    for (; method[i]; ++i)
        if (selector[i] != method[i])
            throw "the selector must start with the method's name";
    if (arity == 0 && selector[i] != '\0')
        throw "a method without parameters has a selector without ':'";
    if (arity > 0 && selector[i] != ':')
        throw "the method's name must be followed by ':'";
    std::size_t colons = 0;
    for (std::size_t j = 0; selector[j]; ++j)
        colons += selector[j] == ':';
    if (colons != arity)
        throw "the selector needs one ':' per parameter";
    return selector;
}

// What a reply block on the calling side does with the peer's answer.
struct PendingReply {
    // Decodes the reply values and runs the reply block; false when they do
    // not fit its parameters.
    std::function<bool(const EncodedValues &)> deliver;
    // The block reads its reply in place (EncodedValues::objects).
    bool readsInPlace = false;
};

// Ties a proxy to its connection.
struct ProxyBinding {
    std::shared_ptr<XPCConnection> connection;
    const XPCInterface *interface = nullptr;
    std::function<void(const XPCError &)> errorHandler;   // empty for a plain proxy
    bool synchronous = false;

    void send(const QString &selector, EncodedValues values, std::unique_ptr<PendingReply> reply) const;
};

// The server's side of one reply block: sends the answer once, or tells the
// caller it will never come when the last copy of the block is dropped.
class ReplySlot {
public:
    ReplySlot(std::weak_ptr<XPCConnection> connection, qint64 id, QString selector);
    ~ReplySlot();
    ReplySlot(const ReplySlot &) = delete;
    ReplySlot &operator=(const ReplySlot &) = delete;
    void send(EncodedValues values);
    // Answers with an error outcome instead; false when already answered.
    bool fail(const QString &reason, qint64 serviceCode = 0);

private:
    std::weak_ptr<XPCConnection> m_connection;
    qint64 m_id;
    QString m_selector;
    std::atomic<bool> m_sent{false};
};

void logUnimplemented(const char *selector);

template <class Tuple, std::size_t... I>
bool decodeTuple(const EncodedValues &in, Tuple &out, std::index_sequence<I...>)
{
    if (in.tags.size() != qsizetype(sizeof...(I)) || in.values.size() != qsizetype(sizeof...(I)))
        return false;
    bool ok = true;
    ((ok = ok && decodeValue(in, qsizetype(I), std::get<I>(out))), ...);
    return ok;
}

// The server's reply block: encodes its arguments and answers once.
template <class... R>
struct ReplyBlock {
    std::shared_ptr<ReplySlot> slot;
    void operator()(R... values) const
    {
        EncodedValues out;
        (out.append(values), ...);
        slot->send(std::move(out));
    }
};

template <class Fn>
struct ReplyMaker;
template <class... R>
struct ReplyMaker<std::function<void(R...)>> {
    using Fn = std::function<void(R...)>;
    static Fn make(std::shared_ptr<ReplySlot> slot) { return ReplyBlock<R...>{std::move(slot)}; }
    // The caller's side: decode the answer and run the caller's block.
    static std::unique_ptr<PendingReply> pending(Fn reply)
    {
        auto p = std::make_unique<PendingReply>();
        p->deliver = [reply = std::move(reply)](const EncodedValues &in) {
            typename ReplyTraits<Fn>::Values values;
            if (!decodeTuple(in, values, std::index_sequence_for<R...>{}))
                return false;
            if (reply)
                std::apply(reply, std::move(values));
            return true;
        };
        return p;
    }
};

struct IncomingCall {
    std::weak_ptr<XPCConnection> connection;
    qint64 replyId = 0;   // 0: the caller wants no reply (nor to hear of a refusal)
    QString selector;
};

// Decodes a message for one method and calls it on the exported object.
template <auto Method>
bool invokeOperation(XPCProtocol &target, const EncodedValues &in, const IncomingCall &call,
                     QString *error)
{
    using T = MethodTraits<decltype(Method)>;
    using P = typename T::Protocol;
    auto *object = dynamic_cast<P *>(&target);
    if (!object) {
        *error = QStringLiteral("the exported object does not implement the interface");
        return false;
    }
    typename T::Params params;
    if constexpr (T::hasReply) {
        // The reply block is not on the wire; the rest must match exactly.
        EncodedValues values = in;
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            if (!decodeTuple(values, params, std::index_sequence<I...>{})) {
                *error = QStringLiteral("the arguments do not match the declaration");
                return false;
            }
            using Fn = std::tuple_element_t<T::arity - 1, typename T::Params>;
            if (call.replyId == 0) {
                *error = QStringLiteral("a reply is declared but the caller did not ask for one");
                return false;
            }
            std::get<T::arity - 1>(params) = ReplyMaker<Fn>::make(
                std::make_shared<ReplySlot>(call.connection, call.replyId, call.selector));
            (object->*Method)(std::move(std::get<I>(params))..., std::move(std::get<T::arity - 1>(params)));
            return true;
        }(std::make_index_sequence<T::valueCount>{});
    } else {
        if (!decodeTuple(in, params, std::make_index_sequence<T::arity>{})) {
            *error = QStringLiteral("the arguments do not match the declaration");
            return false;
        }
        // A caller that numbered a request without reply waits to hear
        // whether it was refused: it was not, and it hears that before the
        // work is done (an operation that ends the service still answers).
        if (call.replyId != 0) {
            const ReplySlot unrefused(call.connection, call.replyId, call.selector);
        }
        std::apply([&](auto &&...args) { (object->*Method)(std::move(args)...); }, std::move(params));
        return true;
    }
}

} // namespace xpc_detail

// Base of every protocol class. A default-constructed protocol object with a
// binding is a remote proxy; one without a binding is a local object.
class XPCProtocol {
public:
    virtual ~XPCProtocol() = default;
    bool isProxy() const { return m_xpcBinding != nullptr; }
    // Always true for a proxy made for the protocol (the check callers make).
    template <class P>
    bool conformsToProtocol() const { return dynamic_cast<const P *>(this) != nullptr; }

protected:
    template <auto Method, class... A>
    void xpcForward(A &&...args);

private:
    friend class XPCConnection;
    std::shared_ptr<const xpc_detail::ProxyBinding> m_xpcBinding;
};

// Ends a request that a peer sent with an error outcome instead of a reply:
// the caller's error handler receives the reason (a plain proxy hears
// nothing). False when the block is not the reply block of a peer's request
// (a call in this process) or was already answered. `serviceCode`, when
// not 0, is the service's own code for the outcome (XPCError::serviceCode),
// which the caller tells apart by value, never by the reason's words.
template <class... R>
bool XPCFailReply(const std::function<void(R...)> &reply, const QString &reason, qint64 serviceCode = 0)
{
    const auto *block = reply.template target<xpc_detail::ReplyBlock<R...>>();
    return block && block->slot->fail(reason, serviceCode);
}

class XPCInterface {
public:
    struct Operation {
        const char *selector;
        const void *key;
        bool (*invoke)(XPCProtocol &, const xpc_detail::EncodedValues &, const xpc_detail::IncomingCall &,
                       QString *error);
    };

    // The interface of a protocol, defined by XPC_INTERFACE.
    template <class P>
    static const XPCInterface &withProtocol();

    XPCInterface(const char *protocolName, const std::type_info &protocol, std::vector<Operation> operations)
        : m_name(QString::fromLatin1(protocolName)), m_type(&protocol), m_operations(std::move(operations))
    {
        for (const Operation &op : m_operations)
            m_selectors.append(QString::fromLatin1(op.selector));
    }

    QString protocolName() const { return m_name; }
    bool isProtocol(const std::type_info &type) const { return *m_type == type; }
    const std::vector<Operation> &operations() const { return m_operations; }
    const Operation *operationForSelector(const QString &selector) const
    {
        for (size_t i = 0; i < m_operations.size(); ++i)
            if (m_selectors[qsizetype(i)] == selector)
                return &m_operations[i];
        return nullptr;
    }
    // The selector of one of operations() as text, made once.
    const QString &selectorOf(const Operation &op) const { return m_selectors[&op - m_operations.data()]; }
    const Operation *operationForKey(const void *key) const
    {
        for (const Operation &op : m_operations)
            if (op.key == key)
                return &op;
        return nullptr;
    }

private:
    QString m_name;
    const std::type_info *m_type;
    std::vector<Operation> m_operations;
    QStringList m_selectors;
};

template <auto Method, class... A>
void XPCProtocol::xpcForward(A &&...args)
{
    using T = xpc_detail::MethodTraits<decltype(Method)>;
    const void *key = &xpc_detail::OperationKey<Method>::tag;
    const XPCInterface::Operation *op =
        m_xpcBinding ? m_xpcBinding->interface->operationForKey(key) : nullptr;
    if (!op) {
        // An exported object that does not serve this method, or a method
        // missing from the table.
        xpc_detail::logUnimplemented(m_xpcBinding ? "(undeclared method)" : typeid(*this).name());
        return;
    }
    xpc_detail::EncodedValues values;
    std::unique_ptr<xpc_detail::PendingReply> pending;
    auto all = std::forward_as_tuple(std::forward<A>(args)...);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (values.append(static_cast<const std::tuple_element_t<I, typename T::Params> &>(std::get<I>(all))), ...);
    }(std::make_index_sequence<T::valueCount>{});
    if constexpr (T::hasReply) {
        using Fn = std::tuple_element_t<T::arity - 1, typename T::Params>;
        pending = xpc_detail::ReplyMaker<Fn>::pending(Fn(std::get<T::arity - 1>(all)));
    }
    m_xpcBinding->send(m_xpcBinding->interface->selectorOf(*op), std::move(values), std::move(pending));
}

// For a protocol class's method body: sends the call to the peer.
#define XPC_FORWARD(method, ...)                                                                    \
    {                                                                                               \
        this->template xpcForward<&std::remove_pointer_t<decltype(this)>::method>(__VA_ARGS__);     \
    }

// Inside XPC_INTERFACE: one method and its selector.
#define XPC_SELECTOR(method, selector)                                                              \
    XPCInterface::Operation                                                                         \
    {                                                                                               \
        ::xpc_detail::checkedSelector(                                                              \
            selector, #method, ::xpc_detail::MethodTraits<decltype(&XPCSelf::method)>::arity),      \
            &::xpc_detail::OperationKey<&XPCSelf::method>::tag,                                     \
            &::xpc_detail::invokeOperation<&XPCSelf::method>                                        \
    }

// The table of a protocol; at global scope after the protocol class.
#define XPC_INTERFACE(Protocol, ...)                                                                \
    template <>                                                                                     \
    inline const XPCInterface &XPCInterface::withProtocol<Protocol>()                               \
    {                                                                                               \
        using XPCSelf = Protocol;                                                                   \
        /* Never destroyed: a connection's queue may still be serving a request */                 \
        /* while the program runs its exit handlers. */                                             \
        static const XPCInterface *const interface =                                                \
            new XPCInterface(#Protocol, typeid(Protocol), {__VA_ARGS__});                           \
        return *interface;                                                                          \
    }
