/*
 * Compiles the text of a code requirement into a tree of clauses and tests that tree against a
 * signature's identifier and certificates. compile() checks the size, tokenize() splits the text
 * into tokens, and Parser builds the tree by recursive descent. The finished object keeps text and
 * tree, and evaluate() walks the tree without changing it, so one requirement can be tested
 * against many subjects. The free functions wrap compile() and turn a failure into a status code.
 */
#include "SecRequirement.h"

#include <QRegularExpression>

// Which members count depends on kind: And and Or own both children, which evaluateNode()
// dereferences unchecked, while the other kinds leave them null.
struct SecRequirement::Node {
    enum class Kind { And, Or, AnchorTrusted, Identifier, SubjectField, MarkerField };
    Kind kind = Kind::AnchorTrusted;
    std::unique_ptr<Node> left, right;
    QString name;     // subject key or OID
    QString value;    // identifier or expected subject value
    int slot = 0;     // certificate position; -1 is the root
};

namespace {

using Node = SecRequirement::Node;
// Nesting counts parentheses: 64 open ones still parse, and the clause inside a 65th is refused,
// which bounds the parser's own recursion.
constexpr int kMaxDepth = 64;
constexpr qsizetype kMaxTextSize = 64 * 1024;
constexpr int kMaxSlot = 16;
constexpr int kMaxClauses = 256;   // bounds the tree, so evaluation cannot recurse without end

struct Token {
    enum class Type { Word, String, LParen, RParen, LBracket, RBracket, Equals, End };
    Type type = Type::End;
    QString text;
    qsizetype position = 0;
};

// The dot keeps subject.CN or 1.2.840 together as one word, and the hyphen lets an identifier such
// as com.example.my-app go unquoted.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-');
}

bool tokenize(const QString &text, QList<Token> *out, QString *error)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            // The search starts after the opening pair, so one star cannot both open and close a
            // comment.
            const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
            if (end < 0) {
                *error = QStringLiteral("unterminated comment at %1").arg(i);
                return false;
            }
            i = end + 2;
            continue;
        }
        Token t;
        t.position = i;
        switch (c.unicode()) {
        case '(': t.type = Token::Type::LParen; ++i; break;
        case ')': t.type = Token::Type::RParen; ++i; break;
        case '[': t.type = Token::Type::LBracket; ++i; break;
        case ']': t.type = Token::Type::RBracket; ++i; break;
        case '=': t.type = Token::Type::Equals; ++i; break;
        case '"': {
            t.type = Token::Type::String;
            ++i;
            bool closed = false;
            while (i < n) {
                QChar d = text.at(i++);
                if (d == QLatin1Char('"')) {
                    closed = true;
                    break;
                }
                // A backslash takes the next character as it stands: an escaped quote stays in the
                // text, and an escaped n is the letter n, not a newline. A backslash at the very
                // end leaves closed false, so the string counts as unterminated.
                if (d == QLatin1Char('\\')) {
                    if (i >= n)
                        break;
                    d = text.at(i++);
                }
                t.text.append(d);
            }
            if (!closed) {
                *error = QStringLiteral("unterminated string at %1").arg(t.position);
                return false;
            }
            break;
        }
        default:
            if (!isWordChar(c)) {
                *error = QStringLiteral("unexpected character '%1' at %2").arg(c).arg(i);
                return false;
            }
            t.type = Token::Type::Word;
            while (i < n && isWordChar(text.at(i)))
                t.text.append(text.at(i++));
        }
        out->append(t);
    }
    // Parser relies on this last token: its list is never empty, and an error at the end of the
    // text reports the text's length as its position.
    Token end;
    end.position = n;
    out->append(end);
    return true;
}

// Recursive descent with one token of lookahead; a null node means failure and is passed straight
// up. The token list is held by reference and must outlive the parser.
class Parser {
public:
    Parser(const QList<Token> &tokens, QString *error) : m_tokens(tokens), m_error(error) {}

    std::unique_ptr<Node> parseAll()
    {
        auto node = parseOr(0);
        // Without this test trailing text would be dropped silently: in "anchor apple generic
        // generic" the first three words already form a full clause.
        if (node && peek().type != Token::Type::End)
            return fail(QStringLiteral("unexpected text"));
        return node;
    }

private:
    const Token &peek() const { return m_tokens.at(m_pos); }
    // Stays on the End token once it is reached, so peek() remains in range however often a caller
    // advances.
    const Token &next() { return m_tokens.at(m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos); }
    bool peekWord(const char *word) const
    {
        return peek().type == Token::Type::Word && peek().text == QLatin1String(word);
    }

    // Keeps the first message. The position is that of the token not yet consumed, so in
    // certificate leaf[subject.X] = a the unknown key is reported at 28, where the equals sign
    // stands.
    std::unique_ptr<Node> fail(const QString &what)
    {
        if (m_error->isEmpty())
            *m_error = QStringLiteral("%1 at %2").arg(what).arg(peek().position);
        return nullptr;
    }

    static std::unique_ptr<Node> join(Node::Kind kind, std::unique_ptr<Node> l, std::unique_ptr<Node> r)
    {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->left = std::move(l);
        node->right = std::move(r);
        return node;
    }

    // Loosest level: an operand is a whole "and" chain, so a or b and c becomes Or(a, And(b, c)).
    // Repeated operators group to the left.
    std::unique_ptr<Node> parseOr(int depth)
    {
        auto left = parseAnd(depth);
        while (left && peekWord("or")) {
            next();
            auto right = parseAnd(depth);
            if (!right)
                return nullptr;
            left = join(Node::Kind::Or, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Node> parseAnd(int depth)
    {
        auto left = parsePrimary(depth);
        while (left && peekWord("and")) {
            next();
            auto right = parsePrimary(depth);
            if (!right)
                return nullptr;
            left = join(Node::Kind::And, std::move(left), std::move(right));
        }
        return left;
    }

    // A bare and/or is refused, so a forgotten value in "identifier and anchor apple generic" is
    // an error instead of an identifier called "and". Quoted, the same word is accepted.
    bool readValue(QString *value)
    {
        const Token &t = peek();
        if (t.type != Token::Type::String && t.type != Token::Type::Word)
            return false;
        if (t.type == Token::Type::Word && (t.text == QLatin1String("and") || t.text == QLatin1String("or")))
            return false;
        *value = next().text;
        return true;
    }

    std::unique_ptr<Node> parsePrimary(int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nesting too deep"));
        // A parenthesis counts as well as the clause inside it, so (a) uses two of the 256. The
        // depth limit alone would not do, because a flat chain deepens the tree by one level per
        // operator: 256 clauses joined by "and" make 255 nested And nodes for evaluateNode() to
        // recurse through.
        if (++m_clauses > kMaxClauses)
            return fail(QStringLiteral("too many clauses"));
        const Token &t = peek();
        if (t.type == Token::Type::LParen) {
            next();
            auto inner = parseOr(depth + 1);
            if (!inner)
                return nullptr;
            if (peek().type != Token::Type::RParen)
                return fail(QStringLiteral("missing ')'"));
            next();
            return inner;
        }
        if (t.type != Token::Type::Word)
            return fail(QStringLiteral("expected a clause"));
        if (t.text == QLatin1String("anchor")) {
            next();
            if (!peekWord("apple"))
                return fail(QStringLiteral("only 'anchor apple generic' is understood"));
            next();
            if (!peekWord("generic"))
                return fail(QStringLiteral("only 'anchor apple generic' is understood"));
            next();
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::AnchorTrusted;
            return node;
        }
        if (t.text == QLatin1String("identifier")) {
            next();
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Identifier;
            if (!readValue(&node->value))
                return fail(QStringLiteral("identifier needs a value"));
            return node;
        }
        if (t.text == QLatin1String("certificate") || t.text == QLatin1String("cert"))
            return parseCertificate();
        return fail(QStringLiteral("unknown clause '%1'").arg(t.text));
    }

    std::unique_ptr<Node> parseCertificate()
    {
        next();
        auto node = std::make_unique<Node>();
        const Token &slot = peek();
        if (slot.type != Token::Type::Word)
            return fail(QStringLiteral("expected a certificate position"));
        if (slot.text == QLatin1String("leaf")) {
            node->slot = 0;
        } else if (slot.text == QLatin1String("root")) {
            node->slot = -1;
        } else {
            bool ok = false;
            const int index = slot.text.toInt(&ok);
            // Positions 0 to 16 are accepted whatever the length of the chain; one past its end
            // makes the clause false at evaluation. Refusing negative numbers keeps -1 free as the
            // mark for root.
            if (!ok || index < 0 || index > kMaxSlot)
                return fail(QStringLiteral("bad certificate position '%1'").arg(slot.text));
            node->slot = index;
        }
        next();
        if (peek().type != Token::Type::LBracket)
            return fail(QStringLiteral("expected '['"));
        next();
        if (peek().type != Token::Type::Word)
            return fail(QStringLiteral("expected a certificate key"));
        const QString key = next().text;
        if (peek().type != Token::Type::RBracket)
            return fail(QStringLiteral("expected ']'"));
        next();
        // At least two numeric parts are needed: 1.2 passes, 5 and 1..2 do not. Being static, the
        // pattern is built once.
        static const QRegularExpression oid(QStringLiteral("^[0-9]+(\\.[0-9]+)+$"));
        static const QStringList subjectKeys = {QStringLiteral("CN"), QStringLiteral("OU"), QStringLiteral("O"),
                                                QStringLiteral("C")};
        if (key.startsWith(QLatin1String("subject."))) {
            node->kind = Node::Kind::SubjectField;
            node->name = key.mid(8);
            if (!subjectKeys.contains(node->name))
                return fail(QStringLiteral("unknown subject key '%1'").arg(node->name));
            if (peek().type != Token::Type::Equals)
                return fail(QStringLiteral("expected '='"));
            next();
            if (!readValue(&node->value))
                return fail(QStringLiteral("expected a value"));
            return node;
        }
        if (key.startsWith(QLatin1String("field."))) {
            node->kind = Node::Kind::MarkerField;
            node->name = key.mid(6);
            if (!oid.match(node->name).hasMatch())
                return fail(QStringLiteral("bad field name '%1'").arg(node->name));
            // The word changes nothing, since the node tests presence in either case. A comparison
            // written after it stays unread, and parseAll() rejects it.
            if (peekWord("exists"))
                next();
            return node;
        }
        return fail(QStringLiteral("unknown certificate key '%1'").arg(key));
    }

    const QList<Token> &m_tokens;
    QString *m_error;
    qsizetype m_pos = 0;
    int m_clauses = 0;
};

// Null means the chain has no such position. Root is simply the last certificate in the list, so
// in a chain of one, leaf and root are the same.
SecCertificateRef certificateAt(const SecRequirement::Subject &s, int slot)
{
    if (s.certificates.isEmpty())
        return nullptr;
    if (slot < 0)
        return s.certificates.last();
    return slot < s.certificates.size() ? s.certificates.at(slot) : nullptr;
}

// Both operators short-circuit, and a missing certificate yields false, not an error. The language
// has no negation, so a missing certificate cannot make a requirement true.
bool evaluateNode(const Node &node, const SecRequirement::Subject &s)
{
    switch (node.kind) {
    case Node::Kind::And:
        return evaluateNode(*node.left, s) && evaluateNode(*node.right, s);
    case Node::Kind::Or:
        return evaluateNode(*node.left, s) || evaluateNode(*node.right, s);
    case Node::Kind::AnchorTrusted:
        return s.anchorTrusted && !s.certificates.isEmpty();
    case Node::Kind::Identifier:
        // An empty identifier in the subject matches nothing, not even an empty value in the
        // requirement.
        return !s.identifier.isEmpty() && s.identifier == node.value;
    case Node::Kind::SubjectField: {
        const SecCertificateRef cert = certificateAt(s, node.slot);
        // contains() is asked first so that a certificate lacking the key fails, even when the
        // expected value is empty.
        return cert && cert->subject().contains(node.name) && cert->subjectField(node.name) == node.value;
    }
    case Node::Kind::MarkerField: {
        const SecCertificateRef cert = certificateAt(s, node.slot);
        return cert && cert->hasField(node.name);
    }
    }
    return false;
}

} // namespace

// Defined here because destroying m_root needs the complete Node, which the header only declares.
SecRequirement::~SecRequirement() = default;

SecRequirementRef SecRequirement::compile(const QString &text, QString *error)
{
    QString why;
    QList<Token> tokens;
    std::unique_ptr<Node> root;
    if (text.size() > kMaxTextSize)
        why = QStringLiteral("requirement text too long");
    else if (tokenize(text, &tokens, &why))
        root = Parser(tokens, &why).parseAll();
    // *error is written on failure alone, so after a success it still holds whatever the caller
    // had in it.
    if (!root) {
        if (error)
            *error = why.isEmpty() ? QStringLiteral("empty requirement") : why;
        return nullptr;
    }
    std::shared_ptr<SecRequirement> req(new SecRequirement);
    req->m_text = text;
    req->m_root = std::move(root);
    return req;
}

bool SecRequirement::evaluate(const Subject &subject) const
{
    return m_root && evaluateNode(*m_root, subject);
}

OSStatus SecRequirementCreateWithStringAndErrors(const QString &text, SecCSFlags flags, QString *errorText,
                                                 SecRequirementRef *requirement)
{
    if (!requirement)
        return errSecCSObjectRequired;
    *requirement = nullptr;
    // *requirement is already cleared here, so a caller that ignores the status holds null, not an
    // older requirement. Wrong flags leave *errorText untouched.
    if (flags != kSecCSDefaultFlags)
        return errSecCSInvalidFlags;
    SecRequirementRef req = SecRequirement::compile(text, errorText);
    if (!req)
        return errSecCSReqInvalid;
    *requirement = req;
    return errSecSuccess;
}

OSStatus SecRequirementCreateWithString(const QString &text, SecCSFlags flags, SecRequirementRef *requirement)
{
    return SecRequirementCreateWithStringAndErrors(text, flags, nullptr, requirement);
}
