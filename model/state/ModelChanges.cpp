#include "ModelChanges.h"

#include <utility>

// The observers share the in-process centre's rules (blocks may observe,
// stop observing or announce while they run); a model's centre carries its
// one kind of news, so the notification is nameless.

ModelChanges::Observer::Observer(Observer &&other) noexcept
    : m_changes(std::exchange(other.m_changes, nullptr)), m_token(std::exchange(other.m_token, 0))
{
}

ModelChanges::Observer &ModelChanges::Observer::operator=(Observer &&other) noexcept
{
    if (this != &other) {
        Observer gone(std::move(*this));
        m_changes = std::exchange(other.m_changes, nullptr);
        m_token = std::exchange(other.m_token, 0);
    }
    return *this;
}

ModelChanges::Observer::~Observer()
{
    if (m_changes)
        m_changes->m_observers.removeObserver(m_token);
}

ModelChanges::Hold::Hold(ModelChanges *changes) : m_changes(changes)
{
    ++m_changes->m_holds;
}

ModelChanges::Hold::Hold(Hold &&other) noexcept : m_changes(std::exchange(other.m_changes, nullptr)) {}

ModelChanges::Hold &ModelChanges::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        Hold gone(std::move(*this));
        m_changes = std::exchange(other.m_changes, nullptr);
    }
    return *this;
}

ModelChanges::Hold::~Hold()
{
    if (m_changes)
        --m_changes->m_holds;
}

ModelChanges::Observer ModelChanges::observe(std::function<void()> block)
{
    return Observer(this, m_observers.addObserver(QString(), [block = std::move(block)](const auto &) { block(); }));
}

ModelChanges::Hold ModelChanges::hold()
{
    return Hold(this);
}

void ModelChanges::announce()
{
    if (!held())
        m_observers.post(QString());
}
