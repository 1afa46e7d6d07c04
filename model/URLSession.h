#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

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

    static URLSession &shared();

    // Answers larger than maxBytes fail with an error instead of filling
    // the memory.
    void dataTask(const QUrl &url, qint64 maxBytes, Completion completion);

private:
    URLSession();
    struct Impl;
    Impl *d;
};
