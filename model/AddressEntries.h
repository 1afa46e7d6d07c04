#pragma once
#include "TVAddress.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <initializer_list>
#include <iterator>

// The entries of an address container, in order: first those read from a
// list file or download, kept compact (the parsed bounds and the text in one
// shared buffer, no object of their own), then the typed entries, each a
// TVAddress of its own. A list of a million read lines thus costs a few
// large blocks instead of two small allocations a line; an entry object is
// built only when one is asked for (at(), iteration).
//
// Copies share their storage until one of them changes. Typed entries keep
// their identity (the same pointer comes back); a read entry is made anew
// each time it is asked for, so it is never found by identity.
class AddressEntries {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TVAddress::Ptr;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = TVAddress::Ptr;

        const_iterator() = default;
        const_iterator(const AddressEntries *entries, qsizetype index) : m_entries(entries), m_index(index) {}
        TVAddress::Ptr operator*() const { return m_entries->at(m_index); }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_index;
            return before;
        }
        bool operator==(const const_iterator &other) const { return m_index == other.m_index; }

    private:
        const AddressEntries *m_entries = nullptr;
        qsizetype m_index = 0;
    };
    using iterator = const_iterator;
    using value_type = TVAddress::Ptr;

    AddressEntries() = default;
    AddressEntries(std::initializer_list<TVAddress::Ptr> entries) : m_typed(entries) {}
    AddressEntries(const QList<TVAddress::Ptr> &entries) : m_typed(entries) {}
    AddressEntries(const AddressEntries &) = default;
    AddressEntries(AddressEntries &&) noexcept = default;
    // Copy and move alike; the storage given up may be kept (see keepLarge()).
    AddressEntries &operator=(AddressEntries other) noexcept;
    ~AddressEntries() { keepLarge(); }

    qsizetype size() const { return m_read.size() + m_typed.size(); }
    // How many entries were read (they come first).
    qsizetype readCount() const { return m_read.size(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }

    // The entry at i: a typed entry itself, a read one built from its text.
    TVAddress::Ptr at(qsizetype i) const;
    TVAddress::Ptr operator[](qsizetype i) const { return at(i); }
    TVAddress::Ptr first() const { return at(0); }
    TVAddress::Ptr last() const { return at(size() - 1); }

    // The text of the entry at i, as it was given to the parser.
    QString text(qsizetype i) const;
    // The same without building a text, for a read entry; false for a
    // typed one (typedEntry() has it then).
    bool readText(qsizetype i, QLatin1StringView *text) const;
    // The typed entry at i, or nullptr when i was read.
    const TVAddress *typedEntry(qsizetype i) const;
    // What the parser read from the entry at i.
    AddressBounds bounds(qsizetype i) const;
    // Whether the entry at i holds the query (see TVAddress::holds).
    bool holds(qsizetype i, const TVAddress &query) const;

    // Adds a typed entry (or several) after the others.
    void append(const TVAddress::Ptr &entry) { m_typed.append(entry); }
    void append(const QList<TVAddress::Ptr> &entries) { m_typed.append(entries); }
    // Adds an entry whose text (ASCII, as every text the parser takes is)
    // was read into these bounds. Kept compact while no typed entry follows
    // the read ones; otherwise it is added as a typed entry, so the order
    // always stays the order of adding.
    void appendRead(QStringView text, const AddressBounds &bounds);
    void reserveRead(qsizetype entries, qsizetype textBytes);
    // Room, taken at once, for the read entries with their texts and IPv6
    // bounds to grow to `factor` times what they are now.
    void reserveReadScaled(double factor);
    // Gives back the room reserved ahead, when more than a quarter is left.
    void squeeze();

    void clear();
    // Removes the typed entry itself (read entries have no identity).
    bool removeOne(const TVAddress::Ptr &entry) { return m_typed.removeOne(entry); }
    qsizetype removeAll(const TVAddress::Ptr &entry) { return m_typed.removeAll(entry); }
    // The typed entries, which follow the read ones (all of them in a
    // container nothing was read into).
    QList<TVAddress::Ptr> &typed() { return m_typed; }
    const QList<TVAddress::Ptr> &typed() const { return m_typed; }

    // Every entry as an object; costly for read entries, so for callers
    // that need the objects themselves.
    QList<TVAddress::Ptr> toList() const;
    operator QList<TVAddress::Ptr>() const { return toList(); }

    // The very same entries in the same order: typed entries by identity,
    // read entries by their shared storage.
    bool operator==(const AddressEntries &other) const;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

private:
    // One read entry: its text in m_texts, its version and kind, and its
    // IPv4 bounds or the index of its IPv6 bounds in m_bounds6.
    struct Read {
        quint32 textStart = 0;
        quint16 textLength = 0;
        quint8 version = 0;
        bool isRange = false;
        quint32 low = 0;
        quint32 high = 0;
    };
    struct Bounds6 {
        IPv6Groups first{};
        IPv6Groups last{};
    };

    // The large read storage of entries that go is kept, the largest of
    // each kind, for the next large reading to take: memory that large
    // comes fresh from the system at every allocation and costs a page
    // fault every 4 KB, so a list read again would fault in all of it.
    struct KeptStorage;
    static KeptStorage &keptStorage();
    void keepLarge() noexcept;
    void takeKept(qsizetype entries, qsizetype textBytes);

    QList<Read> m_read;
    // The texts of m_read, one after another; grown ahead in large steps,
    // so only the first m_textsUsed bytes are texts.
    QByteArray m_texts;
    qsizetype m_textsUsed = 0;
    QList<Bounds6> m_bounds6;
    QList<TVAddress::Ptr> m_typed;
};
