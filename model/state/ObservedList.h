#pragma once
#include <QList>
#include <functional>
#include <memory>

// A list of shared objects that reports every change (assignment, emptying,
// appending, inserting, removing, replacing) to one callback, when it has one. Reading goes
// through the plain list. The element class may be incomplete where the list
// is only declared.
template <class T>
class ObservedList {
public:
    using Ptr = std::shared_ptr<T>;
    using List = QList<Ptr>;

    explicit ObservedList(std::function<void()> changed) : m_changed(std::move(changed)) {}
    ObservedList(const ObservedList &) = delete;

    ObservedList &operator=(const List &list)
    {
        m_list = list;
        changed();
        return *this;
    }
    void clear()
    {
        m_list.clear();
        changed();
    }
    void append(const Ptr &item)
    {
        m_list.append(item);
        changed();
    }
    void insert(qsizetype index, const Ptr &item)
    {
        m_list.insert(index, item);
        changed();
    }
    void removeAt(qsizetype index)
    {
        m_list.removeAt(index);
        changed();
    }
    // Removes every entry holding this object; reports only a real change.
    qsizetype removeAll(const Ptr &item)
    {
        const qsizetype n = m_list.removeAll(item);
        if (n > 0)
            changed();
        return n;
    }
    void replace(qsizetype index, const Ptr &item)
    {
        m_list.replace(index, item);
        changed();
    }

    const List &list() const { return m_list; }
    operator const List &() const { return m_list; }
    qsizetype size() const { return m_list.size(); }
    bool isEmpty() const { return m_list.isEmpty(); }
    const Ptr &at(qsizetype i) const { return m_list.at(i); }
    const Ptr &operator[](qsizetype i) const { return m_list.at(i); }
    Ptr value(qsizetype i) const { return m_list.value(i); }
    typename List::const_iterator begin() const { return m_list.cbegin(); }
    typename List::const_iterator end() const { return m_list.cend(); }

private:
    void changed()
    {
        if (m_changed)
            m_changed();
    }

    List m_list;
    std::function<void()> m_changed;
};
