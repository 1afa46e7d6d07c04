/*
 * Turns the bytes of an XML property list into one QVariant, or into nothing with a reason.
 * readXml brings the document to UTF-8 and has it checked before an XmlScanner runs, whose helpers
 * rely on that check. The scanner's methods share one position, m_p: decode passes the prolog,
 * element reads a value and reaches itself again through children and child for containers, and
 * text hands leaf content to the converters. That content is a view into the document or into
 * m_scratch, which a later call of text may overwrite, so it is converted before reading on.
 */
#include "PropertyList.h"
#include "PropertyListCodecs.h"

#include <QDateTime>
#include <QStringDecoder>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace PropertyList::detail {
namespace {

constexpr QLatin1StringView kInvalid("not a valid XML property list: ");

// The four characters XML counts as white space; a no-break space, for one, is content.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Base64 in its usual form, the lines of a data element's text (spaces,
// tabs and line ends anywhere) decoded in one pass straight into the
// result. Only text any decoder reads alike is taken here: the alphabet,
// quartets to the end, padding in the last quartet alone with its unused
// bits zero. None for anything else, which the general path then decides.
std::optional<QByteArray> plainBase64(QByteArrayView body)
{
    // 0-63 a digit, kSkip white space, kOther anything else ('=' included).
    static constexpr uchar kSkip = 64, kOther = 65;
    // Built at compile time. Both markers lie above 63, so one comparison with 64 tells digits
    // from the rest.
    static constexpr auto table = [] {
        std::array<uchar, 256> t{};
        t.fill(kOther);
        const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[uchar(digits[i])] = uchar(i);
        for (char c : {' ', '\t', '\n', '\r'})
            t[uchar(c)] = kSkip;
        return t;
    }();
    // Room for the whole quartets and one more: 10 bytes of text give 2 * 3 + 3 = 9. White space
    // only makes the result shorter, and the truncate at the end cuts the buffer to what was
    // written.
    QByteArray out(body.size() / 4 * 3 + 3, Qt::Uninitialized);
    uchar *o = reinterpret_cast<uchar *>(out.data());
    const uchar *p = reinterpret_cast<const uchar *>(body.data());
    const uchar *const end = p + body.size();
    // The digits of an unfinished quartet, six bits each with the oldest on top. They are carried
    // across white space, so a quartet may be split between two lines.
    quint32 quartet = 0;
    int digits = 0;
    for (; p < end; ++p) {
        // Four digits at once, the run of a line between its breaks.
        if (digits == 0) {
            while (end - p >= 4) {
                const uchar a = table[p[0]], b = table[p[1]], c = table[p[2]], d = table[p[3]];
                // Digits use the low six bits alone, so the OR reaches 64 only when at least one
                // of the four is no digit. None of them has been consumed then, and the bytewise
                // code below goes on from the same p.
                if ((a | b | c | d) >= 64)
                    break;
                const quint32 q = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | d;
                o[0] = uchar(q >> 16);
                o[1] = uchar(q >> 8);
                o[2] = uchar(q);
                o += 3;
                p += 4;
            }
            // The fast loop may have used up the text, and *p below would lie past its end.
            if (p == end)
                break;
        }
        const uchar v = table[*p];
        if (v < 64) {
            quartet = (quartet << 6) | v;
            if (++digits == 4) {
                o[0] = uchar(quartet >> 16);
                o[1] = uchar(quartet >> 8);
                o[2] = uchar(quartet);
                o += 3;
                quartet = 0;
                digits = 0;
            }
        } else if (v == kOther) {
            break;
        }
    }
    if (p < end) {
        // Only padding may follow: "xx==" or "xxx=", then white space.
        int pads = 0;
        // White space between and after the padding is passed over; a digit after the first "="
        // ends the attempt.
        for (; p < end; ++p) {
            if (*p == '=')
                ++pads;
            else if (table[*p] != kSkip)
                return std::nullopt;
        }
        // Two digits need two "=", three need one. A single digit carries six bits, less than a
        // byte, so "x===" is refused although it adds up to four.
        if (digits + pads != 4 || digits < 2)
            return std::nullopt;
        // Two digits are 12 bits, one byte and four unused bits. "TQ==" gives 19 * 64 + 16 = 1232;
        // its low four bits are zero, and 1232 >> 4 is 77, "M".
        if (digits == 2) {
            if (quartet & 0xF)
                return std::nullopt;
            *o++ = uchar(quartet >> 4);
        } else {
            // Three digits are 18 bits, two bytes and two unused bits. "TWE=" gives 79236; its low
            // two bits are zero, and the shifts by 10 and by 2 leave 77 and 97, "Ma".
            if (quartet & 0x3)
                return std::nullopt;
            *o++ = uchar(quartet >> 10);
            *o++ = uchar(quartet >> 2);
        }
    } else if (digits != 0) {
        // The text ended inside a quartet without padding, which is left to the general decoder in
        // data().
        return std::nullopt;
    }
    out.truncate(o - reinterpret_cast<uchar *>(out.data()));
    return out;
}

// Bytes from 0x80 up count as name characters without being decoded, which keeps a multi-byte
// character in a name whole. This is wider than XML's own rule.
bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || uchar(c) >= 0x80;
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Is every byte valid UTF-8 for an XML character: no overlong forms, no
// surrogates, nothing past U+10FFFF, no control character but tab and line
// ends, neither U+FFFE nor U+FFFF? Runs of plain ASCII go eight bytes a step.
bool validDocumentText(const uchar *p, const uchar *end)
{
    constexpr quint64 kHigh = 0x8080808080808080ull;
    constexpr quint64 kSpaces = 0x2020202020202020ull;
    while (p < end) {
        if (end - p >= 8) {
            // Copied, since p need not be aligned for a 64-bit read. A tab among the eight bytes
            // gives 0x09 - 0x20, which sets a high bit, so the group goes to the bytewise check
            // below, which moves on by one character before eight are tried again.
            quint64 w;
            std::memcpy(&w, p, 8);
            // No byte at or past 0x80 and none below 0x20.
            if (((w | (w - kSpaces)) & kHigh) == 0) {
                p += 8;
                continue;
            }
        }
        const uchar c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            ++p;
            continue;
        }
        int extra;
        char32_t cp;
        // The lead bytes 0xC0 and 0xC1 could only begin overlong forms and those past 0xF4 only
        // values above U+10FFFF, so they end in the refusal below, as does a continuation byte
        // without a lead.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The continuation bytes must lie before the end too; this is settled before any of them
        // is read.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // E2 82 AC gives 0x20AC and passes. E0 80 80 gives 0, below 0x800, and is overlong; ED A0
        // 80 gives 0xD800, a surrogate. Two-byte forms need no such test, as the lowest lead byte,
        // 0xC2, already starts at 0x80.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        p += extra + 1;
    }
    return true;
}

// Admits the same characters as validDocumentText, for those that arrive as numbers: "&#0;" is
// plain ASCII in the document and passes the earlier check.
bool validXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a character validXmlChar has accepted, so four bytes are enough and no surrogate is
// encoded. U+20AC takes the third branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC.
void appendUtf8(QByteArray *out, char32_t c)
{
    char buf[4];
    int n;
    if (c < 0x80) {
        buf[0] = char(c);
        n = 1;
    } else if (c < 0x800) {
        buf[0] = char(0xC0 | (c >> 6));
        buf[1] = char(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        buf[0] = char(0xE0 | (c >> 12));
        buf[1] = char(0x80 | ((c >> 6) & 0x3F));
        buf[2] = char(0x80 | (c & 0x3F));
        n = 3;
    } else {
        buf[0] = char(0xF0 | (c >> 18));
        buf[1] = char(0x80 | ((c >> 12) & 0x3F));
        buf[2] = char(0x80 | ((c >> 6) & 0x3F));
        buf[3] = char(0x80 | (c & 0x3F));
        n = 4;
    }
    out->append(buf, n);
}

// XML property lists are read by a scanner of just the part of XML they
// use, straight into QVariants in one pass: elements with attributes (read
// and ignored), character data with the five predefined entities and
// numeric character references, CDATA sections, comments, processing
// instructions and a document type declaration (skipped). Nesting is
// bounded as it is read.
class XmlScanner : ReasonKeeper {
public:
    XmlScanner(const char *begin, const char *end, QString *error) : ReasonKeeper(error), m_p(begin), m_end(end) {}

    std::optional<QVariant> decode()
    {
        if (!skipProlog())
            return std::nullopt;
        if (m_p == m_end || *m_p != '<')
            return fail(QStringLiteral("not a valid XML property list"));
        Tag tag;
        if (!startTag(&tag))
            return std::nullopt;
        QVariant value;
        // The plist element is optional: a document whose root is itself a value, such as <dict>,
        // is read too. The top value has depth 0 either way.
        if (tag.name == "plist") {
            if (tag.empty || !skipToValue())
                return fail(kInvalid + QStringLiteral("the plist element is empty"));
            Tag inner;
            if (!startTag(&inner) || !element(inner, 0, &value))
                return std::nullopt;
            // Only the closing tag may follow; text beside it is ignored.
            if (!skipTo("plist"))
                return std::nullopt;
        } else if (!element(tag, 0, &value)) {
            return std::nullopt;
        }
        // Comments and processing instructions may follow the root. Anything else left over makes
        // the whole document invalid, although its value is already complete.
        if (!skipMisc())
            return std::nullopt;
        if (m_p != m_end)
            return fail(kInvalid + QStringLiteral("extra content after the document"));
        return value;
    }

private:
    // A start tag as read. The name points into the document and so stays valid for the whole
    // scan; empty marks the "<x/>" form, which has no end tag to look for.
    struct Tag {
        QByteArrayView name;
        bool empty = false;
    };

    bool malformed(const char *what) { return failed(kInvalid + QLatin1StringView(what)); }

    bool startsWith(const char *text, size_t n) const
    {
        // The length is compared first, so at() may be asked at any position, even at the end of
        // the document.
        return size_t(m_end - m_p) >= n && std::memcmp(m_p, text, n) == 0;
    }
    template <size_t N>
    bool at(const char (&text)[N]) const
    {
        // N counts the zero byte that ends the literal.
        return startsWith(text, N - 1);
    }

    void skipSpace()
    {
        while (m_p != m_end && isSpace(*m_p))
            ++m_p;
    }

    // Moves past the next `close`; false when the document ends first.
    bool skipPast(const char *close, size_t n)
    {
        // Only starts that leave room for n bytes are searched: with 5 bytes left and n = 3, the
        // first 3. After a partial match the search moves on by one byte, so "]]]>" is found at
        // its second bracket. On failure m_p stays where it was.
        for (const char *q = m_p; size_t(m_end - q) >= n; ++q) {
            q = static_cast<const char *>(std::memchr(q, close[0], size_t(m_end - q) - n + 1));
            if (!q)
                break;
            if (std::memcmp(q, close, n) == 0) {
                m_p = q + n;
                return true;
            }
        }
        return false;
    }

    // At "<!--" or "<?": skips the comment or processing instruction.
    bool skipCommentOrInstruction()
    {
        if (at("<!--")) {
            // The opening is passed first, so that its own dashes cannot serve as the end: "<!-->"
            // is still open.
            m_p += 4;
            return skipPast("-->", 3) || malformed("a comment is not closed");
        }
        m_p += 2;
        return skipPast("?>", 2) || malformed("a processing instruction is not closed");
    }

    // White space, comments and processing instructions.
    bool skipMisc()
    {
        for (;;) {
            skipSpace();
            // The XML declaration has the form of a processing instruction and is passed here as
            // well.
            if (!at("<!--") && !at("<?"))
                return true;
            if (!skipCommentOrInstruction())
                return false;
        }
    }

    bool skipProlog()
    {
        if (at("\xEF\xBB\xBF"))
            m_p += 3;
        for (;;) {
            if (!skipMisc())
                return false;
            if (!at("<!DOCTYPE"))
                return true;
            // The declaration with any internal subset, quoted texts included.
            m_p += 9;
            // Declarations inside the brackets have a ">" of their own, so only one outside them
            // ends the document type declaration.
            bool subset = false;
            for (;; ++m_p) {
                if (m_p == m_end)
                    return malformed("the document type declaration is not closed");
                const char c = *m_p;
                if (c == '"' || c == '\'') {
                    const char *q = static_cast<const char *>(std::memchr(m_p + 1, c, size_t(m_end - m_p - 1)));
                    if (!q)
                        return malformed("the document type declaration is not closed");
                    // Lands on the closing quote, which the loop's own step then passes. A ">" or
                    // "]" between the quotes is therefore not looked at.
                    m_p = q;
                } else if (c == '[') {
                    subset = true;
                } else if (c == ']') {
                    subset = false;
                } else if (c == '>' && !subset) {
                    ++m_p;
                    break;
                }
            }
        }
    }

    // Leaves m_p on the first character that cannot belong to the name; whether that character is
    // allowed there is for the caller to check.
    bool name(QByteArrayView *out)
    {
        const char *start = m_p;
        if (m_p == m_end || !isNameStart(*m_p))
            return malformed("a tag has no valid name");
        while (m_p != m_end && isNameChar(*m_p))
            ++m_p;
        *out = QByteArrayView(start, m_p - start);
        return true;
    }

    // At "<" of a start tag: reads the name and the attributes (ignored).
    bool startTag(Tag *tag)
    {
        ++m_p;
        if (!name(&tag->name))
            return false;
        for (;;) {
            // Kept to demand white space before an attribute: in a="1"b="2" nothing is skipped
            // after the first value, m_p still equals before, and the tag is refused.
            const char *before = m_p;
            skipSpace();
            if (m_p == m_end)
                return malformed("a tag is not closed");
            if (*m_p == '>') {
                ++m_p;
                tag->empty = false;
                return true;
            }
            if (*m_p == '/') {
                if (m_p + 1 == m_end || m_p[1] != '>')
                    return malformed("a tag is not closed");
                m_p += 2;
                tag->empty = true;
                return true;
            }
            QByteArrayView attribute;
            if (m_p == before || !name(&attribute))
                return malformed("a tag holds a malformed attribute");
            skipSpace();
            if (m_p == m_end || *m_p != '=')
                return malformed("a tag holds a malformed attribute");
            ++m_p;
            skipSpace();
            if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
                return malformed("a tag holds a malformed attribute");
            const char *q = static_cast<const char *>(std::memchr(m_p + 1, *m_p, size_t(m_end - m_p - 1)));
            // XML allows no "<" in an attribute's value. Refusing it also keeps a forgotten quote
            // from swallowing the tags that follow.
            if (!q || std::memchr(m_p + 1, '<', size_t(q - m_p - 1)))
                return malformed("a tag holds a malformed attribute");
            m_p = q + 1;
        }
    }

    // At "</": the end tag of `open`.
    bool endTag(QByteArrayView open)
    {
        m_p += 2;
        QByteArrayView closing;
        if (!name(&closing))
            return false;
        skipSpace();
        if (m_p == m_end || *m_p != '>')
            return malformed("an end tag is not closed");
        ++m_p;
        // Compared byte for byte, so case counts: </Dict> does not close <dict>.
        if (closing != open)
            return failed(kInvalid + QStringLiteral("<%1> is closed by </%2>")
                                         .arg(QString::fromUtf8(open), QString::fromUtf8(closing)));
        return true;
    }

    // Inside <plist>, before its value: white space and comments only.
    bool skipToValue()
    {
        if (!skipMisc())
            return false;
        // On success m_p stands on the "<" that startTag expects. An end tag, text, a CDATA
        // section or a declaration in this place all count as a missing value.
        return m_p != m_end && *m_p == '<' && !at("</") && !at("<![CDATA[") && !at("<!");
    }

    // Inside <plist>, after its value: up to and past "</plist>". A second
    // value is refused.
    bool skipTo(QByteArrayView open)
    {
        for (;;) {
            const char *lt = static_cast<const char *>(std::memchr(m_p, '<', size_t(m_end - m_p)));
            if (!lt)
                return malformed("the plist element is not closed");
            m_p = lt;
            if (at("</"))
                return endTag(open);
            if (at("<!--") || at("<?")) {
                if (!skipCommentOrInstruction())
                    return false;
            } else if (at("<![CDATA[")) {
                // The section is passed whole, so a "</plist>" written inside it does not end the
                // element.
                m_p += 9;
                if (!skipPast("]]>", 3))
                    return malformed("a CDATA section is not closed");
            } else {
                return failed(kInvalid + QStringLiteral("more than one value at the top"));
            }
        }
    }

    // Inside a container: moves to the next child's "<" (true), or past
    // the container's end tag (false with no error set, *ended true).
    bool nextChild(QByteArrayView open, bool *ended)
    {
        *ended = false;
        if (!skipMisc())
            return false;
        if (m_p == m_end)
            return malformed("an element is not closed");
        if (at("</")) {
            *ended = true;
            // The answer is true after a well-formed end tag just as it is at a child, so callers
            // must look at *ended to tell the two apart; false means an error.
            return endTag(open);
        }
        // Comments are already skipped here, so "<!" can only begin a CDATA section or a
        // declaration, neither of which may stand between the children.
        if (*m_p != '<' || at("<!"))
            return malformed("text where an element belongs");
        return true;
    }

    // The character data of a leaf element up to its end tag, entities
    // resolved and line ends normalised. Points into the document when it
    // needs no change, into m_scratch otherwise.
    bool text(const Tag &tag, QByteArrayView *out)
    {
        if (tag.empty) {
            *out = QByteArrayView("", 0);
            return true;
        }
        const char *start = m_p;
        const char *lt = static_cast<const char *>(std::memchr(m_p, '<', size_t(m_end - m_p)));
        if (!lt)
            return malformed("an element is not closed");
        const QByteArrayView plain(start, lt - start);
        m_p = lt;
        // References and carriage returns need rewriting, and CDATA sections and comments need
        // taking apart, so they go the general way. A bare "]]>" goes there too, in order to be
        // refused.
        if (at("</") && !plain.contains('&') && !plain.contains('\r') && !plain.contains("]]>")) {
            if (!endTag(tag.name))
                return false;
            *out = plain;
            return true;
        }
        // The general way: pieces of text, references, CDATA and comments.
        m_p = start;
        // From here on, views that earlier calls returned into this buffer no longer hold. The
        // tag's name is not affected, as it points into the document.
        m_scratch.clear();
        for (;;) {
            if (m_p == m_end)
                return malformed("an element is not closed");
            const char c = *m_p;
            if (c == '<') {
                if (at("</")) {
                    if (!endTag(tag.name))
                        return false;
                    *out = QByteArrayView(m_scratch);
                    return true;
                }
                if (at("<![CDATA[")) {
                    m_p += 9;
                    const char *cdata = m_p;
                    if (!skipPast("]]>", 3))
                        return malformed("a CDATA section is not closed");
                    // m_p is past the "]]>", so its three bytes are left out. "&" and "<" in the
                    // section stay as they are; only line ends change.
                    appendNormalised(cdata, m_p - 3);
                } else if (at("<!--") || at("<?")) {
                    if (!skipCommentOrInstruction())
                        return false;
                } else {
                    return failed(kInvalid + QStringLiteral("<%1> holds an element where text belongs")
                                                 .arg(QString::fromUtf8(tag.name)));
                }
            } else if (c == '&') {
                if (!reference())
                    return false;
            } else {
                const char *run = m_p;
                while (m_p != m_end && *m_p != '<' && *m_p != '&')
                    ++m_p;
                // A run stops at "&", so "]]&gt;" is accepted: its ">" comes from reference() and
                // is not part of the run.
                if (QByteArrayView(run, m_p - run).contains("]]>"))
                    return malformed("\"]]>\" outside a CDATA section");
                appendNormalised(run, m_p);
            }
        }
    }

    // Line ends as XML reads them: CR LF and a lone CR become LF.
    void appendNormalised(const char *p, const char *end)
    {
        while (p < end) {
            const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
            if (!cr) {
                m_scratch.append(p, end - p);
                return;
            }
            m_scratch.append(p, cr - p);
            m_scratch.append('\n');
            // One LF is already written, so the LF of a CR LF pair is passed over: "a", CR, LF,
            // "b" and "a", CR, "b" both become "a", LF, "b".
            p = cr + 1;
            if (p < end && *p == '\n')
                ++p;
        }
    }

    // At "&": the five predefined entities and character references.
    bool reference()
    {
        // The search covers 16 bytes with "&" and ";" included, so a stray "&" in a long text is
        // noticed at once. "&#x10FFFF;", the longest reference without leading zeros, takes 10.
        const char *semi = static_cast<const char *>(std::memchr(m_p, ';', std::min<size_t>(size_t(m_end - m_p), 16)));
        if (!semi)
            return malformed("a \"&\" starts no entity");
        const QByteArrayView ref(m_p + 1, semi - m_p - 1);
        m_p = semi + 1;
        if (ref.startsWith('#')) {
            quint32 c = 0;
            const bool hex = ref.size() > 1 && ref[1] == 'x';
            const char *digits = ref.data() + (hex ? 2 : 1);
            const char *end = ref.data() + ref.size();
            const auto r = std::from_chars(digits, end, c, hex ? 16 : 10);
            // The digits must be there and be used up: "#" and "#x" have none, "#12a" leaves a
            // rest, and a number too large for 32 bits is an error of from_chars.
            if (digits == end || r.ec != std::errc{} || r.ptr != end || !validXmlChar(c))
                return failed(kInvalid + QStringLiteral("bad character reference \"&%1;\"").arg(QString::fromUtf8(ref)));
            // Goes straight into the buffer and not through appendNormalised, so "&#13;" stays a
            // carriage return.
            appendUtf8(&m_scratch, c);
            return true;
        }
        static constexpr struct {
            const char *name;
            char value;
        } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto &e : kEntities) {
            if (ref == QByteArrayView(e.name)) {
                m_scratch.append(e.value);
                return true;
            }
        }
        return failed(kInvalid + QStringLiteral("unknown entity \"&%1;\"").arg(QString::fromUtf8(ref)));
    }

    static QString toText(QByteArrayView bytes)
    {
        // A text may begin with U+FEFF; fromUtf8 would take it for a
        // byte-order mark and drop it.
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            QStringDecoder keepingIt(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
            return keepingIt(bytes);
        }
        // Pure ASCII reads the same as Latin-1, which converts without decoding sequences. A
        // single byte from 0x80 up sends the whole text through UTF-8.
        for (const char c : bytes)
            if (uchar(c) >= 0x80)
                return QString::fromUtf8(bytes);
        return QString::fromLatin1(bytes);
    }

    // Dictionary keys repeat: each distinct one is made into a QString
    // once and shared.
    QString key(QByteArrayView bytes)
    {
        size_t h = 14695981039346656037ull;
        for (const char c : bytes)
            h = (h ^ uchar(c)) * 1099511628211ull;
        // A slot holds the last key that hashed to it. The bytes are compared in full, so a clash
        // costs a new conversion and never gives the wrong text. An empty key may match an unused
        // slot, whose text is empty as well.
        KeyCache &slot = m_keys[h % std::size(m_keys)];
        if (slot.bytes == bytes)
            return slot.text;
        slot.text = toText(bytes);
        // Bytes in the document outlive the scanner and are referred to without a copy. The test
        // tells them from bytes inside m_scratch.
        slot.bytes = bytes.data() >= m_scratch.constData() && bytes.data() < m_scratch.constData() + m_scratch.size()
            ? QByteArray(bytes.data(), bytes.size()) // the scratch buffer is reused
            : QByteArray::fromRawData(bytes.data(), bytes.size());
        return slot.text;
    }

    // Runs each() at every child of a container, up to its end tag.
    template <typename Each>
    bool children(const Tag &tag, Each &&each)
    {
        // <array/> has no end tag to read, so the loop is not entered and the container stays
        // empty.
        bool ended = tag.empty;
        while (!ended) {
            if (!nextChild(tag.name, &ended))
                return false;
            if (!ended && !each())
                return false;
        }
        return true;
    }

    // At the "<" of a container's child: reads it whole.
    bool child(int depth, QVariant *out)
    {
        Tag tag;
        return startTag(&tag) && element(tag, depth + 1, out);
    }

    bool element(const Tag &tag, int depth, QVariant *out)
    {
        // Each level of nesting is a level of recursion, so the limit also bounds the stack.
        // child() adds one for each container, and a value at exactly kMaxDepth is still read.
        if (depth > PropertyList::kMaxDepth)
            return failed(QStringLiteral("property list nested deeper than %1 levels").arg(PropertyList::kMaxDepth));
        const QByteArrayView kind = tag.name;
        if (kind == "dict") {
            QVariantMap map;
            const bool ok = children(tag, [&] {
                Tag keyTag;
                if (!startTag(&keyTag))
                    return false;
                if (keyTag.name != "key")
                    return failed(kInvalid + QStringLiteral("a dictionary value has no key"));
                QByteArrayView keyBytes;
                if (!text(keyTag, &keyBytes))
                    return false;
                // Made into a QString before the value is read, since keyBytes may point into
                // m_scratch, which the value's own text can overwrite.
                const QString k = key(keyBytes);
                bool none = false;
                if (!nextChild(kind, &none))
                    return false;
                if (none)
                    return failed(kInvalid + QStringLiteral("the key \"%1\" has no value").arg(k));
                // Keys may come in any order: where the hint at the end does not fit, insert still
                // finds the right place. A repeated key keeps its last value.
                QVariant value;
                if (!child(depth, &value))
                    return false;
                // Files written from a map come sorted: the end is the place.
                map.insert(map.cend(), k, value);
                return true;
            });
            *out = QVariant(std::move(map));
            return ok;
        }
        if (kind == "array") {
            QVariantList list;
            const bool ok = children(tag, [&] {
                QVariant value;
                if (!child(depth, &value))
                    return false;
                list.append(std::move(value));
                return true;
            });
            *out = QVariant(std::move(list));
            return ok;
        }
        QByteArrayView body;
        // The element's name alone gives the value. Its text is read just to get past the end tag,
        // and is then dropped.
        if (kind == "true" || kind == "false") {
            if (!text(tag, &body))
                return false;
            *out = QVariant(kind == "true");
            return true;
        }
        const bool known = kind == "string" || kind == "key" || kind == "integer" || kind == "real" || kind == "data"
            || kind == "date";
        // A <key> names a value and is none itself, so outside its place in a dictionary it is
        // refused like an unknown element.
        if (!known || kind == "key")
            return failed(kInvalid + QStringLiteral("unknown element <%1>").arg(QString::fromUtf8(kind)));
        if (!text(tag, &body))
            return false;
        if (kind == "string") {
            *out = QVariant(toText(body));
            return true;
        }
        if (kind == "integer")
            return integer(body, out);
        if (kind == "real")
            return real(body, out);
        if (kind == "data")
            return data(body, out);
        return date(body, out);
    }

    static QByteArrayView trimmed(QByteArrayView b)
    {
        while (!b.isEmpty() && isSpace(b.front()))
            b = b.sliced(1);
        while (!b.isEmpty() && isSpace(b.back()))
            b.chop(1);
        return b;
    }

    bool integer(QByteArrayView body, QVariant *out)
    {
        const QByteArrayView t = trimmed(body);
        // Plain decimals, the common case, read here; anything else the way
        // the text reader always has.
        const char *first = t.data() + (t.startsWith('-') ? 1 : 0);
        const char *end = t.data() + t.size();
        // Up to 18 digits always fit, as 999999999999999999 is below 9223372036854775807. Empty
        // text and a lone "-" have no digits and go on to the slower reading, which refuses them.
        if (first != end && end - first <= 18 && first[0] != '+') {
            qint64 v = 0;
            const auto r = std::from_chars(t.data(), end, v);
            // All of the text must be used: for "0x1F" from_chars stops at the "x" after reading
            // 0, so the value is left to the hexadecimal branch below, which gives 31.
            if (r.ec == std::errc{} && r.ptr == end) {
                *out = QVariant(qlonglong(v));
                return true;
            }
        }
        const QString s = toText(body).trimmed();
        bool ok = false;
        qlonglong v = s.startsWith(QLatin1String("0x")) || s.startsWith(QLatin1String("0X"))
            ? qlonglong(s.mid(2).toULongLong(&ok, 16))
            : s.toLongLong(&ok);
        if (!ok) {
            // Values past the signed range keep their 64 bits, as in binary lists.
            v = qlonglong(s.toULongLong(&ok));
        }
        // 18446744073709551615 is too large for toLongLong but not for toULongLong, and is kept as
        // -1. Text that no reading accepts ends here.
        if (!ok)
            return failed(kInvalid + QStringLiteral("bad integer \"%1\"").arg(s));
        *out = QVariant(v);
        return true;
    }

    bool real(QByteArrayView body, QVariant *out)
    {
        const QString t = toText(body).trimmed();
        bool ok = false;
        double v = t.toDouble(&ok);
        if (!ok) {
            if (t == QLatin1String("nan"))
                v = std::numeric_limits<double>::quiet_NaN(), ok = true;
            else if (t == QLatin1String("+infinity") || t == QLatin1String("inf"))
                v = std::numeric_limits<double>::infinity(), ok = true;
            else if (t == QLatin1String("-infinity") || t == QLatin1String("-inf"))
                v = -std::numeric_limits<double>::infinity(), ok = true;
        }
        if (!ok)
            return failed(kInvalid + QStringLiteral("bad real \"%1\"").arg(t));
        *out = QVariant(v);
        return true;
    }

    bool data(QByteArrayView body, QVariant *out)
    {
        // An empty element gives an empty array here. A refusal is not yet an error, as the
        // stricter form this accepts is only the usual one.
        if (std::optional<QByteArray> plain = plainBase64(body)) {
            *out = QVariant(std::move(*plain));
            return true;
        }
        // Wraps the text without copying it; the decoded bytes are a new array, so the value does
        // not depend on the document's memory.
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(body.data(), body.size()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            // Line breaks and indentation are part of the format; drop them and retry.
            QByteArray b(body.data(), body.size());
            b.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            decoded = QByteArray::fromBase64Encoding(b, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return failed(kInvalid + QStringLiteral("bad base64 data"));
        }
        *out = QVariant(std::move(*decoded));
        return true;
    }

    bool date(QByteArrayView body, QVariant *out)
    {
        const QString t = toText(body).trimmed();
        const QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
        if (!dt.isValid())
            return failed(kInvalid + QStringLiteral("bad date \"%1\"").arg(t));
        const QDateTime utc = dt.toUTC();
        // The time is converted to UTC first and then counted from kEpoch2001, whose seconds are
        // scaled to the milliseconds of QDateTime, before its range is tested.
        if (!dateInRange(utc.toMSecsSinceEpoch() - kEpoch2001 * 1000))
            return failed(QStringLiteral("property list holds a date outside 1933-2068"));
        *out = QVariant(utc);
        return true;
    }

    struct KeyCache {
        QByteArray bytes;
        QString text;
    };

    // The next byte to read. It stays between the start of the document and m_end.
    const char *m_p;
    const char *const m_end;
    // Holds the text of a leaf that had to be rewritten. One buffer serves all leaves, so its
    // memory is used again.
    QByteArray m_scratch;
    KeyCache m_keys[64];
};

// The encoding the XML declaration names, if any.
QByteArray declaredEncoding(const QByteArray &data)
{
    // Works on the raw bytes, so a declaration in UTF-16 or behind a UTF-8 byte order mark is not
    // seen and gives an empty answer.
    if (!data.startsWith("<?xml"))
        return {};
    const qsizetype end = data.indexOf("?>");
    if (end < 0)
        return {};
    const QByteArray decl = data.left(end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0)
        return {};
    qsizetype q = decl.indexOf('=', at);
    // Steps past the "=" and any white space, to what should be the opening quote. Without a "=",
    // q stays negative and the check below ends the search.
    while (q >= 0 && ++q < decl.size() && isSpace(decl[q])) {
    }
    if (q < 0 || q >= decl.size() || (decl[q] != '"' && decl[q] != '\''))
        return {};
    // The value must close with the quote that opened it and before the "?>"; otherwise no
    // encoding is taken from it.
    const qsizetype close = decl.indexOf(decl[q], q + 1);
    return close < 0 ? QByteArray() : decl.mid(q + 1, close - q - 1);
}

} // namespace

std::optional<QVariant> readXml(const QByteArray &data, QString *error)
{
    // Documents in another encoding (a UTF-16 byte order mark, or one the
    // declaration names) are turned into UTF-8 first.
    QByteArray utf8;
    const QByteArray *text = &data;
    const QByteArray named = declaredEncoding(data);
    // The byte order mark wins over a name in the declaration, and the decoder takes the byte
    // order from it.
    const bool utf16 = data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF");
    if (utf16 || (!named.isEmpty() && named.compare("UTF-8", Qt::CaseInsensitive) != 0
                  && named.compare("UTF8", Qt::CaseInsensitive) != 0)) {
        QStringDecoder decoder = utf16 ? QStringDecoder(QStringConverter::Utf16) : QStringDecoder(named.constData());
        if (!decoder.isValid()) {
            setError(error, kInvalid + QStringLiteral("unsupported encoding \"%1\"").arg(QString::fromLatin1(named)));
            return std::nullopt;
        }
        const QString decoded = decoder.decode(data);
        if (decoder.hasError()) {
            setError(error, kInvalid + QStringLiteral("the text is not in its encoding"));
            return std::nullopt;
        }
        // Kept in a variable of this function because the scanner only points into the text. The
        // declaration still names the old encoding, which does no harm, as the scanner skips it
        // unread.
        utf8 = decoded.toUtf8();
        text = &utf8;
    }
    const char *begin = text->constData();
    const char *end = begin + text->size();
    // Must come before the scanner, which looks at single bytes and does not check multi-byte
    // characters again. Converted text passes through it as well.
    if (!validDocumentText(reinterpret_cast<const uchar *>(begin), reinterpret_cast<const uchar *>(end))) {
        setError(error, kInvalid + QStringLiteral("the text holds bytes that are not XML characters in UTF-8"));
        return std::nullopt;
    }
    return XmlScanner(begin, end, error).decode();
}

} // namespace PropertyList::detail
