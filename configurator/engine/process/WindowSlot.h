#pragma once
#include <QObject>
#include <memory>

// A typed place for one of the configurator's windows or panes, which does
// not own what it holds: whoever made the object keeps it and puts it in;
// when it goes, the place is empty. Callers get the object under the
// interface they use, or nullptr (empty, gone, or of another kind). Used on
// the main thread, as the windows are.
template <class Interface>
class WindowSlot {
public:
    void set(const std::shared_ptr<QObject> &object) { m_object = object; }
    void clear() { m_object.reset(); }
    // Empties the place only when it holds `object`.
    void clearIf(const QObject *object)
    {
        if (holds(object))
            clear();
    }
    bool holds(const QObject *object) const
    {
        const std::shared_ptr<QObject> held = m_object.lock();
        return held && held.get() == object;
    }
    bool empty() const { return m_object.expired(); }
    std::shared_ptr<Interface> get() const { return as<Interface>(); }
    template <class T>
    std::shared_ptr<T> as() const
    {
        return std::dynamic_pointer_cast<T>(m_object.lock());
    }

private:
    std::weak_ptr<QObject> m_object;
};
