#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// A URL session: plain GET requests on one network thread of its own, whose
// completions run on that thread. Whoever needs downloads makes one and
// hands it to what downloads (the configurator keeps one for the process).
class URLSession {
public:
    struct Response {
        // Set when the request failed (no answer, or one too large).
        std::optional<QString> error;
        // 0 when the answer was not HTTP.
        int statusCode = 0;
        QByteArray data;
        // The server said where the answer ends (its length, which the data
        // matched, or chunks), so its end is its own and not a cut.
        bool lengthConfirmed = false;
    };
    using Completion = std::function<void(const Response &)>;
    // Bytes received so far and the length the server announced (-1 when
    // it announced none). Runs on the network thread.
    using Progress = std::function<void(qint64 received, qint64 announced)>;

    struct Impl;

    // A running request. Cancelling ends it with an error (its completion
    // still runs once).
    class Task : public std::enable_shared_from_this<Task> {
    public:
        void cancel();
        bool isCancelled() const { return m_cancelled; }

    private:
        friend class URLSession;
        std::atomic<bool> m_cancelled{false};
        std::shared_ptr<Impl> m_session;
        // Touched on the network thread only.
        QNetworkReply *m_reply = nullptr;
    };

    URLSession();
    // Invalidates the session. Not from one of its own completions: the
    // network thread cannot wait for itself.
    ~URLSession();
    URLSession(const URLSession &) = delete;
    URLSession &operator=(const URLSession &) = delete;

    // Answers larger than maxBytes fail with an error instead of filling
    // the memory; so do answers that did not arrive whole (a transfer
    // broken off, fewer bytes than announced) and answers that stall (no
    // byte for the stall timeout). A request to an invalidated session fails
    // at once.
    std::shared_ptr<Task> dataTask(const QUrl &url, qint64 maxBytes, Completion completion, Progress progress = {});

    // Ends the network thread; requests still running end without an
    // answer. A session that lives until the process ends does this before
    // the library's own statics go away.
    void invalidateAndCancel();

    // How long a request may go without receiving anything
    // (kDefaultStallTimeout unless set); for requests made after the call.
    static constexpr std::chrono::milliseconds kDefaultStallTimeout{30000};
    void setStallTimeout(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<Impl> d;
};
