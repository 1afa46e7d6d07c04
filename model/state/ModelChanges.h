#pragma once
#include "NotificationCenter.h"

#include <atomic>
#include <functional>

// The announcing half of one model's changes: whoever changes the model
// marks it modified here, whoever follows the model (the apply strip, the
// containers list, the overview) observes it here. A hold keeps the model
// quiet while a whole configuration is built in one go.
class ModelChanges {
public:
    // Keeps one observer registered while it lives.
    class Observer {
    public:
        Observer() = default;
        Observer(Observer &&other) noexcept;
        Observer &operator=(Observer &&other) noexcept;
        Observer(const Observer &) = delete;
        Observer &operator=(const Observer &) = delete;
        ~Observer();
        explicit operator bool() const { return m_changes != nullptr; }

    private:
        friend class ModelChanges;
        Observer(ModelChanges *changes, NotificationCenter::Token token) : m_changes(changes), m_token(token) {}
        ModelChanges *m_changes = nullptr;
        NotificationCenter::Token m_token = 0;
    };

    // Nothing is announced while any hold lives.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        ~Hold();

    private:
        friend class ModelChanges;
        explicit Hold(ModelChanges *changes);
        ModelChanges *m_changes = nullptr;
    };

    ModelChanges() = default;
    ModelChanges(const ModelChanges &) = delete;
    ModelChanges &operator=(const ModelChanges &) = delete;

    // The block runs on the announcing thread, in registration order, for
    // as long as the returned observer lives.
    [[nodiscard]] Observer observe(std::function<void()> block);
    [[nodiscard]] Hold hold();
    bool held() const { return m_holds.load() > 0; }
    // Tells every observer, unless the model is held.
    void announce();

private:
    NotificationCenter m_observers;
    std::atomic<int> m_holds{0};
};
