#pragma once
#include <QtGlobal>

// Root of every configuration object. Each object gets a process-unique
// identifier from one counter; identifiers are only used in diagnostics and
// take no part in equality or storage.
class TRVObject {
public:
    TRVObject();
    // A copy is a new object and so gets an identifier of its own.
    TRVObject(const TRVObject &);
    TRVObject &operator=(const TRVObject &) { return *this; }
    virtual ~TRVObject() = default;

    qint64 id() const { return m_id; }

private:
    qint64 m_id;
};
