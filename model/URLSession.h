#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The process's shared URL session: plain GET requests on one network
// thread of its own, whose completions run on that thread.
class URLSession {
public:
    struct Response {
        // Set when the request failed (no answer, or one too large).
        std::optional<QString> error;
        // 0 when the answer was not HTTP.
        int statusCode = 0;
        QByteArray data;
    };
    using Completion = std::function<void(const Response &)>;
    // Bytes received so far and the length the server announced (-1 when
    // it announced none). Runs on the network thread.
    using Progress = std::function<void(qint64 received, qint64 announced)>;

    // A running request. Cancelling ends it with an error (its completion
    // still runs once).
    class Task : public std::enable_shared_from_this<Task> {
    public:
        void cancel();
        bool isCancelled() const { return m_cancelled; }

    private:
        friend class URLSession;
        std::atomic<bool> m_cancelled{false};
        QNetworkAccessManager *m_manager = nullptr;
        // Touched on the network thread only.
        QNetworkReply *m_reply = nullptr;
    };

    static URLSession &shared();

    // Answers larger than maxBytes fail with an error instead of filling
    // the memory.
    std::shared_ptr<Task> dataTask(const QUrl &url, qint64 maxBytes, Completion completion, Progress progress = {});

private:
    URLSession();
    struct Impl;
    Impl *d;
};
