#pragma once
// A private root with a log database filled through the daemon's own writer.
#include "model/logdb/LogQueries.h"
#include "model/logdb/LogWriter.h"
#include "model/logdb/TVSQLite.h"
#include "platform/foundation/TestRoot.h"

#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

inline LogRecordInfo logRecord(double epoch, const std::string &src = "192.0.2.7", uint16_t dport = 22,
                               const std::string &action = "block", const std::string &direction = "in")
{
    LogRecordInfo r;
    r.epoch = epoch;
    r.uid = 501;
    r.rule = "12.tarvo.inbound.3/";
    r.action = action;
    r.direction = direction;
    r.interface = "en0";
    r.srcip = src;
    r.srcport = 51000;
    r.dstip = "198.51.100.2";
    r.dstport = dport;
    r.proto = "tcp";
    r.ipver = 4;
    return r;
}

// Rows committed by a writer in a process that then ends as a kill would
// end it: its log is never checkpointed into the file. Ten transactions,
// so that a log cut short keeps some of them.
inline void commitAndVanish(int rows)
{
    const pid_t child = fork();
    if (child == 0) {
        LogWriter writer(LogWriter::Options{});
        std::thread thread([&] { writer.run(); });
        for (int i = 0; i < rows; ++i) {
            writer.enqueue(logRecord(5000 + i));
            if ((i + 1) % (rows / 10) == 0)
                writer.waitUntilIdle(std::chrono::seconds(60));
        }
        writer.waitUntilIdle(std::chrono::seconds(60));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// A frame of the write-ahead log: its header and one 4096-byte page.
inline constexpr qint64 kWalFrame = 24 + 4096;

class LogDbFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.makeDir(QStringLiteral("/var/log"));
        TVSQLite().prepareTables();
    }
    void TearDown() override { stopWriter(); }

    LogWriter &writer()
    {
        if (!m_writer) {
            LogWriter::Options options;
            options.capacity = m_capacity;
            m_writer = std::make_unique<LogWriter>(options);
            m_thread = std::thread([w = m_writer.get()] { w->run(); });
        }
        return *m_writer;
    }
    void write(const std::vector<LogRecordInfo> &records)
    {
        for (const LogRecordInfo &r : records)
            ASSERT_TRUE(writer().enqueue(r));
        ASSERT_TRUE(writer().waitUntilIdle(std::chrono::seconds(60)));
    }
    void stopWriter()
    {
        if (!m_writer)
            return;
        m_writer->stop();
        m_thread.join();
        m_writer.reset();
    }

    TestRoot root;
    LogQueries queries;
    qsizetype m_capacity = 200000;
    std::unique_ptr<LogWriter> m_writer;
    std::thread m_thread;
};
