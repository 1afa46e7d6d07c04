#pragma once
#include <QByteArray>
#include <QString>

// Writes data to a temporary file in the target's folder, fsyncs it and
// renames it over the target. With mode >= 0 the file gets those permission
// bits before the rename. Answers false with a reason in *error on any
// failure, leaving the previous file untouched.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr,
                         int mode = -1);
